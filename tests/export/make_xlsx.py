#!/usr/bin/python3
"""Writes a zip archive for the spreadsheet tests: make_xlsx.py OUT [--understate] < {"part name": text, ...}

A part's text is a string, or {"head": ..., "repeat": ..., "times": N, "tail": ...} for a
large part written piece by piece (head, N times repeat, tail). With --understate the
archive's directory says every part unpacks to 1000 bytes, whatever it holds."""
import json
import struct
import sys
import zipfile

parts = json.load(sys.stdin)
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
