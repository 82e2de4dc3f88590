#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes an assembly written by mono's C# compiler the same for the same sources: the
compiler stamps the PE header with the time and the module with a random GUID (the MVID).
The time becomes SOURCE_DATE_EPOCH (0 without it), the MVID a hash of the rest.

    deterministic.py ASSEMBLY
"""
import hashlib
import os
import struct
import sys


def file_offset(data, sections, rva):
    for virtual_address, virtual_size, raw_pointer, raw_size in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_pointer + rva - virtual_address
    raise ValueError(f"RVA {rva:#x} lies in no section")


def places(data):
    """The file offsets of the PE time stamp and of the module's GUID."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    stamp = pe + 8
    section_count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    cli_rva = struct.unpack_from("<I", data, directories + 14 * 8)[0]
    sections = []
    for i in range(section_count):
        at = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
        sections.append((virtual_address, virtual_size, raw_pointer, raw_size))
    cli = file_offset(data, sections, cli_rva)
    metadata = file_offset(data, sections, struct.unpack_from("<I", data, cli + 8)[0])
    if struct.unpack_from("<I", data, metadata)[0] != 0x424A5342:
        raise ValueError("no CLI metadata")
    version_length = struct.unpack_from("<I", data, metadata + 12)[0]
    at = metadata + 16 + version_length + 2
    stream_count = struct.unpack_from("<H", data, at)[0]
    at += 2
    for _ in range(stream_count):
        offset, _size = struct.unpack_from("<II", data, at)
        end = data.index(b"\0", at + 8)
        name = data[at + 8:end]
        at = (end + 4) & ~3
        if name == b"#GUID":
            return stamp, metadata + offset
    raise ValueError("no #GUID stream")


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    stamp, guid = places(data)
    struct.pack_into("<I", data, stamp, int(os.environ.get("SOURCE_DATE_EPOCH", "0")) & 0xFFFFFFFF)
    data[guid:guid + 16] = bytes(16)
    data[guid:guid + 16] = hashlib.sha256(data).digest()[:16]
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
