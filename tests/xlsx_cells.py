"""Prints what a workbook holds, as one JSON object: per sheet its cells (row
by row; a date as YYYY-MM-DD, a number as a number, a formula's cell as the
value it was saved with), the formulas by cell ("J9": "=SUBTOTAL(...)"), the
header row (the row above the frozen panes, 0-based), each cell's type and
number format in the first row below it, whether the header and the last row
are bold, the frozen panes, the autofilter and the print setup."""
import json
import sys

import openpyxl


def cell_value(cell):
    v = cell.value
    if hasattr(v, "strftime"):
        return v.strftime("%Y-%m-%d")
    return v


book = openpyxl.load_workbook(sys.argv[1])
cached = openpyxl.load_workbook(sys.argv[1], data_only=True)
out = {"sheets": book.sheetnames}
for sheet in book.worksheets:
    rows = list(cached[sheet.title].iter_rows())
    header = sheet[sheet.freeze_panes].row - 2 if sheet.freeze_panes else 0
    first = rows[header + 1] if len(rows) > header + 1 else []
    setup = sheet.page_setup
    out[sheet.title] = {
        "cells": [[cell_value(c) for c in row] for row in rows],
        "formulas": {
            c.coordinate: c.value
            for row in sheet.iter_rows()
            for c in row
            if isinstance(c.value, str) and c.value.startswith("=")
        },
        "header": header,
        "types": [c.data_type for c in first],
        "formats": [c.number_format for c in first],
        "headerBold": all(c.font.b for c in rows[header] if c.value is not None) if rows else False,
        "lastBold": all(c.font.b for c in rows[-1] if c.value is not None) if rows else False,
        "freeze": sheet.freeze_panes,
        "filter": sheet.auto_filter.ref,
        "print": {
            "orientation": setup.orientation,
            "fitToPage": bool(sheet.sheet_properties.pageSetUpPr and sheet.sheet_properties.pageSetUpPr.fitToPage),
            # Not written when 1, the format's default.
            "fitToWidth": 1 if setup.fitToWidth is None else setup.fitToWidth,
            "fitToHeight": 1 if setup.fitToHeight is None else setup.fitToHeight,
            "titleRows": sheet.print_title_rows,
            "footer": sheet.oddFooter.center.text,
        },
    }
print(json.dumps(out))
