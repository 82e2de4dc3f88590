# SPDX-License-Identifier: MIT
"""The build backend of the Python package: setuptools' own, with the metadata of what it
makes raised to Core Metadata 2.4.

Debian 12's setuptools (66) writes Metadata-Version 2.1, where the licence is free text
(`License: MIT`) and the wheel keeps license files at the top of its .dist-info folder.
Metadata 2.4 states the licence as an SPDX expression (`License-Expression`), lists license
files (`License-File`) relative to the project's root and keeps them under
`.dist-info/licenses/` in a wheel, and has no place for the free text or a licence
classifier beside the expression. So each hook runs setuptools' and then rewrites the
METADATA of the wheel (with its RECORD: every file's hash and size again), of the prepared
.dist-info folder, and the PKG-INFO of the sdist. The sdist's PKG-INFO is the wheel's
METADATA, requirements included (setuptools leaves them out of it), since metadata 2.2 and
later promise that a wheel built from the sdist has the same fields.

Only the standard library and setuptools are needed, as Debian's python3-setuptools and
python3-wheel provide them."""
import base64
import csv
import gzip
import hashlib
import io
import os
import re
import shutil
import tarfile
import tempfile
import zipfile

from setuptools import build_meta as _setuptools

get_requires_for_build_wheel = _setuptools.get_requires_for_build_wheel
get_requires_for_build_sdist = _setuptools.get_requires_for_build_sdist

# An SPDX license expression: identifiers (a trailing + for "or later", LicenseRef-...),
# joined by AND, OR and WITH (an exception), grouped by parentheses.
_SPDX_TOKEN = re.compile(r"\s*(\(|\)|[A-Za-z0-9][A-Za-z0-9.\-]*\+?)")


def _is_spdx_expression(text):
    tokens = []
    at = 0
    while at < len(text.rstrip()):
        found = _SPDX_TOKEN.match(text, at)
        if found is None:
            return False
        tokens.append(found.group(1))
        at = found.end()
    depth = 0
    operand = True  # an identifier or "(" comes next
    for token in tokens:
        if operand:
            if token == "(":
                depth += 1
            elif token in ("AND", "OR", "WITH", ")"):
                return False
            else:
                operand = False
        elif token == ")":
            depth -= 1
            if depth < 0:
                return False
        elif token in ("AND", "OR", "WITH"):
            operand = True
        else:
            return False
    return bool(tokens) and not operand and depth == 0


def _fields(text):
    """A metadata document's header fields as [name, value] pairs (continuation lines kept
    in the value) and the rest: the blank line and the description after it, verbatim."""
    head, blank, body = text.partition("\n\n")
    fields = []
    for line in head.split("\n"):
        if line[:1] in (" ", "\t") and fields:
            fields[-1][1] += "\n" + line
        elif line:
            name, _, value = line.partition(":")
            fields.append([name, value.lstrip(" ")])
    return fields, blank + body


def metadata_2_4(text):
    """A METADATA or PKG-INFO document as Core Metadata 2.4: `License` becomes
    `License-Expression` (it must be an SPDX expression), a licence classifier beside it is
    refused. Returns the document and the paths its License-File fields name."""
    fields, rest = _fields(text)
    out = []
    license_files = []
    expression = None
    for name, value in fields:
        key = name.lower()
        if key == "metadata-version":
            value = "2.4"
        elif key in ("license", "license-expression"):
            if not _is_spdx_expression(value):
                raise ValueError(f"the licence {value!r} is no SPDX expression: License-Expression "
                                 "takes one such as MIT or Apache-2.0 OR MIT")
            name, expression = "License-Expression", value
        elif key == "license-file":
            license_files.append(value)
        out.append((name, value))
    classifiers = [v for n, v in out if n.lower() == "classifier" and v.startswith("License ::")]
    if expression is not None and classifiers:
        raise ValueError(f"the classifier {classifiers[0]!r} beside License-Expression: the "
                         "expression alone states the licence")
    head = "".join(f"{name}: {value}\n" for name, value in out)
    # The blank line, then the description, as they were.
    return head + rest[1:], license_files


