"""Prints what a workbook holds, as one JSON object: per sheet its cells (row
by row; a date as YYYY-MM-DD, a number as a number), each cell's type and
number format in the first data row, whether the header and the last row are
bold, the frozen panes and the autofilter."""
import json
import sys

import openpyxl


def cell_value(cell):
    v = cell.value
    if hasattr(v, "strftime"):
        return v.strftime("%Y-%m-%d")
    return v


book = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": book.sheetnames}
for sheet in book.worksheets:
    rows = list(sheet.iter_rows())
    out[sheet.title] = {
        "cells": [[cell_value(c) for c in row] for row in rows],
        "types": [c.data_type for c in rows[1]] if len(rows) > 1 else [],
        "formats": [c.number_format for c in rows[1]] if len(rows) > 1 else [],
        "headerBold": all(c.font.b for c in rows[0] if c.value is not None),
        "lastBold": all(c.font.b for c in rows[-1] if c.value is not None),
        "freeze": sheet.freeze_panes,
        "filter": sheet.auto_filter.ref,
    }
print(json.dumps(out))
