# SPDX-License-Identifier: MIT
"""Writes the RECORD of the installed package quendle, as an installer does: every file of
the package and of its dist-info folder with its SHA-256 (URL-safe base64, unpadded) and
size, RECORD itself without them; sorted, so that the same files give the same bytes.

    write_record.py SITE_FOLDER DIST_INFO_NAME"""
import base64
import hashlib
import os
import sys


def main(site, dist_info):
    rows = []
    for top in ("quendle", dist_info):
        for folder, _, files in os.walk(os.path.join(site, top)):
            for name in files:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, site).replace(os.sep, "/")
                if relative == f"{dist_info}/RECORD" or "__pycache__" in relative:
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
                rows.append(f"{relative},sha256={digest.decode()},{len(data)}")
    rows.append(f"{dist_info}/RECORD,,")
    record = os.path.join(site, dist_info, "RECORD")
    with open(record, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(row + "\n" for row in sorted(rows)))
    os.chmod(record, 0o644)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
