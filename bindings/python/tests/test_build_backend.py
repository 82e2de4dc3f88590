# SPDX-License-Identifier: MIT
"""The build backend's rewriting to Core Metadata 2.4, on small wheels and sdists made here
as setuptools 66 makes them; the hashes read back by the wheel module's own reader."""
import base64
import hashlib
import io
import pathlib
import sys
import tarfile
import zipfile

import pytest

pytest.importorskip("setuptools")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "backend"))
import quendle_build  # noqa: E402

DESCRIPTION = "# quendle\n\nA description\n\nwith: colons, blank lines\n   and indents.\n"
OLD = ("Metadata-Version: 2.1\nName: quendle\nVersion: 1.2.0\nLicense: MIT\n"
       "Classifier: Programming Language :: C++\nRequires-Python: >=3.9\n"
       "License-File: LICENSE\nRequires-Dist: numpy\n\n" + DESCRIPTION)
LICENSE = b"MIT License\n\nCopyright ...\n"


def test_metadata_becomes_2_4_with_the_description_kept():
    text, files = quendle_build.metadata_2_4(OLD)
    assert text == OLD.replace("2.1", "2.4").replace("License: MIT", "License-Expression: MIT")
    assert files == ["LICENSE"]
    # Already 2.4: the same document again.
    assert quendle_build.metadata_2_4(text) == (text, files)


@pytest.mark.parametrize("licence,good", [
    ("MIT", True), ("Apache-2.0 OR MIT", True), ("(MIT OR BSD-3-Clause) AND Zlib", True),
    ("GPL-2.0-or-later WITH Classpath-exception-2.0", True), ("LicenseRef-Quendle", True),
    ("MIT License", False), ("MIT OR", False), ("(MIT", False), ("MIT)", False), ("", False),
    ("AND MIT", False), ("MIT, Apache-2.0", False),
])
def test_the_licence_must_be_an_spdx_expression(licence, good):
    document = OLD.replace("License: MIT", f"License: {licence}")
    if good:
        assert f"License-Expression: {licence}\n" in quendle_build.metadata_2_4(document)[0]
    else:
        with pytest.raises(ValueError, match="SPDX"):
            quendle_build.metadata_2_4(document)


def test_a_licence_classifier_beside_the_expression_is_refused():
    with pytest.raises(ValueError, match="classifier"):
        quendle_build.metadata_2_4(OLD.replace(
            "Classifier: Programming", "Classifier: License :: OSI Approved :: MIT License\n"
                                       "Classifier: Programming"))


def _record(files):
    rows = [f"{name},sha256={base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip('=')},{len(data)}"
            for name, data in files.items()]
    return ("\n".join(rows) + "\nquendle-1.2.0.dist-info/RECORD,,\n").encode()


def test_a_wheel_gets_its_licence_moved_and_a_true_record(tmp_path):
    info = "quendle-1.2.0.dist-info"
    files = {"quendle/__init__.py": b"x = 1\n", "quendle/py.typed": b"",
             f"{info}/LICENSE": LICENSE, f"{info}/METADATA": OLD.encode(),
             f"{info}/WHEEL": b"Wheel-Version: 1.0\nRoot-Is-Purelib: false\nTag: cp311-cp311-linux_x86_64\n"}
    path = tmp_path / "quendle-1.2.0-cp311-cp311-linux_x86_64.whl"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in [*files.items(), (f"{info}/RECORD", _record(files))]:
            entry = zipfile.ZipInfo(name, date_time=(2026, 12, 24, 12, 0, 0))
            entry.external_attr = 0o100644 << 16
            wheel.writestr(entry, data)
    quendle_build._rewrite_wheel(str(path))
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        assert sorted(names) == sorted([n for n in files if not n.endswith("LICENSE")] +
                                       [f"{info}/licenses/LICENSE", f"{info}/RECORD"])
        assert wheel.read(f"{info}/licenses/LICENSE") == LICENSE
        assert wheel.read(f"{info}/METADATA").decode().startswith("Metadata-Version: 2.4\n")
        assert {i.date_time for i in wheel.infolist()} == {(2026, 12, 24, 12, 0, 0)}
        assert names[-1] == f"{info}/RECORD"
        rows = [line.split(",") for line in wheel.read(f"{info}/RECORD").decode().splitlines()]
        for name, digest, size in rows:
            if name != f"{info}/RECORD":
                assert int(size) == len(wheel.read(name)), name
    # The wheel module's reader checks each file against RECORD as it reads it.
    wheelfile = pytest.importorskip("wheel.wheelfile")
    with wheelfile.WheelFile(path) as wheel:
        for name in names:
            wheel.read(name)


def test_an_sdist_gets_the_pkg_info_given_and_keeps_the_rest(tmp_path):
    path = tmp_path / "quendle-1.2.0.tar.gz"
    members = {"quendle-1.2.0/PKG-INFO": OLD.encode(), "quendle-1.2.0/setup.py": b"# setup\n",
               "quendle-1.2.0/bindings/python/quendle.egg-info/PKG-INFO": OLD.encode(),
               "quendle-1.2.0/src/PKG-INFO": b"a file of the project by that name\n"}
    with tarfile.open(path, "w:gz") as sdist:
        for name, data in members.items():
            member = tarfile.TarInfo(name)
            member.size, member.mtime, member.mode = len(data), 1766000000, 0o644
            sdist.addfile(member, io.BytesIO(data))
    new = quendle_build.metadata_2_4(OLD)[0]
    quendle_build._rewrite_sdist(str(path), new)
    with tarfile.open(path) as sdist:
        read = {m.name: (sdist.extractfile(m).read(), m.mtime, m.mode) for m in sdist.getmembers()}
    assert list(read) == list(members)
    for name, data in members.items():
        expected = new.encode() if name.endswith(("1.2.0/PKG-INFO", "egg-info/PKG-INFO")) else data
        assert read[name] == (expected, 1766000000, 0o644), name
