/*
 * Looks up cells and sheets in the workbook model and turns cell values into text. Sheet::find
 * searches by halving, so a sheet's cells must already be in the order orderCells leaves: by row,
 * then column, with one entry for each position. displayText and errorText only read the model.
 */
#include "workbook.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace xls {

const Cell *Sheet::find(std::uint32_t row, std::uint32_t col) const
{
    const auto it = std::lower_bound(cells.begin(), cells.end(), std::pair(row, col), [](const Cell &c, const auto &key) {
        return c.row != key.first ? c.row < key.first : c.col < key.second;
    });
    // lower_bound gives the first cell not before the key, which for an empty position is a later
    // cell or the end, hence the check.
    return it != cells.end() && it->row == row && it->col == col ? &*it : nullptr;
}

void orderCells(std::vector<Cell> &cells)
{
    auto less = [](const Cell &a, const Cell &b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    // Nearly every file holds its cells in order already: then there is nothing to do.
    if (std::adjacent_find(cells.begin(), cells.end(), [&](const Cell &a, const Cell &b) { return !less(a, b); })
        == cells.end())
        return;
    // The sort must be stable: cells of one position stay in file order, so the last of a run is
    // the later one in the file.
    std::stable_sort(cells.begin(), cells.end(), less);
    std::size_t kept = 0;
    // Copies down the last cell of each run: (0,1)=A, (0,1)=B, (0,2)=C becomes B, C with kept = 2.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && cells[i].row == cells[i + 1].row && cells[i].col == cells[i + 1].col)
            continue;
        cells[kept++] = cells[i];
    }
    cells.resize(kept);
}

QString errorText(int code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    // An unlisted code is shown in decimal: 0x2B gives "#ERR43".
    default: return QStringLiteral("#ERR%1").arg(code);
    }
}

QString Workbook::displayText(const Cell &c) const
{
    switch (c.type) {
    case CellType::Text: return text(c);
    case CellType::Number:
    case CellType::Date:
        // Whole numbers as integers ("25", "1000000"); others in the shortest form that
        // reads back to the same double ("0.1", not "0.10000000000000001").
        if (std::abs(c.number) < 1e15 && c.number == std::trunc(c.number))
            return QString::number(qint64(c.number));
        return QString::number(c.number, 'g', QLocale::FloatingPointShortest);
    case CellType::Boolean: return c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case CellType::Error: return errorText(int(c.number));
    case CellType::Empty: break;
    }
    return QString();
}

int Workbook::sheetIndex(const QString &name) const
{
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].name == name)
            return int(i);
    return -1;
}

} // namespace xls
