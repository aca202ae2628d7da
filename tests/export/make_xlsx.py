#!/usr/bin/python3
"""Writes a zip archive for the spreadsheet tests: make_xlsx.py OUT < {"part name": "text", ...}"""
import json
import sys
import zipfile

parts = json.load(sys.stdin)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text.encode("utf-8"))
