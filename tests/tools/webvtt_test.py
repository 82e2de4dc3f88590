#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""`quendle vtt` and `quendle srt --line-breaks=srt` read back by real readers: a headless
Chromium loads the WebVTT file as the <track> of a <video> served on 127.0.0.1 and hands
every cue's start, end, identifier and text through the TextTrack API; ffprobe reads the
same file, and the SRT file with SRT line breaks, with ffmpeg's demuxers. The expected cues
come from the parameters the script is written from, not from the converter.

    webvtt_test.py QUENDLE

Without chromium or ffprobe, their part is skipped with a message.
"""
import html
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

failures = []
BOM = b"\xef\xbb\xbf"


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


# The cues a script is written from: start (ms), the seconds of its "[WAIT " line or None
# (the cue then lasts until the next starts), the text on its "[TIME " line and the caption
# lines after it. A "\N" typed into a line is a line break too.
CUES = [
    (1000, 2.5, "Hello & welcome", ["<to the show>"]),
    (4000, None, "", ["Tom said: a --> b", "café 日本語"]),
    (6500.7, 1.25, "A\\NB", []),
    (3723004, 0.5, "past the first hour", ["&amp; stays as typed"]),
    (3723600, 2, "", ["   spaced   ", "x > y < z"]),
]
LAST = 3730000  # the bare "[TIME " line that ends the script


def script_bytes():
    lines = []
    for start, wait, head, more in CUES:
        lines.append(f"[TIME {start}]{head}")
        lines.extend(more)
        if wait is not None:
            lines.append(f"[WAIT {wait}sec]")
    lines.append(f"[TIME {LAST}]")
    return BOM + "\r\n".join(lines).encode() + b"\r\n"


def expected_cues():
    """(number, start s, end s, caption lines) of every cue, from the parameters."""
    cues = []
    for i, (start, wait, head, more) in enumerate(CUES):
        whole = int(start)  # times are truncated to the millisecond
        if wait is not None:
            end = int(start + wait * 1000)
        else:
            end = int(CUES[i + 1][0]) if i + 1 < len(CUES) else LAST
        text = "\\N".join([head] + more) if head else "\\N".join([""] + more)
        lines = [part for part in text.split("\\N") if part]
        cues.append((str(i + 1), whole / 1000, end / 1000, lines))
    return cues


def escaped(line):
    return line.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>cues</title></head><body>
<video id="video" preload="none"><track id="track" kind="subtitles" srclang="en"
  src="cues.vtt" default></video>
<pre id="out">pending</pre>
<script>
const element = document.getElementById("track");
function report(state) {
  const cues = Array.from(element.track.cues || []).map(c => ({
    id: c.id, start: c.startTime, end: c.endTime, text: c.text,
    shown: c.getCueAsHTML().textContent}));
  document.getElementById("out").textContent = JSON.stringify({state, cues});
}
element.addEventListener("load", () => report("load"));
element.addEventListener("error", () => report("error"));
element.track.mode = "hidden";
</script></body></html>
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".vtt": "text/vtt"}

    def log_message(self, *args):
        pass


def chromium_cues(chromium, folder):
    """The cues Chromium reads from folder/cues.vtt through the TextTrack API."""
    with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
        f.write(PAGE)
    handler = lambda *a, **k: QuietHandler(*a, directory=folder, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        profile = tempfile.mkdtemp(prefix="chromium-profile-")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--virtual-time-budget=10000", "--dump-dom"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        result = subprocess.run([chromium, *flags, url], capture_output=True, timeout=120)
        shutil.rmtree(profile, ignore_errors=True)
    finally:
        server.shutdown()
        server.server_close()
    found = re.search(rb'<pre id="out">(.*?)</pre>', result.stdout, re.S)
    if not found:
        return None, result.stderr.decode(errors="replace")[-2000:]
    return json.loads(html.unescape(found.group(1).decode())), ""


def hexdump_bytes(dump):
    """The bytes of ffprobe's -show_data hex dump."""
    data = bytearray()
    for line in dump.splitlines():
        if ":" in line:
            groups = line.split(":", 1)[1].strip().split("  ")[0]
            data += bytes.fromhex(groups.replace(" ", ""))
    return bytes(data)


def ffprobe_packets(ffprobe, path):
    result = subprocess.run([ffprobe, "-v", "error", "-show_packets", "-show_data", "-of", "json", path],
                            capture_output=True, timeout=60)
    packets = json.loads(result.stdout)["packets"]
    return [(float(p["pts_time"]), float(p["duration_time"]), hexdump_bytes(p.get("data", "")))
            for p in packets]


