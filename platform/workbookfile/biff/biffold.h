#pragma once
// Workbooks of the Excel versions before 97: BIFF5/7 (Excel 5.0/95, the "Book" stream of a
// compound file) and BIFF2-4 (Excel 2.x-4.0, one worksheet, the file is the record stream).

#include "workbook.h"

#include <QByteArrayView>

namespace xls::biff {

// BIFF version a raw record stream starts with (20, 30, 40 or 50), 0 when it does not start
// with an older BOF record. A BIFF8 BOF gives 0: such files go the compound-file way.
int rawOlderVersion(QByteArrayView head);

// BIFF5/7 workbook stream. `truncated`: the container held less than its directory promised.
Workbook readBiff5Stream(QByteArrayView stream, bool truncated, const ReadOptions &options);

// A file that is itself a BIFF2-4 (or BIFF5) record stream. A BIFF2-4 file holds one sheet
// that has no name of its own; it is named `sheetName`.
Workbook readRawBiff(QByteArrayView data, const QString &sheetName, const ReadOptions &options);

// 8-bit text of the older versions in the workbook's code page (CODEPAGE; Windows-1252 when
// absent or unknown), and back.
QString textFromCodepage(QByteArrayView bytes, int codepage);
QByteArray textToCodepage(const QString &text, int codepage);

// "Excel 97-2003 (BIFF8)", "Excel 5.0/95 (BIFF5/7)", "Excel 4.0 (BIFF4)", ..., and for 0
// (a package) "Excel 2007+ (.xlsx)".
QString formatName(int biffVersion);

} // namespace xls::biff
