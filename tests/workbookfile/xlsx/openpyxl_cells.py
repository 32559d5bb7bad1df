#!/usr/bin/env python3
"""Cells of an .xlsx as openpyxl reads them, as JSON: the test's oracle.

{"sheets": [[name, [[row0, col0, type, value], ...]], ...], "names": [[name, scope, text], ...],
 "date1904": bool}. Dates and times become serials of the workbook's date system.
"""
import json
import sys
import datetime

import openpyxl
from openpyxl.utils.datetime import to_excel, CALENDAR_MAC_1904, CALENDAR_WINDOWS_1900


def main(path):
    wb = openpyxl.load_workbook(path, data_only=True)
    epoch = CALENDAR_MAC_1904 if wb.epoch == CALENDAR_MAC_1904 else CALENDAR_WINDOWS_1900
    sheets = []
    for ws in wb.worksheets:
        cells = []
        for (row, col), cell in sorted(ws._cells.items()):
            v = cell.value
            if v is None and cell.data_type == "str":
                # A formula's empty text result (t="str", empty <v>): openpyxl keeps the type but
                # drops the value; Excel, xlrd and our reader hold an empty text there.
                cells.append([row - 1, col - 1, "text", ""])
                continue
            if v is None:
                continue
            if isinstance(v, bool):
                cells.append([row - 1, col - 1, "boolean", v])
            elif isinstance(v, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
                cells.append([row - 1, col - 1, "date", to_excel(v, epoch)])
            elif isinstance(v, (int, float)):
                cells.append([row - 1, col - 1, "number", float(v)])
            elif cell.data_type == "e":
                cells.append([row - 1, col - 1, "error", v])
            else:
                cells.append([row - 1, col - 1, "text", str(v)])
        sheets.append([ws.title, cells])
    names = []
    for dn in wb.defined_names.definedName:
        names.append([dn.name, -1 if dn.localSheetId is None else dn.localSheetId, dn.attr_text])
    print(json.dumps({"sheets": sheets, "names": names, "date1904": epoch == CALENDAR_MAC_1904,
                      "sheetnames": wb.sheetnames}))


if __name__ == "__main__":
    main(sys.argv[1])