def main(quendle):
    quendle = os.path.abspath(quendle)
    expected = expected_cues()
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "script.txt")
        with open(script, "wb") as f:
            f.write(script_bytes())
        web = os.path.join(work, "web")
        os.mkdir(web)
        vtt = os.path.join(web, "cues.vtt")
        result = subprocess.run([quendle, "vtt", script, vtt], capture_output=True)
        check("vtt converts", result.returncode == 0, result.stderr.decode())
        with open(vtt, "rb") as f:
            written = f.read()
        check("WEBVTT header", written.startswith(b"WEBVTT\n\n"), repr(written[:20]))
        # The echo: every cue, its lines ending in CR LF.
        echoed = result.stdout.decode().split("\r\n")
        check("echo", echoed[:2] == ["1", "00:00:01.000 --> 00:00:03.500"], repr(echoed[:3]))
        quiet = subprocess.run([quendle, "vtt", "--no-echo", script, os.path.join(work, "q.vtt")],
                               capture_output=True)
        check("--no-echo", quiet.returncode == 0 and quiet.stdout == b"", repr(quiet.stdout[:40]))

        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if chromium:
            read, log = chromium_cues(chromium, web)
            check("chromium loads the track", read is not None and read["state"] == "load",
                  f"{read} {log}")
            cues = read["cues"] if read else []
            check("chromium: every cue", len(cues) == len(expected), f"{len(cues)} of {len(expected)}")
            for cue, (number, start, end, lines) in zip(cues, expected):
                check("chromium: identifier", cue["id"] == number, f"{cue} against {number}")
                check("chromium: start", abs(cue["start"] - start) < 1e-9, f"{cue} against {start}")
                check("chromium: end", abs(cue["end"] - end) < 1e-9, f"{cue} against {end}")
                check("chromium: text", cue["text"] == "\n".join(map(escaped, lines)),
                      f"{cue['text']!r} against {lines}")
                check("chromium: shown", cue["shown"] == "\n".join(lines),
                      f"{cue['shown']!r} against {lines}")
        else:
            print("SKIPPED: chromium is not installed; the WebVTT file is not read by a browser")

        ffprobe = shutil.which("ffprobe")
        if ffprobe:
            packets = ffprobe_packets(ffprobe, vtt)
            check("ffprobe: every cue", len(packets) == len(expected), str(packets))
            for (start, duration, data), (_, want_start, want_end, lines) in zip(packets, expected):
                check("ffprobe: vtt times", abs(start - want_start) < 1e-6 and
                      abs(duration - (want_end - want_start)) < 1e-6, f"{start} {duration}")
                check("ffprobe: vtt text", data.decode() == "\n".join(map(escaped, lines)),
                      f"{data!r} against {lines}")
            # SRT with SRT's own line breaks: each caption line a line of the cue.
            lines_srt = os.path.join(work, "lines.srt")
            result = subprocess.run([quendle, "srt", "--no-echo", "--line-breaks=srt", script, lines_srt],
                                    capture_output=True)
            check("srt --line-breaks=srt", result.returncode == 0, result.stderr.decode())
            packets = ffprobe_packets(ffprobe, lines_srt)
            check("ffprobe: every SRT cue", len(packets) == len(expected), str(packets))
            for (start, duration, data), (_, want_start, want_end, lines) in zip(packets, expected):
                check("ffprobe: srt times", abs(start - want_start) < 1e-6 and
                      abs(duration - (want_end - want_start)) < 1e-6, f"{start} {duration}")
                check("ffprobe: srt lines", data.decode().replace("\r\n", "\n").split("\n") == lines,
                      f"{data!r} against {lines}")
            # The default keeps the separator, which ffmpeg's reader turns into breaks too.
            plain = os.path.join(work, "plain.srt")
            subprocess.run([quendle, "srt", "--no-echo", script, plain], capture_output=True)
            packets = ffprobe_packets(ffprobe, plain)
            check("ffprobe: default SRT keeps \\N", b"\\N" in packets[1][2], repr(packets[1][2]))
        else:
            print("SKIPPED: ffprobe is not installed; the files are not read by ffmpeg")

        # The same safety as srt: a file that is not WebVTT is kept without --force, an
        # earlier WebVTT file stays when the conversion fails, and swapped arguments never
        # replace the script.
        result = subprocess.run([quendle, "vtt", vtt, script], capture_output=True)
        with open(script, "rb") as f:
            check("the script is kept", f.read() == script_bytes() and result.returncode == 1,
                  result.stderr.decode())
        empty = os.path.join(work, "empty.txt")
        with open(empty, "wb") as f:
            f.write(BOM + b"no cue here\n")
        result = subprocess.run([quendle, "vtt", empty, vtt], capture_output=True)
        with open(vtt, "rb") as f:
            check("a failure keeps the earlier file", f.read() == written and result.returncode == 1,
                  result.stderr.decode())
        check("no temporary file left", sorted(os.listdir(web)) == ["cues.vtt", "index.html"],
              str(os.listdir(web)))
        # To standard output: the whole file, or nothing at all when no cue comes.
        result = subprocess.run([quendle, "vtt", "--no-echo", "-", "-"], input=script_bytes(),
                                capture_output=True)
        check("standard output", result.returncode == 0 and result.stdout == written,
              result.stderr.decode())
        result = subprocess.run([quendle, "vtt", "--no-echo", "-", "-"], input=BOM + b"no cue\n",
                                capture_output=True)
        check("standard output without a cue", result.returncode == 1 and result.stdout == b"",
              repr(result.stdout))
        result = subprocess.run([quendle, "vtt", "--force", script, os.path.join(work, "empty.txt")],
                                capture_output=True)
        check("--force replaces", result.returncode == 0, result.stderr.decode())

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:2]))
