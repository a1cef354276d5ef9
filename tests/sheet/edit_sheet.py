#!/usr/bin/python3
"""Changes cells of an exported users list the way a person would, with a
writer that is not the program's: openpyxl for .xlsx, odfpy for .ods,
Python's csv module for delimited text.

    edit_sheet.py WRITER IN OUT EDITS.json

EDITS: {"edits": [{"uuid": U, "column": HEADER, "value": V}, ...],
        "extra": HEADER}  (optional: a column added at the end, one value per row)
WRITER: xlsx | ods | csv-utf8-bom-comma | csv-utf8-semicolon | csv-utf16-semicolon | txt-utf8-tab
"""
import csv
import json
import sys


def apply(rows, spec):
    header = rows[0]
    uuid_col = header.index("uuid")
    for e in spec["edits"]:
        col = header.index(e["column"])
        for row in rows[1:]:
            if row[uuid_col] == e["uuid"]:
                while len(row) <= col:
                    row.append("")
                row[col] = e["value"]
    if spec.get("extra"):
        header.append(spec["extra"])
        for i, row in enumerate(rows[1:]):
            row.append("note %d" % i)
    return rows


def edit_xlsx(src, dst, spec):
    import openpyxl
    book = openpyxl.load_workbook(src)
    sheet = book.worksheets[0]
    rows = [[("" if c.value is None else str(c.value)) for c in r] for r in sheet.iter_rows()]
    rows = apply(rows, spec)
    for r, row in enumerate(rows, start=1):
        for c, value in enumerate(row, start=1):
            cell = sheet.cell(row=r, column=c)
            old = "" if cell.value is None else str(cell.value)
            if old != value:
                cell.value = value if value != "" else None
    book.save(dst)


def edit_ods(src, dst, spec):
    from odf.opendocument import load
    from odf.table import Table, TableRow, TableCell
    from odf.text import P
    doc = load(src)
    table = doc.spreadsheet.getElementsByType(Table)[0]

    def text_of(cell):
        return "\n".join(str(p) for p in cell.getElementsByType(P))

    rows = []
    for tr in table.getElementsByType(TableRow):
        rows.append([text_of(c) for c in tr.getElementsByType(TableCell)])
    wanted = apply([list(r) for r in rows], spec)
    for tr, old, new in zip(table.getElementsByType(TableRow), rows, wanted):
        cells = tr.getElementsByType(TableCell)
        for c, value in enumerate(new):
            if c < len(old) and old[c] == value:
                continue
            cell = TableCell(valuetype="string") if value != "" else TableCell()
            for i, line in enumerate(value.split("\n") if value != "" else []):
                cell.addElement(P(text=line))
            if c < len(cells):
                tr.insertBefore(cell, cells[c])
                tr.removeChild(cells[c])
            else:
                tr.addElement(cell)
    doc.save(dst)


def read_export_csv(src):
    with open(src, encoding="utf-16", newline="") as f:
        return [row for row in csv.reader(f)]


def edit_delimited(src, dst, spec, encoding, delimiter):
    rows = apply(read_export_csv(src), spec)
    with open(dst, "w", encoding=encoding, newline="") as f:
        csv.writer(f, delimiter=delimiter, lineterminator="\r\n").writerows(rows)


def main():
    writer, src, dst, edits = sys.argv[1:5]
    with open(edits, encoding="utf-8") as f:
        spec = json.load(f)
    if writer == "xlsx":
        edit_xlsx(src, dst, spec)
    elif writer == "ods":
        edit_ods(src, dst, spec)
    elif writer == "csv-utf8-bom-comma":
        edit_delimited(src, dst, spec, "utf-8-sig", ",")
    elif writer == "csv-utf8-semicolon":
        edit_delimited(src, dst, spec, "utf-8", ";")
    elif writer == "csv-utf16-semicolon":
        edit_delimited(src, dst, spec, "utf-16", ";")
    elif writer == "txt-utf8-tab":
        edit_delimited(src, dst, spec, "utf-8", "\t")
    else:
        sys.exit("unknown writer " + writer)


main()
