#pragma once
// Recalculation after a cell write: finds every formula whose value depends on the changed
// cells (directly or through other formulas, on any sheet), computes the new values of those
// it can, and says which it cannot. The new values come back as edits of the workbook
// stream's records, so that a writer stores them with the cell itself; formulas that do not
// depend on the change are never touched.

#include "formula.h"
#include "headcache.h"
#include "xlsworkbook.h"
#include "xlswriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

namespace xls {

struct CellAddress {
    int sheet = 0, row = 0, col = 0; // 0-based
    bool operator==(const CellAddress &o) const { return sheet == o.sheet && row == o.row && col == o.col; }
};

// Replace the whole records that take `length` bytes of the workbook stream at `offset` by
// `bytes`, whole records too (length 0: insert, empty bytes: delete). Offsets are those of
// the stream before any edit.
struct StreamEdit {
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray bytes;
};

struct CellChange {
    CellAddress cell;
    formula::Value value;
};

struct Recalculation {
    std::vector<CellChange> changed;       // dependents recomputed, in dependency order
    std::vector<CellAddress> unsupported;  // dependents that keep their cached value
    std::vector<StreamEdit> edits;         // sorted by offset, never overlapping
    std::size_t formulas = 0;              // formula cells in the workbook
    bool recalcOnOpen() const { return !unsupported.empty(); }
};

// `stream` is the workbook stream (Excel 97-2003 or 5.0/95); `book` the same workbook read
// whole (its cells give the values formulas read); `changes` the cells written (their new values).
Recalculation recalculate(QByteArrayView stream, const Workbook &book, const std::vector<CellChange> &changes);

// Whether any worksheet of the stream holds a formula: without one there is nothing to
// recalculate, and the workbook need not be read whole.
bool hasFormulas(QByteArrayView stream);

// The edits of a recalculation in the writer's form. Apply them before (or in the same pass
// as, and listed before) the edits of the changed cells themselves.
std::vector<RecordEdit> recordEdits(const Recalculation &r);

// Numbers into cells (`numbers`, each a Number value) and, in the same atomic save, the
// recalculated results of every formula that depends on them. `book`: the workbook read
// whole from the same file, or null to read it here; `expected`: the file as the caller read
// it (a changed file is refused). Throws xls::Error as the writer does.
Recalculation writeNumbersRecalculated(const QString &path, const std::vector<CellChange> &numbers,
                                       const Workbook *book = nullptr,
                                       const std::optional<headcache::FileId> &expected = std::nullopt);

// The BIFF8 workbook stream of a compound file, whole.
QByteArray workbookStream(const QByteArray &file);

// "A1"-style name of a cell, with its sheet: Prices!F3.
QString cellName(const Workbook &book, const CellAddress &cell);

} // namespace xls
