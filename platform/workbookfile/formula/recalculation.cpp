/*
 * Turns 0-based cell coordinates into a sheet-qualified A1 name.
 */
#include "recalculation.h"

namespace xls {

QString cellName(const Workbook &book, const CellAddress &cell)
{
    QString col;
    // Letters act as digits 1 to 26, hence c - 1: column 27 gives B, then A, so AB.
    for (int c = cell.col + 1; c > 0; c = (c - 1) / 26)
        col.prepend(QChar(u'A' + (c - 1) % 26));
    const QString sheet = cell.sheet >= 0 && std::size_t(cell.sheet) < book.sheets.size()
                              ? book.sheets[std::size_t(cell.sheet)].name
                              : QString::number(cell.sheet + 1);
    return QStringLiteral("%1!%2%3").arg(sheet, col).arg(cell.row + 1);
}

} // namespace xls
