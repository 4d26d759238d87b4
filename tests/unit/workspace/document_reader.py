#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Independent readers and writers of documents for the document-file tests.

  document_reader.py read-docx PATH   paragraphs as python-docx reads them
  document_reader.py read-odt PATH    paragraphs (text:p and text:h) as odfpy reads them
  document_reader.py make-docx PATH   a Word document with a table and a picture

Paragraphs go to stdout in UTF-8 after a line "OK", each followed by the record
separator U+001E. Exit status 77: the module needed is not installed.
"""
import struct
import sys
import zlib


def tiny_png():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"\x00\xff\x00\x00")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def emit(paragraphs):
    out = sys.stdout.buffer
    out.write(b"OK\n")
    for p in paragraphs:
        out.write(p.encode("utf-8") + b"\x1e")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode in ("read-docx", "make-docx"):
        try:
            import docx
            import docx.shared
        except ImportError:
            print("python3-docx is not installed", file=sys.stderr)
            return 77
    else:
        try:
            from odf import opendocument, teletype, text
        except ImportError:
            print("python3-odf is not installed", file=sys.stderr)
            return 77
    if mode == "read-docx":
        emit(p.text for p in docx.Document(path).paragraphs)
    elif mode == "read-odt":
        document = opendocument.load(path)
        body = document.text
        wanted = (text.P().qname, (text.P().qname[0], "h"))
        emit(teletype.extractText(e) for e in body.childNodes if e.qname in wanted)
    elif mode == "make-docx":
        import io

        document = docx.Document()
        document.add_paragraph("第一段：表格之前。")
        table = document.add_table(rows=2, cols=2)
        table.cell(0, 0).text = "表格里的字"
        document.add_picture(io.BytesIO(tiny_png()), width=docx.shared.Inches(1))
        document.add_paragraph("第二段：图片之后。")
        document.save(path)
        emit([])
    else:
        print("unknown mode " + mode, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