def _record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def _rewrite_wheel(path):
    """The wheel at `path` with METADATA 2.4, its license files under licenses/, and a
    RECORD of what it then holds."""
    with zipfile.ZipFile(path) as old:
        infos = old.infolist()
        contents = {info.filename: old.read(info) for info in infos}
    folders = {name.split("/")[0] for name in contents if re.fullmatch(r"[^/]+\.dist-info/METADATA", name)}
    if len(folders) != 1:
        raise ValueError(f"{path}: {len(folders)} .dist-info folders with a METADATA")
    info_folder = folders.pop()
    text, license_files = metadata_2_4(contents[f"{info_folder}/METADATA"].decode("utf-8"))
    contents[f"{info_folder}/METADATA"] = text.encode("utf-8")
    names = {info.filename: info.filename for info in infos}
    for license_file in license_files:
        moved = f"{info_folder}/licenses/{license_file}"
        flat = f"{info_folder}/{os.path.basename(license_file)}"
        if moved in names.values():
            if flat in names and contents[flat] == contents.get(moved):
                del names[flat]
        elif flat in names:
            names[flat] = moved
        else:
            raise ValueError(f"{path}: License-File {license_file} is not in the wheel")
    record = f"{info_folder}/RECORD"
    kept = [info for info in infos if info.filename in names and info.filename != record]
    rows = io.StringIO()
    writer = csv.writer(rows, lineterminator="\n")
    for info in kept:
        if not info.filename.endswith("/"):
            data = contents[info.filename]
            writer.writerow([names[info.filename], _record_hash(data), len(data)])
    writer.writerow([record, "", ""])
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile(dir=folder, suffix=".whl", delete=False) as raw:
        try:
            with zipfile.ZipFile(raw, "w") as new:
                for info in kept:
                    new.writestr(_entry(info, names[info.filename]), contents[info.filename])
                record_info = next((i for i in infos if i.filename == record), kept[-1])
                new.writestr(_entry(record_info, record), rows.getvalue().encode("utf-8"))
        except BaseException:
            os.unlink(raw.name)
            raise
    os.chmod(raw.name, os.stat(path).st_mode & 0o7777)
    os.replace(raw.name, path)


def _entry(info, name):
    """A zip entry named `name` with the time, compression and modes of `info`."""
    entry = zipfile.ZipInfo(name, date_time=info.date_time)
    entry.compress_type = info.compress_type
    entry.create_system = info.create_system
    entry.external_attr = info.external_attr
    return entry


def _rewrite_dist_info(folder):
    """A prepared .dist-info folder with METADATA 2.4 and its license files under licenses/."""
    metadata = os.path.join(folder, "METADATA")
    with open(metadata, encoding="utf-8") as f:
        text, license_files = metadata_2_4(f.read())
    with open(metadata, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    for license_file in license_files:
        moved = os.path.join(folder, "licenses", *license_file.split("/"))
        flat = os.path.join(folder, os.path.basename(license_file))
        if os.path.exists(moved):
            continue
        if not os.path.exists(flat):
            raise ValueError(f"{folder}: License-File {license_file} is not in it")
        os.makedirs(os.path.dirname(moved), exist_ok=True)
        os.replace(flat, moved)


def _rewrite_sdist(path, pkg_info):
    """The sdist at `path` with `pkg_info` as its PKG-INFO files: the root's, and that of
    the .egg-info folder setuptools keeps for itself. Members keep their order, times and
    modes; the gzip header its time."""
    with open(path, "rb") as f:
        stamp = int.from_bytes(f.read(8)[4:8], "little")
    data = pkg_info.encode("utf-8")
    with tarfile.open(path, "r:gz") as old:
        members = [(m, old.extractfile(m).read() if m.isfile() else None) for m in old.getmembers()]
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile(dir=folder, suffix=".tar.gz", delete=False) as raw:
        try:
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=stamp) as packed, \
                    tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as new:
                for member, content in members:
                    parts = member.name.split("/")
                    if member.isfile() and parts[-1] == "PKG-INFO" and (
                            len(parts) == 2 or parts[-2].endswith(".egg-info")):
                        content = data
                        member.size = len(content)
                    new.addfile(member, None if content is None else io.BytesIO(content))
        except BaseException:
            os.unlink(raw.name)
            raise
    os.chmod(raw.name, os.stat(path).st_mode & 0o7777)
    os.replace(raw.name, path)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    name = _setuptools.prepare_metadata_for_build_wheel(metadata_directory, config_settings)
    _rewrite_dist_info(os.path.join(metadata_directory, name))
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = _setuptools.build_wheel(wheel_directory, config_settings, metadata_directory)
    _rewrite_wheel(os.path.join(wheel_directory, name))
    return name


def build_sdist(sdist_directory, config_settings=None):
    name = _setuptools.build_sdist(sdist_directory, config_settings)
    prepared = tempfile.mkdtemp()
    try:
        info = prepare_metadata_for_build_wheel(prepared, config_settings)
        with open(os.path.join(prepared, info, "METADATA"), encoding="utf-8") as f:
            pkg_info = f.read()
    finally:
        shutil.rmtree(prepared)
    _rewrite_sdist(os.path.join(sdist_directory, name), pkg_info)
    return name


if hasattr(_setuptools, "build_editable"):
    get_requires_for_build_editable = _setuptools.get_requires_for_build_editable

    def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
        name = _setuptools.prepare_metadata_for_build_editable(metadata_directory, config_settings)
        _rewrite_dist_info(os.path.join(metadata_directory, name))
        return name

    def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
        name = _setuptools.build_editable(wheel_directory, config_settings, metadata_directory)
        _rewrite_wheel(os.path.join(wheel_directory, name))
        return name
