#pragma once
// What a recalculation after a cell write reports, whatever the file format: the cells written,
// the formulas recomputed, and those left to a spreadsheet program.

#include "formula.h"
#include "workbook.h"

#include <QString>
#include <vector>

namespace xls {

struct CellAddress {
    int sheet = 0, row = 0, col = 0; // 0-based
    bool operator==(const CellAddress &o) const { return sheet == o.sheet && row == o.row && col == o.col; }
};

struct CellChange {
    CellAddress cell;
    formula::Value value;
};

struct Recalculation {
    std::vector<CellChange> changed;       // dependents recomputed, in dependency order
    std::vector<CellAddress> unsupported;  // dependents that keep their cached value
    std::size_t formulas = 0;              // formula cells in the workbook
    bool recalcOnOpen() const { return !unsupported.empty(); }
};

// "A1"-style name of a cell, with its sheet: Prices!F3.
QString cellName(const Workbook &book, const CellAddress &cell);

} // namespace xls
