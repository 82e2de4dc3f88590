#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes an assembly written by mono's C# compiler the same for the same sources: the
compiler stamps the PE header with the time and the module with a random GUID (the MVID).
The time becomes SOURCE_DATE_EPOCH (0 without it), the MVID a hash of the rest. The
strong-name signature, which covers both, is cleared (it followed from the random GUID):
the assembly is signed again afterwards (sn -R).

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
    """The file offsets of the PE time stamp and of the module's GUID, and the place and
    size of the strong-name signature (size 0 when the assembly has none)."""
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
    # The CLI header's StrongNameSignature directory: RVA and size.
    signature_rva, signature_size = struct.unpack_from("<II", data, cli + 32)
    signature = file_offset(data, sections, signature_rva) if signature_size else 0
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
            return stamp, metadata + offset, signature, signature_size
    raise ValueError("no #GUID stream")


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    stamp, guid, signature, signature_size = places(data)
    data[signature:signature + signature_size] = bytes(signature_size)
    struct.pack_into("<I", data, stamp, int(os.environ.get("SOURCE_DATE_EPOCH", "0")) & 0xFFFFFFFF)
    data[guid:guid + 16] = bytes(16)
    data[guid:guid + 16] = hashlib.sha256(data).digest()[:16]
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
