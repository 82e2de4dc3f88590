#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The manual page, the bash completion and the README against the program's own help:
every long option of every --help is in the page and the completion, every rule id and
profile in the completion, every rule with its level in the README's table; the page
renders without warnings, and the completion completes.

    manual_test.py QUENDLE MANUAL COMPLETION [README]
"""
import os
import re
import shutil
import subprocess
import sys

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def readme_rules(readme):
    """The rules of the README's rule table, with their levels."""
    rules = {}
    with open(readme, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.split("|")]
            if len(cells) > 3 and cells[1].startswith("`") and cells[2] in ("error", "warning"):
                for rule in re.findall(r"`([a-z0-9-]+)`", cells[1]):
                    rules[rule] = cells[2]
    return rules


def readme_indicators(readme):
    """The rows of the README's table of stream indicators: number, name, priority."""
    rows = []
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^\| (\d\.\d[ab]?) \| `(\w+)` \| (\d) \|", line)
            if m:
                rows.append(m.groups())
    return rows


def main(quendle, manual, completion, readme=None):
    with open(manual, encoding="utf-8") as f:
        page = f.read().replace("\\-", "-")
    with open(completion, encoding="utf-8") as f:
        script = f.read()
    for command in ([], ["srt"], ["vtt"], ["check"], ["pcr"], ["ts"], ["monitor"]):
        text = subprocess.run([quendle, *command, "--help"], capture_output=True, text=True).stdout
        options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", text)) - {"--"}
        check(f"{command} --help has options", options, text[:200])
        for option in sorted(options):
            check("manual page", option in page, f"{option} of {command or 'quendle'} --help")
            check("completion", re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", script),
                  f"{option} of {command or 'quendle'} --help")
    listed = re.findall(r"^  ([a-z0-9-]+) +(error|warning)", subprocess.run(
        [quendle, "check", "--help"], capture_output=True, text=True).stdout, re.M)
    rules = [rule for rule, _ in listed]
    check("rules listed", len(rules) > 20, str(rules))
    if readme:
        check("README's rule table", readme_rules(readme) == dict(listed),
              f"{readme_rules(readme)} against {dict(listed)}")
    # The stream check's indicators, from its help (made from their catalogue), with their
    # priorities: each in the page and in the README's table.
    indicators = re.findall(r"^  (\d\.\d[ab]?) +(\w+) +(\d)", subprocess.run(
        [quendle, "ts", "--help"], capture_output=True, text=True).stdout, re.M)
    check("indicators listed", len(indicators) == 19, str(indicators))
    for number, name, priority in indicators:
        check("manual page's indicators", re.search(
            rf"^\.B {re.escape(number)} {name}\n\(priority {priority}\)", page, re.M), number)
    if readme:
        check("README's indicator table", readme_indicators(readme) == indicators,
              f"{readme_indicators(readme)} against {indicators}")
    for word in rules + ["netflix", "netflix-ja", "none", "gnu", "json", "sarif", "tsv", "csv"]:
        check("completion words", re.search(rf"(?<![\w-]){re.escape(word)}(?![\w-])", script), word)

    if shutil.which("groff"):
        rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", manual],
                                  capture_output=True, text=True)
        check("groff", rendered.returncode == 0 and rendered.stderr == "", rendered.stderr)
    helpers = "/usr/share/bash-completion/bash_completion"
    if os.path.exists(helpers):
        for words, expected in ((["quendle", "ch"], {"check"}),
                                (["quendle", "check", "--dis"], {"--disable"}),
                                (["quendle", "check", "--disable", "too-s"], {"too-short"}),
                                (["quendle", "check", "--disable", "no-cue,too-l"], {"no-cue,too-long"}),
                                (["quendle", "pcr", "--format", "c"], {"csv"}),
                                (["quendle", "ts", "--max-pi"], {"--max-pid-gap"}),
                                (["quendle", "check", "--profile", "netflix-"], {"netflix-ja"})):
            program = (f"source {helpers}; source {completion}; COMP_WORDS=({' '.join(words)}); "
                       f"COMP_CWORD={len(words) - 1}; COMP_LINE='{' '.join(words)}'; "
                       f"COMP_POINT=${{#COMP_LINE}}; _quendle; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
            result = subprocess.run(["bash", "-c", program], capture_output=True, text=True)
            check(f"completes {words}", set(result.stdout.split()) == expected,
                  f"{result.stdout!r} {result.stderr!r}")
    else:
        print("SKIPPED: bash-completion is not installed; the completion is not run")

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
