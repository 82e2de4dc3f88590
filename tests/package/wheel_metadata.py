# SPDX-License-Identifier: MIT
"""Checks a wheel of the Python package as an installer reads it: its METADATA (through
email.parser) in Core Metadata 2.4 with `License-Expression: MIT` and the license files
under .dist-info/licenses/, no free-text `License` nor licence classifier; its RECORD
naming every file once, each with the SHA-256 and size of its bytes. With the sdist the
wheel was built from, also the sdist's PKG-INFO: the same fields as the wheel's METADATA.

    wheel_metadata.py WHEEL LICENSE [SDIST]

Prints each fault and exits 1 when there is one."""
import base64
import csv
import email.parser
import email.policy
import hashlib
import io
import sys
import tarfile
import zipfile

faults = []


def fault(text):
    faults.append(text)
    print("FAULT:", text)


def parsed(data):
    return email.parser.BytesParser(policy=email.policy.compat32).parsebytes(data)


def fields(message):
    """The header fields, in order, without the description."""
    return sorted((name, value) for name, value in message.items() if name != "Description")


def check_metadata(message, where):
    if message["Metadata-Version"] != "2.4":
        fault(f"{where}: Metadata-Version {message['Metadata-Version']}, not 2.4")
    if message.get_all("License-Expression") != ["MIT"]:
        fault(f"{where}: License-Expression {message.get_all('License-Expression')}, not MIT")
    if "License" in message:
        fault(f"{where}: a License field beside License-Expression: {message['License']!r}")
    licence_classifiers = [c for c in message.get_all("Classifier", []) if c.startswith("License ::")]
    if licence_classifiers:
        fault(f"{where}: licence classifiers {licence_classifiers}")
    if message["Name"] != "quendle" or "numpy" not in message.get_all("Requires-Dist", []):
        fault(f"{where}: name {message['Name']!r}, requirements {message.get_all('Requires-Dist')}")


def main(wheel_path, license_path, sdist_path=None):
    with open(license_path, "rb") as f:
        license_text = f.read()
    with zipfile.ZipFile(wheel_path) as wheel:
        files = {name: wheel.read(name) for name in wheel.namelist() if not name.endswith("/")}
    folders = {name.split("/")[0] for name in files if name.endswith(".dist-info/METADATA")}
    if len(folders) != 1:
        fault(f"{len(folders)} .dist-info folders with a METADATA")
        return
    info = folders.pop()
    metadata = parsed(files[f"{info}/METADATA"])
    check_metadata(metadata, "the wheel's METADATA")
    license_files = metadata.get_all("License-File", [])
    if license_files != ["LICENSE"]:
        fault(f"License-File {license_files}, not the project's LICENSE")
    for name in license_files:
        if files.get(f"{info}/licenses/{name}") != license_text:
            fault(f"{info}/licenses/{name} is missing or not the project's LICENSE")
        if f"{info}/{name}" in files:
            fault(f"{info}/{name} beside licenses/{name}")

    # RECORD: every file once; each but RECORD with its hash and size.
    record = f"{info}/RECORD"
    rows = list(csv.reader(io.StringIO(files[record].decode("utf-8"))))
    listed = [row[0] for row in rows]
    if sorted(listed) != sorted(files) or len(set(listed)) != len(listed):
        fault(f"RECORD lists {sorted(listed)}, the wheel holds {sorted(files)}")
    for name, digest, size in rows:
        if name == record:
            if (digest, size) != ("", ""):
                fault(f"RECORD gives itself a hash or size: {digest!r} {size!r}")
            continue
        data = files.get(name)
        if data is None:
            continue
        expected = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip("=")
        if digest != expected or size != str(len(data)):
            fault(f"RECORD of {name}: {digest} {size}, its bytes give {expected} {len(data)}")

    if sdist_path is not None:
        with tarfile.open(sdist_path) as sdist:
            names = sdist.getnames()
            top = names[0].split("/")[0]
            pkg_info = sdist.extractfile(f"{top}/PKG-INFO").read()
            egg_info = [n for n in names if n.endswith(".egg-info/PKG-INFO")]
            for name in egg_info:
                if sdist.extractfile(name).read() != pkg_info:
                    fault(f"{name} differs from {top}/PKG-INFO")
            for name in parsed(pkg_info).get_all("License-File", []):
                if f"{top}/{name}" not in names:
                    fault(f"the sdist's License-File {name} is not in it")
        sdist_metadata = parsed(pkg_info)
        check_metadata(sdist_metadata, "the sdist's PKG-INFO")
        # Metadata 2.2 and later: a field the sdist states (none is marked Dynamic) is the
        # same in every wheel built from it.
        if sdist_metadata.get_all("Dynamic"):
            fault(f"the sdist marks fields dynamic: {sdist_metadata.get_all('Dynamic')}")
        if fields(sdist_metadata) != fields(metadata) or \
                sdist_metadata.get_payload() != metadata.get_payload():
            fault(f"the sdist's PKG-INFO {fields(sdist_metadata)} is not the wheel's METADATA "
                  f"{fields(metadata)}")


if __name__ == "__main__":
    main(*sys.argv[1:])
    print(f"{len(faults)} faults")
    sys.exit(1 if faults else 0)
