#pragma once
// Number writes into a package (.xlsx): the cell rewritten in its sheet part, the formulas
// of that sheet that depend on it recalculated (or, where the evaluator cannot compute them,
// their stale results dropped so that a spreadsheet program computes them afresh), every
// other part of the package left as it was, and the file replaced atomically.

#include "headcache.h"
#include "recalculation.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace xls::xlsx {

// The package `file` with numbers written into cells (sheet: index into the workbook's
// sheets, which must be a worksheet; rows and columns 0-based). `r` says what was
// recalculated and what could not be. Throws xls::Error as the reader does, and Refused for
// a change the package cannot take (a cell that holds a formula other cells share). `book`:
// the workbook read whole from the same bytes, or null to read it here.
QByteArray writeNumbers(const QByteArray &file, const std::vector<CellChange> &numbers, Recalculation &r,
                        const Workbook *book = nullptr);

// The same on a file, saved atomically (see saveAtomically); `expected`: the file as the
// caller read it.
Recalculation writeNumbersToFile(const QString &path, const std::vector<CellChange> &numbers,
                                 const std::optional<headcache::FileId> &expected = std::nullopt,
                                 const Workbook *book = nullptr);

} // namespace xls::xlsx
