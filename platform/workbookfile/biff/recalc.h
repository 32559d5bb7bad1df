#pragma once
// Recalculation of a legacy workbook after a cell write: finds every formula whose value
// depends on the changed cells (directly or through other formulas, on any sheet), computes
// the new values of those it can, and says which it cannot. The new values come back as edits
// of the workbook stream's records, so that a writer stores them with the cell itself;
// formulas that do not depend on the change are never touched.

#include "formula.h"
#include "headcache.h"
#include "recalculation.h"
#include "workbook.h"
#include "xlswriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

namespace xls {

// Replace the whole records that take `length` bytes of the workbook stream at `offset` by
// `bytes`, whole records too (length 0: insert, empty bytes: delete). Offsets are those of
// the stream before any edit.
struct StreamEdit {
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray bytes;
};

// The recalculation of a BIFF workbook stream: what a recalculation reports, and the new
// values as edits of the stream's records.
struct StreamRecalculation : Recalculation {
    std::vector<StreamEdit> edits;         // sorted by offset, never overlapping
};

// `stream` is the workbook stream (Excel 97-2003 or 5.0/95); `book` the same workbook read
// whole (its cells give the values formulas read); `changes` the cells written (their new values).
StreamRecalculation recalculate(QByteArrayView stream, const Workbook &book, const std::vector<CellChange> &changes);

// Whether any worksheet of the stream holds a formula: without one there is nothing to
// recalculate, and the workbook need not be read whole.
bool hasFormulas(QByteArrayView stream);

// The edits of a recalculation in the writer's form. Apply them before (or in the same pass
// as, and listed before) the edits of the changed cells themselves.
std::vector<RecordEdit> recordEdits(const StreamRecalculation &r);

// Numbers into cells (`numbers`, each a Number value) and, in the same atomic save, the
// recalculated results of every formula that depends on them. `book`: the workbook read
// whole from the same file, or null to read it here; `expected`: the file as the caller read
// it (a changed file is refused). Throws xls::Error as the writer does.
Recalculation writeNumbersRecalculated(const QString &path, const std::vector<CellChange> &numbers,
                                       const Workbook *book = nullptr,
                                       const std::optional<headcache::FileId> &expected = std::nullopt);

// The BIFF8 workbook stream of a compound file, whole.
QByteArray workbookStream(const QByteArray &file);

} // namespace xls
