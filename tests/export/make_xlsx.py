#!/usr/bin/python3
"""Writes a zip archive for the spreadsheet tests: make_xlsx.py OUT < {"part name": text, ...}

A part's text is a string, or {"head": ..., "repeat": ..., "times": N, "tail": ...} for a
large part written piece by piece (head, N times repeat, tail)."""
import json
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
