#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as pip installs it: into a fresh venv that sees Debian's own modules
# (NumPy), with nothing downloaded; its metadata; and a wheel made by python3 -m build.
# The wheels' metadata and RECORD are checked by wheel_metadata.py, and by the wheel
# module's own reading, which refuses a file whose hash is not the RECORD's.
#
#   python.sh SOURCE_FOLDER SAMPLE
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$1" && pwd)
sample=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
python=/usr/bin/python3
if ! "$python" -c 'import venv, ensurepip, setuptools, build, wheel' 2>/dev/null; then
    echo "SKIPPED: python3-venv, python3-pip, python3-setuptools, python3-build or python3-wheel is missing"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }
version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$source/CMakeLists.txt" | head -n 1)
# An unreleased tree: the library says 1.2.0-dev, the Python package 1.2.0.dev0.
library=$version
if [ "$(grep -m 1 '^## ' "$source/CHANGELOG.md")" == "## Unreleased" ]; then
    library=$version-dev
    version=$version.dev0
fi

# A copy of the source, so that the build leaves the checkout alone.
mkdir "$work/source"
(cd "$source" && git ls-files -z --cached --others --exclude-standard 2>/dev/null ||
    find . -type f -not -path './build/*' -print0) |
    (cd "$source" && xargs -0 cp --parents -t "$work/source")

"$python" -m venv --system-site-packages "$work/venv"
if "$work/venv/bin/python" -m pip install --no-build-isolation --no-index "$work/source" \
        >"$work/pip.log" 2>&1; then
    pass
else
    fail "pip install: $(tail -n 20 "$work/pip.log")"
fi
out=$(cd "$work" && "$work/venv/bin/python" -c '
import importlib.metadata as m, sys, quendle
quendle.convert(sys.argv[1], "venv.srt")
info = m.metadata("quendle")
print(m.version("quendle"), quendle.__version__, info["Metadata-Version"], info["License-Expression"],
      info["License"])' "$sample" | tail -n 1)
[ "$out" == "$version $library 2.4 MIT None" ] && pass ||
    fail "in the venv: $out, expected $version $library 2.4 MIT None"
cmp -s "$work/venv.srt" "$source/tests/data/sample.srt" && pass || fail "the venv's package wrote another file"

if (cd "$work/source" && "$python" -m build --no-isolation --wheel --outdir "$work/dist" \
        >"$work/build.log" 2>&1); then
    wheel=$(ls "$work/dist/"quendle-"$version"-*.whl)
    metadata=$("$python" -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as w:
    name = next(n for n in w.namelist() if n.endswith(".dist-info/METADATA"))
    print(w.read(name).decode())
    print("FILES", " ".join(sorted(n for n in w.namelist() if n.startswith("quendle/"))))' "$wheel")
    for line in "Metadata-Version: 2.4" "Name: quendle" "Version: $version" "License-Expression: MIT" \
            "Requires-Dist: numpy"; do
        grep -q -x -F "$line" <<<"$metadata" && pass || fail "the wheel's metadata lacks '$line'"
    done
    grep -q -E '^FILES .*quendle/__init__\.py .*quendle/_quendle\..*\.so .*quendle/py\.typed' <<<"$metadata" &&
        pass || fail "the wheel lacks files: $(grep '^FILES' <<<"$metadata")"
    checked=$("$python" "$here/wheel_metadata.py" "$wheel" "$source/LICENSE") && pass ||
        fail "the wheel of the checkout: $checked"
else
    fail "python3 -m build: $(tail -n 20 "$work/build.log")"
fi

# The source distribution builds a wheel on its own, in a venv that sees Debian's setuptools
# and wheel and reaches no index.
if (cd "$work/source" && "$python" -m build --no-isolation --sdist --outdir "$work/sdist" \
        >"$work/sdist.log" 2>&1); then
    sdist=$(ls "$work/sdist/"quendle-*.tar.gz)
    mkdir "$work/unpacked"
    tar -xzf "$sdist" -C "$work/unpacked"
    for needed in CMakeLists.txt src/capi/quendle.cpp include/quendle/quendle.h \
            bindings/python/module.cpp LICENSE; do
        [ -e "$work/unpacked/"quendle-*/"$needed" ] && pass || fail "the sdist lacks $needed"
    done
    "$python" -m venv --system-site-packages "$work/sdist-venv"
    if (cd "$work" && "$work/sdist-venv/bin/python" -m pip wheel --no-build-isolation --no-index \
            --no-deps --wheel-dir "$work/sdist-wheel" "$work/unpacked/"quendle-* >"$work/sdist-wheel.log" 2>&1); then
        built=$(ls "$work/sdist-wheel/"quendle-*.whl)
        checked=$("$python" "$here/wheel_metadata.py" "$built" "$source/LICENSE" "$sdist") && pass ||
            fail "the wheel of the sdist: $checked"
        unpacked=$("$python" -m wheel unpack --dest "$work/wheel-unpacked" "$built" 2>&1) && pass ||
            fail "python3 -m wheel unpack of the sdist's wheel: $unpacked"
        "$work/sdist-venv/bin/python" -m pip install --no-index --no-deps "$work/sdist-wheel/"quendle-*.whl \
            >/dev/null 2>&1 &&
            (cd "$work" && "$work/sdist-venv/bin/python" -c 'import quendle, sys; quendle.convert(sys.argv[1], "sdist.srt")' \
                "$sample" >/dev/null) && cmp -s "$work/sdist.srt" "$source/tests/data/sample.srt" && pass ||
            fail "the wheel built from the sdist does not convert"
        # As installed: the metadata as importlib.metadata and pip read it, and every file
        # with the hash and size the installed RECORD gives it.
        out=$(cd "$work" && "$work/sdist-venv/bin/python" -c '
import base64, hashlib, importlib.metadata as m
info = m.metadata("quendle")
wrong = []
for f in m.files("quendle"):
    if f.hash is not None:
        data = f.locate().read_bytes()
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip("=")
        if f.hash.mode != "sha256" or f.hash.value != digest or f.size != len(data):
            wrong.append(str(f))
print(info["Metadata-Version"], info["License-Expression"], info.get_all("License-File"),
      len(wrong), " ".join(wrong))')
        [ "$out" == "2.4 MIT ['LICENSE'] 0 " ] && pass ||
            fail "the installed wheel of the sdist, by importlib.metadata: $out"
        out=$("$work/sdist-venv/bin/python" -m pip inspect --local 2>/dev/null | "$python" -c '
import json, sys
found = [i["metadata"] for i in json.load(sys.stdin)["installed"] if i["metadata"]["name"] == "quendle"]
print(found[0]["metadata_version"] if found else None, found and "numpy" in found[0]["requires_dist"])')
        [ "$out" == "2.4 True" ] && pass || fail "pip inspect of the sdist's wheel: $out"
    else
        fail "no wheel from the sdist: $(tail -n 20 "$work/sdist-wheel.log")"
    fi
else
    fail "python3 -m build --sdist: $(tail -n 20 "$work/sdist.log")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
