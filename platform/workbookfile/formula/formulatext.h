#pragma once
// Formulas as a package stores them, as text ("D3*(1+$I$1/100)"), turned into the same
// small program as the binary formats' token streams (formula.h), so that one evaluator
// serves both. What the evaluator cannot compute (other functions, defined names, links to
// other workbooks) parses as unsupported; references it cannot know clear knownRefs.

#include "formula.h"

#include <QString>
#include <vector>

namespace xls::formula {

// `sheetNames`: the workbook's sheets, for Sheet!A1 references. `host`: the cell the
// formula is in (its sheet for unqualified references). `shiftRows`/`shiftCols`: how far
// the relative references move, for a cell that shares the formula of another.
Formula parseText(const QString &text, const std::vector<QString> &sheetNames, int hostSheet, int shiftRows = 0,
                  int shiftCols = 0);

} // namespace xls::formula
