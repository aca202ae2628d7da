#!/usr/bin/python3
"""Writes a zip archive for the spreadsheet tests: make_xlsx.py OUT [--password P | --understate] < {"part name": text, ...}

A part's text is a string, or {"head": ..., "repeat": ..., "times": N, "tail": ...} for a
large part written piece by piece (head, N times repeat, tail). With --password every part
is stored encrypted with the zip format's traditional encryption (string parts only), as
an archive program does when asked for a password. With --understate the archive's
directory says every part unpacks to 1000 bytes, whatever it holds."""
import json
import os
import struct
import sys
import zipfile
import zlib


def crc_byte(crc, b):
    return zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def encrypt(password, plain):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        keys[0] = crc_byte(keys[0], b)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_byte(keys[2], keys[1] >> 24)

    for b in password:
        update(b)
    out = bytearray()
    for b in plain:
        t = (keys[2] | 2) & 0xFFFF
        out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(b)
    return bytes(out)


def write_encrypted(path, parts, password):
    body, directory = bytearray(), bytearray()
    for name, text in parts.items():
        data, raw = text.encode("utf-8"), name.encode("utf-8")
        crc = zlib.crc32(data)
        # The 12-byte header ends in the check byte, the CRC's top byte.
        sealed = encrypt(password, os.urandom(11) + bytes([crc >> 24]) + data)
        fields = struct.pack("<HHHHHIIIHH", 20, 1, 0, 0, 0, crc, len(sealed), len(data), len(raw), 0)
        directory += b"PK\x01\x02" + struct.pack("<H", 20) + fields + struct.pack("<HHHII", 0, 0, 0, 0, len(body)) + raw
        body += b"PK\x03\x04" + fields + raw + sealed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(parts), len(parts), len(directory), len(body), 0)
    with open(path, "wb") as out:
        out.write(bytes(body) + bytes(directory) + end)


parts = json.load(sys.stdin)
if len(sys.argv) > 3 and sys.argv[2] == "--password":
    write_encrypted(sys.argv[1], parts, sys.argv[3].encode("utf-8"))
    sys.exit(0)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        if isinstance(text, str):
            z.writestr(name, text.encode("utf-8"))
            continue
        with z.open(name, "w", force_zip64=True) as out:
            out.write(text["head"].encode("utf-8"))
            piece = text["repeat"].encode("utf-8")
            for _ in range(text["times"]):
                out.write(piece)
            out.write(text["tail"].encode("utf-8"))

if "--understate" in sys.argv[2:]:
    with open(sys.argv[1], "r+b") as f:
        data = bytearray(f.read())
        end = data.rfind(b"PK\x05\x06")
        count, _, start = struct.unpack_from("<HII", data, end + 10)
        for _ in range(count):
            assert data[start:start + 4] == b"PK\x01\x02"
            # The entry's uncompressed size.
            struct.pack_into("<I", data, start + 24, 1000)
            name, extra, comment = struct.unpack_from("<HHH", data, start + 28)
            start += 46 + name + extra + comment
        f.seek(0)
        f.write(data)
