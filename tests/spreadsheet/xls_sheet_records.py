#!/usr/bin/python3
"""Prints the records of one worksheet substream of a workbook.

Usage: xls_sheet_records.py WORKBOOK SHEET

SHEET counts the substreams after the globals from 0. One line a record:
the type as four hex digits, a space, the body in hex."""
import struct
import sys

from xlrd import compdoc


def main():
    data = open(sys.argv[1], "rb").read()
    doc = compdoc.CompDoc(data, logfile=open("/dev/null", "w"))
    stream = doc.get_named_stream("Workbook")
    wanted = int(sys.argv[2])
    offset, substream, depth = 0, -1, 0
    while offset + 4 <= len(stream):
        kind, length = struct.unpack_from("<HH", stream, offset)
        body = stream[offset + 4:offset + 4 + length]
        if kind == 0x0809:
            depth += 1
            if depth == 1:
                substream += 1
        if substream - 1 == wanted and depth >= 1:
            print("%04x %s" % (kind, body.hex()))
        if kind == 0x000A:
            depth -= 1
        offset += 4 + length


main()
