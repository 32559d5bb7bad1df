#pragma once
// Write side of a legacy workbook: changes made as record edits on the workbook stream, the
// stream positions they move fixed in one pass, the compound file laid out again with every
// other stream byte for byte, and the file replaced atomically.
//
// The usual road (see writeNumberCell for the whole of it):
//
//     xls::WorkbookFile file = xls::WorkbookFile::read(path);          // whole file in memory
//     std::vector<xls::RecordEdit> edits = xls::numberCellEdits(file.stream(), sheet, row, col, v);
//     ... more edits on the same stream (say, cached formula results), all against file.stream()
//     file.applyEdits(std::move(edits));                                  // one pass
//     xls::saveAtomically(path, file.toBytes(), openedId);
//
// Every edit names positions of the stream as it was before the pass; edits from several
// sources can be collected and applied together, as long as they do not overlap.

#include "compoundfile.h"
#include "headcache.h"
#include "savefile.h"
#include "workbook.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace xls {

// Replaces the whole records that take `length` bytes from `offset` of the workbook stream by
// `bytes`: zero or more whole records, each with its 4-byte header. `length` 0 inserts before
// the record at `offset`; empty `bytes` removes. The new records may be longer or shorter (a
// BLANK becomes a NUMBER, a MULRK is split in three).
struct RecordEdit {
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray bytes;
};

// Applies the edits (in any order; they must start and end on record boundaries and must not
// overlap) to a BIFF8 or BIFF5/7 workbook stream in one pass, and fixes everything that holds
// a stream position: BOUNDSHEET sheet offsets, INDEX (DBCELL and DEFCOLWIDTH positions), DBCELL (row
// and cell offsets of each row block an edit falls in) and EXTSST. Fields that hold positions
// inside an edit's own bytes (an INDEX record replaced by one of the same size) are read as
// positions of the old stream and fixed too. Throws xls::Error(Damaged) on a malformed stream
// and std::invalid_argument on edits that break these rules.
QByteArray applyRecordEdits(QByteArrayView stream, std::vector<RecordEdit> edits);

// A record of the workbook stream, as a writer sees it.
struct StreamRecord {
    qint64 offset = 0;         // of the 4-byte header
    std::uint16_t id = 0;
    std::uint16_t size = 0;    // of the body
    qint64 end() const { return offset + 4 + size; }
};

// Where each substream of the workbook stream lies.
struct Substream {
    qint64 bof = 0;            // offset of its BOF record
    qint64 end = 0;            // just past its EOF record
    int sheet = -1;            // index into the BOUNDSHEET entries (Workbook::sheets); -1: globals
};
std::vector<Substream> substreams(QByteArrayView stream);

// The records of [from, to), embedded substreams (a chart on a sheet) included.
std::vector<StreamRecord> recordsIn(QByteArrayView stream, qint64 from, qint64 to);

// The edits that put the number `value` into one cell of worksheet `sheet` (index into
// Workbook::sheets; row and column 0-based), whatever record holds it now: none (a record is
// inserted in row and column order and DIMENSIONS, the row's ROW record and INDEX are widened
// when they must be), BLANK, NUMBER, RK, LABELSST, LABEL, BOOLERR, FORMULA (with its STRING
// result and a SHRFMLA that serves this cell alone), or a MULBLANK or MULRK run, which is
// split. The cell keeps its format. A cell inside an array formula spanning other cells is
// refused, as a spreadsheet application refuses to change part of an array.
std::vector<RecordEdit> numberCellEdits(QByteArrayView stream, int sheet, std::uint16_t row, std::uint16_t col,
                                        double value);

// A workbook file held whole in memory for a change: the container and the workbook stream
// (the one the reader would choose: Excel 97-2003, else 5.0/95; older ones are refused).
class WorkbookFile {
public:
    // Throws xls::Error as the reader does for a file it cannot read.
    explicit WorkbookFile(QByteArray fileBytes);
    static WorkbookFile read(const QString &path);

    const QByteArray &stream() const { return m_stream; }
    // Applies edits that name positions of stream() as it is now; stream() is the result.
    void applyEdits(std::vector<RecordEdit> edits);
    void setStream(QByteArray stream) { m_stream = std::move(stream); }
    // The compound file laid out afresh: every storage and stream of the original with the
    // same names, classes, times and bytes, only the workbook stream replaced.
    QByteArray toBytes() const;

private:
    QByteArray m_file;
    std::uint32_t m_entry = 0; // directory entry of the workbook stream
    QByteArray m_stream;
};

// The compound file `cf` laid out afresh with the stream of directory entry `entry` replaced.
QByteArray rewriteCompound(const CompoundFile &cf, std::uint32_t entry, QByteArrayView newStream);

// One number into one cell of a workbook file and the file saved: read, edit, lay out, save.
// `expected`: the file as it was when the caller read it.
void writeNumberCell(const QString &path, int sheet, std::uint16_t row, std::uint16_t col, double value,
                     const std::optional<headcache::FileId> &expected = std::nullopt);

} // namespace xls
