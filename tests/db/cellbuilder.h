#pragma once
// Test workbooks made in memory: a value put into a sheet as the reader would have read it.

#include "workbookfile.h"

#include <QVariant>
#include <algorithm>

// A text value goes into the workbook's strings, anything else in as a number; the sheet grows
// to take the cell.
inline void putCell(xls::Workbook &wb, xls::Sheet &sheet, std::uint32_t row, std::uint32_t col, const QVariant &v)
{
    xls::Cell cell;
    cell.row = row;
    cell.col = col;
    if (v.typeId() == QMetaType::QString) {
        cell.type = xls::CellType::Text;
        cell.text = std::int32_t(wb.strings.size());
        wb.strings.push_back(v.toString());
    } else {
        cell.type = xls::CellType::Number;
        cell.number = v.toDouble();
    }
    sheet.cells.push_back(cell);
    sheet.nrows = std::max<std::uint32_t>(sheet.nrows, row + 1u);
    sheet.ncols = std::max<std::uint32_t>(sheet.ncols, col + 1u);
}
