// The write side of the workbook file: one cell changed through record edits, the stream
// positions that move, the container laid out again, and the atomic save.

#include "../biff/xlsbuilder.h"
#include "compoundfile.h"
#include "headcache.h"
#include "workbookfile.h"
#include "xlswriter.h"
#include "xlsxreader.h"
#include "biffold.h"
#include "recalc.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace build;
using Kind = xls::Error::Kind;

namespace {

// PL_TEST_DATA_DIR has to be a string literal, because the compiler joins it to "/" here.
QString dataFile(const QString &name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + name; }

// Aborts the whole run when the file can't be opened. An empty result would otherwise look like
// real content in the before and after comparisons.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

// Replaces any earlier content. A write that takes fewer bytes than given aborts the run, so no
// test goes on with a cut-off input.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The index counts sheets of every kind, as the sheet argument of numberCellEdits does in
// everyWorkbook. With a chart sheet first and a worksheet second the result is 1. It is -1 when
// the workbook has no worksheet.
int firstWorksheet(const xls::Workbook &wb)
{
    for (std::size_t i = 0; i < wb.sheets.size(); ++i)
        if (wb.sheets[i].kind == xls::SheetKind::Worksheet)
            return int(i);
    return -1;
}

// Every stream of a compound file by its path.
QMap<QString, QByteArray> streamsOf(const QByteArray &file)
{
    // Only a view of the bytes is handed over, so `file` has to outlive `cf`.
    const xls::CompoundFile cf{QByteArrayView(file)};
    QMap<QString, QByteArray> out;
    // Walks the storages with an explicit stack instead of recursion. Entry 0 is the root and gets
    // an empty prefix, so a stream directly below it has a path such as "/Workbook".
    std::vector<std::pair<std::uint32_t, QString>> todo{{0, QString()}};
    while (!todo.empty()) {
        const auto [storage, prefix] = todo.back();
        todo.pop_back();
        for (std::uint32_t i : cf.children(storage)) {
            const auto &e = cf.entries()[i];
            const QString path = prefix + QLatin1Char('/') + e.name;
            if (e.type == xls::CompoundFile::EntryType::Storage)
                todo.emplace_back(i, path);
            else if (e.type == xls::CompoundFile::EntryType::Stream) {
                // The stream call gets this buffer to work with, and toByteArray runs while the
                // buffer is still alive. What goes into the map therefore doesn't depend on it
                // after the loop turn ends.
                QByteArray storageBytes;
                out.insert(path, cf.stream(i, storageBytes).toByteArray());
            }
        }
    }
    return out;
}

// The whole path is compared, so a stream of that name inside a nested storage doesn't match. All
// streams are tried for "/Workbook" before any is tried for "/Book", so a file with both gives the
// former. Without either the result is empty.
QByteArray workbookStreamOf(const QByteArray &file)
{
    const auto streams = streamsOf(file);
    for (const char *name : {"/Workbook", "/Book"})
        for (auto it = streams.begin(); it != streams.end(); ++it)
            if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return it.value();
    return {};
}

// Checks every stream position a reader may follow, independently of the writer: sheet
// offsets, INDEX to DBCELL and DEFCOLWIDTH, DBCELL to ROW and to the first cell of each
// row, EXTSST into the string table, and DIMENSIONS and ROW extents around every cell.
// Returns the problems found, each named without stream positions, so that the problems of
// a file before and after a change compare.
QSet<QString> offsetProblems(const QByteArray &s)
{
    // `off` is where the 4-byte header starts, counted from the start of the stream, and `size` is
    // the body alone. The next record therefore starts at off + 4 + size.
    struct R {
        qint64 off;
        std::uint16_t id, size;
    };
    std::vector<R> recs;
    // Maps the start of each record to its index in `recs`. A position that isn't a key here
    // points into the middle of a record or past the end.
    QMap<qint64, int> at;
    for (qint64 p = 0; p + 4 <= s.size();) {
        const R r{p, qFromLittleEndian<std::uint16_t>(s.constData() + p),
                  qFromLittleEndian<std::uint16_t>(s.constData() + p + 2)};
        // A record whose body would run past the end stops the walk, so the bodies of all records
        // listed lie inside the stream.
        if (p + 4 + r.size > s.size())
            break;
        at.insert(p, int(recs.size()));
        recs.push_back(r);
        p += 4 + r.size;
    }
    // Being a set, it keeps one entry however often the same problem turns up. It can then be
    // subtracted from the set of another version of the file.
    QSet<QString> problems;
    auto problem = [&](const QString &what) { problems.insert(what); };
    auto u16 = [&](qint64 p) { return qFromLittleEndian<std::uint16_t>(s.constData() + p); };
    auto u32 = [&](qint64 p) { return qFromLittleEndian<std::uint32_t>(s.constData() + p); };
    // Gives -1 for a position where no record starts. No record id is negative, so one comparison
    // covers both a wrong record and a position that hits none.
    auto idAt = [&](qint64 p) { return at.contains(p) ? int(recs[std::size_t(at[p])].id) : -1; };
    // The records that begin with a row and a column. STRING (0x207) is left out: it follows a
    // FORMULA and carries no cell address of its own.
    auto isCell = [](std::uint16_t id) {
        return id == 0x201 || id == 0x203 || id == 0x204 || id == 0x205 || id == 0x27E || id == 0xBD || id == 0xBE
               || id == 0xD6 || id == 0xFD || id == 0x06;
    };
    // Excel 5.0/95 keeps 16-bit rows in DIMENSIONS and INDEX, and no DEFCOLWIDTH position.
    const bool biff5 = s.size() >= 8 && u16(4) == 0x0500;
    // BOF raises the depth and EOF lowers it. A substream nested in a sheet, such as an embedded
    // chart, runs at depth 2, where its records aren't measured against the extents of the sheet
    // around it.
    int depth = 0;
    qint64 dims = -1;
    QMap<int, qint64> rowRecs;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const R &r = recs[i];
        const qint64 d = r.off + 4;
        if (r.id == 0x809) {
            // A new outermost substream starts without the extents of the previous one, so the
            // cells of one sheet are never judged by the ROW records of another.
            if (++depth == 1)
                dims = -1, rowRecs.clear();
        } else if (r.id == 0x0A) {
            --depth;
        } else if (r.id == 0x85) {
            // The first four bytes of a sheet entry are a position counted from the start of the
            // whole stream, and it has to hit the BOF of that sheet exactly.
            if (idAt(u32(d)) != 0x809)
                problem(QStringLiteral("a sheet offset is not a BOF"));
        } else if (r.id == 0x20B) {
            // A DEFCOLWIDTH position of 0 is accepted as not given.
            if (!biff5 && u32(d + 12) && idAt(u32(d + 12)) != 0x55)
                problem(QStringLiteral("INDEX: DEFCOLWIDTH position is wrong"));
            // The DBCELL positions follow the fixed fields, which take 12 bytes in the older
            // layout and 16 in BIFF8. In BIFF8 the message counts blocks from 0: k = 16 gives 16 /
            // 4 - 4 = 0.
            for (int k = biff5 ? 12 : 16; k + 4 <= r.size; k += 4)
                if (idAt(u32(d + k)) != 0xD7)
                    problem(QStringLiteral("INDEX: DBCELL position %1 is wrong").arg(k / 4 - 4));
        } else if (r.id == 0xFF) {
            // After the two-byte bucket size come entries of 8 bytes: a stream position, the
            // distance of that position from the start of its record, and two unused bytes.
            // Position minus distance must therefore give the start of an SST or CONTINUE record.
            // sheetWorkbook stores sst + 12 and 12, which leads back to sst.
            for (int k = 2; k + 8 <= r.size; k += 8) {
                const int id = idAt(u32(d + k) - u16(d + k + 4));
                if (id != 0xFC && id != 0x3C)
                    problem(QStringLiteral("EXTSST: bucket %1 is not in the string table").arg(k / 8));
            }
        } else if (r.id == 0xD7 && u32(d) != 0) {
            // DBCELL stores how far back the first ROW record of its block lies, measured from the
            // start of the DBCELL record and not from its body.
            const qint64 firstRow = r.off - u32(d);
            if (idAt(firstRow) != 0x208) {
                problem(QStringLiteral("DBCELL: no ROW record where it says"));
                continue;
            }
            // The first row offset counts from the end of the first ROW record. Each later one
            // counts from the cell position reached before it, which is why `target` is a running
            // sum.
            qint64 target = firstRow + 4 + recs[std::size_t(at[firstRow])].size;
            int lastRow = -1;
            for (int k = 4; k + 2 <= r.size; k += 2) {
                target += u16(d + k);
                // The offset has already been added when the row is skipped. Later rows depend on
                // that sum, so the addition must stay ahead of this test.
                if (!at.contains(target) || !isCell(recs[std::size_t(at[target])].id))
                    continue; // a row without cells
                const int row = u16(target + 4);
                // The first cell of its row in the block.
                for (std::size_t j = std::size_t(at[firstRow]); recs[j].off < target; ++j)
                    if (isCell(recs[j].id) && u16(recs[j].off + 4) == row)
                        problem(QStringLiteral("DBCELL: row %1 starts before where it says").arg(row));
                // Rows have to rise strictly within a block. Starting from -1 lets row 0 pass.
                if (row <= lastRow)
                    problem(QStringLiteral("DBCELL: rows out of order at row %1").arg(row));
                lastRow = row;
            }
        } else if (depth == 1 && r.id == 0x200) {
            dims = d;
        } else if (depth == 1 && r.id == 0x208) {
            // Keeps the position of the record body, so the column bounds are read at +2 and +4
            // below.
            rowRecs.insert(u16(d), d);
        } else if (depth == 1 && isCell(r.id)) {
            const int row = u16(d), col = u16(d + 2);
            // MULRK and MULBLANK hold a run of cells, so the last column follows from the size.
            // Row, first column and last column take 6 bytes, and each cell adds 6 in MULRK and 2
            // in MULBLANK. A MULRK from column 7 with a 30-byte body holds (30 - 6) / 6 = 4 cells
            // and ends at column 10.
            const int last = r.id == 0xBD ? col + (r.size - 6) / 6 - 1 : r.id == 0xBE ? col + (r.size - 6) / 2 - 1 : col;
            for (int c = col; c <= last; ++c) {
                const std::uint32_t r0 = biff5 ? u16(dims) : u32(dims), r1 = biff5 ? u16(dims + 2) : u32(dims + 4);
                const int c0 = u16(dims + (biff5 ? 4 : 8)), c1 = u16(dims + (biff5 ? 6 : 10));
                if (dims >= 0 && !(r0 <= std::uint32_t(row) && std::uint32_t(row) < r1 && c0 <= c && c < c1))
                    problem(QStringLiteral("cell %1,%2 lies outside DIMENSIONS").arg(row).arg(c));
                if (rowRecs.contains(row) && !(u16(rowRecs[row] + 2) <= c && c < u16(rowRecs[row] + 4)))
                    problem(QStringLiteral("cell %1,%2 lies outside its ROW record").arg(row).arg(c));
            }
        }
    }
    return problems;
}

// Differences between two reads, the cell (sheet, row, col) left out.
QString cellDifferences(const xls::Workbook &a, const xls::Workbook &b, int sheet, int row, int col)
{
    // Returns at the first difference, and an empty string means none. Sheets are paired by index
    // and the remaining cells by order, so both reads have to list them in the same order.
    if (a.sheets.size() != b.sheets.size())
        return QStringLiteral("sheet count");
    for (std::size_t i = 0; i < a.sheets.size(); ++i) {
        // The edited cell is dropped from both sides. It then counts neither as an extra cell when
        // it is new nor as a change when it was there before.
        auto keep = [&](const xls::Cell &c) { return !(int(i) == sheet && c.row == row && c.col == col); };
        std::vector<xls::Cell> x, y;
        std::copy_if(a.sheets[i].cells.begin(), a.sheets[i].cells.end(), std::back_inserter(x), keep);
        std::copy_if(b.sheets[i].cells.begin(), b.sheets[i].cells.end(), std::back_inserter(y), keep);
        if (a.sheets[i].name != b.sheets[i].name || x.size() != y.size())
            return QStringLiteral("sheet %1: %2 cells, now %3").arg(a.sheets[i].name).arg(x.size()).arg(y.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            const xls::Cell &p = x[k], &q = y[k];
            // Text is looked up through the workbook each cell belongs to, so what is compared is
            // the string itself. Two NaN results count as equal, although == says otherwise.
            const bool same = p.row == q.row && p.col == q.col && p.type == q.type && p.formula == q.formula
                              && (p.type == xls::CellType::Text
                                      ? a.text(p) == b.text(q)
                                      : (p.number == q.number || (std::isnan(p.number) && std::isnan(q.number))));
            if (!same)
                return QStringLiteral("sheet %1 cell %2,%3").arg(a.sheets[i].name).arg(p.row).arg(p.col);
        }
    }
    return QString();
}

// A workbook with one sheet: a small string table, `row0` as the cells of row 1 and numbers
// and texts in rows 2..41; with `blocks`, ROW records, DBCELL and INDEX as Excel lays them out
// (row blocks of 32 rows), with DEFCOLWIDTH, and EXTSST in the globals.
QByteArray sheetWorkbook(const QByteArray &row0, bool blocks, bool emptyRow0 = false)
{
    // The order matters: headerCells refers to strings 0 and 1, and column B of every later row
    // refers to string 2.
    const QStringList strings{QStringLiteral("h0"), QStringLiteral("h1"), QStringLiteral("Product")};
    QByteArray globals = sstRecords(strings);
    QByteArray extsst;
    // One bucket of up to 8 strings is enough for the three in the table. The body comes to 10
    // bytes, and the search that fills in the position further down relies on that size.
    put16(extsst, 8);
    put32(extsst, 0); // patched below: position of the first string
    // The first string starts 12 bytes into the SST record: 4 bytes of header and two 4-byte
    // counts.
    put16(extsst, 12);
    put16(extsst, 0);
    globals += record(0x00FF, extsst);
    // The cells built for row 1 refer to formats up to 7, the last in a MULRK of four cells, so
    // all of them exist among these 16.
    for (int i = 0; i < 16; ++i)
        globals += xf(0);
    QList<QByteArray> rowsCells;
    rowsCells.append(row0);
    for (int r = 1; r <= 40; ++r)
        rowsCells.append(number(std::uint16_t(r), 0, r * 1.25) + labelSst(std::uint16_t(r), 1, 2));
    // Cleared only after the list is filled, so row 1 keeps its place and index r still means row
    // r.
    if (emptyRow0)
        rowsCells[0].clear();
    // Columns of row 1 end where its last record ends.
    int row0End = 2;
    // Finds the column after the last used one by walking the records of row 1. A STRING record
    // begins with text, so the bytes where a column would be are ignored for it. A MULRK from H
    // with four cells gives 7 + 4 = 11.
    for (qsizetype p = 0; p + 4 <= row0.size();) {
        const std::uint16_t id = qFromLittleEndian<std::uint16_t>(row0.constData() + p);
        const std::uint16_t size = qFromLittleEndian<std::uint16_t>(row0.constData() + p + 2);
        const int col = qFromLittleEndian<std::uint16_t>(row0.constData() + p + 6);
        const int last = id == 0xBD ? col + (size - 6) / 6 - 1 : id == 0xBE ? col + (size - 6) / 2 - 1 : col;
        if (id != 0x0207)
            row0End = std::max(row0End, last + 1);
        p += 4 + size;
    }

    QByteArray dims;
    // DIMENSIONS holds the first row, the last row plus one, then the same for columns. Rows 0 to
    // 40 give 0 and 41, and an empty first row moves the start to 1.
    put32(dims, emptyRow0 ? 1 : 0);
    put32(dims, 41);
    put16(dims, 0);
    put16(dims, std::uint16_t(row0End));
    put16(dims, 0);
    QByteArray defcol;
    put16(defcol, 8);

    // Sheet body, with positions relative to the sheet's BOF; fixed once the BOF's place is known.
    const qsizetype bofSize = bof(0x0600, 0x0010).size();
    QByteArray body;
    QList<qsizetype> dbcells;
    qsizetype indexAt = -1, defcolAt = -1;
    if (blocks) {
        indexAt = bofSize + body.size();
        // Written as zeros and filled in once the sheet's place in the stream is known. The size
        // has to be final now, since every later position depends on it: two DBCELL positions for
        // 41 rows in blocks of 32.
        QByteArray index(16 + 4 * 2, '\0');
        body += record(0x020B, index);
    }
    // Noted in both layouts, but used only where an INDEX record points to it.
    defcolAt = bofSize + body.size();
    body += record(0x0055, defcol);
    body += record(0x0200, dims);
    if (!blocks) {
        for (const QByteArray &c : rowsCells)
            body += c;
    } else {
        // Two blocks result: rows 0 to 31 and rows 32 to 40. In each, all ROW records come first,
        // then the cells, then the DBCELL.
        for (int start = 0; start <= 40; start += 32) {
            const qsizetype firstRow = bofSize + body.size();
            QList<int> rows;
            for (int r = start; r < std::min(start + 32, 41); ++r) {
                // A row without cells gets no ROW record, and so no offset in the DBCELL either.
                if (rowsCells[r].isEmpty())
                    continue;
                QByteArray row;
                put16(row, std::uint16_t(r));
                put16(row, 0);
                // The end column is exclusive. Rows other than the first fill A and B, hence 2.
                put16(row, std::uint16_t(r == 0 ? row0End : 2));
                put16(row, 0xFF);
                row.append(8, '\0');
                body += record(0x0208, row);
                rows.append(r);
            }
            // 20 is one whole ROW record, 4 bytes of header and 16 of body. The first cell offset
            // is measured from here.
            const qsizetype firstRowEnd = firstRow + 20;
            QList<qsizetype> cellStarts;
            for (int r : rows) {
                cellStarts.append(bofSize + body.size());
                body += rowsCells[r];
            }
            QByteArray db;
            const qsizetype dbAt = bofSize + body.size();
            // The distance back from the DBCELL record to the first ROW record, the value that
            // offsetProblems subtracts again.
            put32(db, std::uint32_t(dbAt - firstRow));
            qsizetype prev = firstRowEnd;
            for (qsizetype c : cellStarts) {
                // With 32 rows in a block the first offset is 31 * 20 = 620, the ROW records after
                // the first one. Each later offset is the size of the previous row's cells, which
                // is 18 + 14 = 32 bytes for a NUMBER and a LABELSST.
                put16(db, std::uint16_t(c - prev));
                prev = c;
            }
            body += record(0x00D7, db);
            dbcells.append(dbAt);
        }
    }
    // Puts a record behind the cells, so an insertion at the end of the cells also has something
    // to move.
    body += record(0x023E, QByteArray(18, '\0'));
    QByteArray stream = workbook(globals, {SheetSpec{QStringLiteral("Prices"), body}});
    // Reads back the BOF position that workbook() entered for the sheet. It is the first field of
    // the sheet entry, right after the 4-byte header.
    const qint64 sheetBof = qFromLittleEndian<std::uint32_t>(stream.constData() + stream.indexOf("\x85\x00") + 4);
    if (blocks) {
        // The positions noted so far count from the sheet's BOF, so sheetBof is added to each. The
        // extra 4 skips the header of the INDEX record.
        const qsizetype ix = sheetBof + indexAt + 4;
        set32(stream, ix + 4, emptyRow0 ? 1 : 0);
        set32(stream, ix + 8, 41);
        set32(stream, ix + 12, std::uint32_t(sheetBof + defcolAt));
        // The DBCELL positions start 16 bytes into the INDEX body, after the reserved field, the
        // two row bounds and the DEFCOLWIDTH position.
        for (qsizetype k = 0; k < dbcells.size(); ++k)
            set32(stream, ix + 16 + 4 * k, std::uint32_t(sheetBof + dbcells[k]));
    }
    // The length is given because the pattern contains a zero byte, at which a plain C string
    // would end.
    const qsizetype sst = stream.indexOf(QByteArray("\xFC\x00", 2));
    // Finds EXTSST by its id and its body size of 10. The position field lies 6 bytes in, behind
    // the 4-byte header and the 2-byte bucket size.
    set32(stream, stream.indexOf(QByteArray("\xFF\x00\x0A\x00", 4)) + 6, std::uint32_t(sst + 12));
    return xlsFile(stream);
}

// Cell formats differ between the builders (3 here, 4 and up in runs, 5 in rk, 6 in formula), so
// the cells of one file don't all share format 0.
QByteArray blank(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 3) { return record(0x0201, cellHead(row, col, xf)); }
// Builds MULBLANK, or MULRK when the id is 0xBD. Each cell has a format of its own, and each MULRK
// cell a value of its own, so a run split at the wrong place shows up as a changed neighbour.
QByteArray mulRun(std::uint16_t id, std::uint16_t row, std::uint16_t first, int n)
{
    QByteArray b;
    put16(b, row);
    put16(b, first);
    for (int i = 0; i < n; ++i) {
        put16(b, std::uint16_t(4 + i));
        // An RK integer sits in the upper 30 bits, and bit 1 marks it as an integer. Column 8
        // holds 108, stored as 108 * 4 + 2 = 434.
        if (id == 0x00BD)
            put32(b, (std::uint32_t(100 + first + i) << 2) | 2u);
    }
    // The run ends with its last column, inclusive: a run of three from column 7 stores 9.
    put16(b, std::uint16_t(first + n - 1));
    return record(id, b);
}
QByteArray rk(std::uint16_t row, std::uint16_t col, int v)
{
    QByteArray b = cellHead(row, col, 5);
    // 25 is stored as 25 * 4 + 2 = 102.
    put32(b, (std::uint32_t(v) << 2) | 2u);
    return record(0x027E, b);
}
// The 8-byte result is either a double or, when its last two bytes are 0xFF, a marker for another
// type. With a first byte of 0 the marker means text, which comes in a STRING record directly
// behind. `after` is the place for that record or for an ARRAY record.
QByteArray formula(std::uint16_t row, std::uint16_t col, const QByteArray &result, const QByteArray &after = {})
{
    QByteArray f = cellHead(row, col, 6) + result;
    put16(f, 0);
    put32(f, 0);
    QByteArray tokens("\x1E\x07\x00", 3); // ptgInt 7
    put16(f, std::uint16_t(tokens.size()));
    return record(0x0006, f + tokens) + after;
}
QByteArray headerCells(int upTo) // A1.. up to column upTo-1, text and numbers
{
    QByteArray b;
    // Odd columns hold their own index as a number, and even ones alternate between strings 0 and
    // 1. For seven columns that is h0, 1, h1, 3, h0, 5, h1.
    for (int c = 0; c < upTo; ++c)
        b += c % 2 ? number(0, std::uint16_t(c), c) : labelSst(0, std::uint16_t(c), c % 4 == 0 ? 0 : 1);
    return b;
}

// Packages of a distribution install for /usr/bin/python3, while the first python3 on the PATH can
// be another interpreter with other modules.
QString python()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

bool haveXlrd()
{
    // A missing interpreter gives a negative code and a missing module a nonzero one, so both
    // count as not installed.
    return QProcess::execute(python(), {QStringLiteral("-c"), QStringLiteral("import xlrd")}) == 0;
}

// Compares, with xlrd, each written file with its original: every cell of every sheet the
// same except the written one, which holds the value. Returns xlrd's complaints.
QString xlrdCompare(const QStringList &pairs, double value)
{
    // Arguments come in threes: original, written file, sheet index. An original that xlrd itself
    // can't open is passed over, since there is nothing to compare with. The written cell is fixed
    // at row 0, column 8, and is taken out of both sides before the rest is compared. Blank and
    // empty cells are left out, as a format without a value isn't content.
    static const char script[] = R"(
import sys, os, xlrd
quiet = open(os.devnull, "w")
value = float(sys.argv[1]); bad = []
def cells(b):
    out = {}
    for si in range(b.nsheets):
        s = b.sheet_by_index(si)
        for r in range(s.nrows):
            for c in range(s.ncols):
                x = s.cell(r, c)
                if x.ctype != xlrd.XL_CELL_EMPTY and x.ctype != xlrd.XL_CELL_BLANK:
                    out[(si, r, c)] = (x.ctype, repr(x.value))
    return out
args = sys.argv[2:]
for i in range(0, len(args), 3):
    old, new, sheet = args[i], args[i + 1], int(args[i + 2])
    try:
        a = xlrd.open_workbook(old, logfile=quiet)
    except Exception:
        continue
    try:
        b = xlrd.open_workbook(new, logfile=quiet)
    except Exception as e:
        bad.append("%s: %s" % (old, e)); continue
    ca, cb = cells(a), cells(b)
    got = cb.pop((sheet, 0, 8), None)
    ca.pop((sheet, 0, 8), None)
    if got is None or got[0] != xlrd.XL_CELL_NUMBER or float(got[1]) != value:
        bad.append("%s: I1 reads %r" % (old, got))
    if ca != cb:
        diff = sorted(set(ca.items()) ^ set(cb.items()))[:3]
        bad.append("%s: cells differ %r" % (old, diff))
print("\n".join(bad))
)";
    QProcess p;
    // 17 significant digits bring back the same double in Python, so the script can compare with
    // != instead of a tolerance.
    p.start(python(), QStringList{QStringLiteral("-c"), QString::fromLatin1(script), QString::number(value, 'g', 17)} + pairs);
    p.waitForFinished(240000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestXlsWrite : public QObject {
    Q_OBJECT
private slots:
    // The number lands in I1 whatever record held it, in files with and without row blocks;
    // nothing else moves, every stream position still points where it should, and the same
    // write twice gives the same bytes.
    void cellWrite_data()
    {
        QTest::addColumn<QByteArray>("original");
        const QByteArray h = headerCells(7); // A1..G1
        struct Case {
            const char *name;
            QByteArray row0;
            bool emptyRow0 = false;
        };
        const QList<Case> cases = {
            {"no record, row ends at G", h},
            {"no record, J1 after the gap", h + number(0, 9, 99)},
            {"no record, row 1 empty", {}, true},
            {"BLANK", h + blank(0, 8)},
            {"MULBLANK middle", h + mulRun(0x00BE, 0, 7, 3)},
            {"MULBLANK end", headerCells(6) + mulRun(0x00BE, 0, 6, 3)},
            {"MULBLANK start", h + mulRun(0x00BE, 0, 8, 2)},
            {"RK", h + rk(0, 8, 25)},
            {"MULRK middle", h + mulRun(0x00BD, 0, 7, 4)},
            {"MULRK of two", h + mulRun(0x00BD, 0, 8, 2)},
            {"NUMBER", h + number(0, 8, 25, 4)},
            {"LABELSST", h + labelSst(0, 8, 2)},
            {"LABEL", h + record(0x0204, cellHead(0, 8, 0) + ustring(QStringLiteral("25%")))},
            {"BOOLERR", h + record(0x0205, cellHead(0, 8, 0) + QByteArray("\x01\x00", 2))},
            {"FORMULA number", h + formula(0, 8, QByteArray("\0\0\0\0\0\0\x39\x40", 8))},
            {"FORMULA text with STRING", h + formula(0, 8, QByteArray("\0\0\0\0\0\0\xFF\xFF", 8),
                                                     record(0x0207, ustring(QStringLiteral("cached"))))},
        };
        // Each of the 16 cases is built without and with row blocks, which makes 32 rows. Only the
        // second layout has DBCELL and INDEX positions that can go wrong.
        for (const Case &c : cases)
            for (bool blocks : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(QLatin1String(c.name),
                                                                    blocks ? QStringLiteral(", row blocks") : QString())))
                    << sheetWorkbook(c.row0, blocks, c.emptyRow0);
    }
    void cellWrite()
    {
        QFETCH(QByteArray, original);
        const xls::Workbook before = xls::readWorkbookData(original);
        // The input has to pass the position check first. Only then does a problem found after the
        // edit belong to the edit.
        QCOMPARE(offsetProblems(workbookStreamOf(original)), QSet<QString>());

        xls::WorkbookFile file(original);
        // The edits hold offsets into the stream as it is now, so they are worked out and applied
        // before anything else changes it.
        file.applyEdits(xls::numberCellEdits(file.stream(), 0, 0, 8, 27.5));
        const QByteArray written = file.toBytes();
        const xls::Workbook after = xls::readWorkbookData(written);
        const xls::Cell *i1 = after.sheets[0].find(0, 8);
        QVERIFY(i1);
        QCOMPARE(i1->type, xls::CellType::Number);
        QCOMPARE(i1->number, 27.5);
        // The number replaces the formula altogether and isn't merely a new cached result.
        QVERIFY(!i1->formula);
        QCOMPARE(cellDifferences(before, after, 0, 0, 8), QString());
        QCOMPARE(offsetProblems(file.stream()), QSet<QString>());

        // I1 is a plain number by now, whatever it was before. Writing the same value must then
        // find nothing to change, either in the stream or in the layout of the container.
        xls::WorkbookFile again(written);
        again.applyEdits(xls::numberCellEdits(again.stream(), 0, 0, 8, 27.5));
        QVERIFY(again.toBytes() == written);
    }

    // A cell inside an array formula that spans other cells cannot be changed alone.
    void arrayFormulaRefused()
    {
        // The range comes first: rows 0 to 1 as 16-bit values, then columns 8 to 8 as single
        // bytes. That is I1:I2, so I1 is only part of the array.
        QByteArray array;
        put16(array, 0);
        put16(array, 1);
        array.append(char(8)).append(char(8));
        array += QByteArray(6, '\0');
        put16(array, 3);
        array += QByteArray("\x1E\x07\x00", 3);
        // The tokens in the FORMULA record are an ordinary constant, so only the ARRAY record
        // behind it tells that the cell belongs to an array.
        const QByteArray wb = sheetWorkbook(headerCells(7) + formula(0, 8, QByteArray(8, '\0'), record(0x0221, array)), false);
        xls::WorkbookFile file(wb);
        try {
            xls::numberCellEdits(file.stream(), 0, 0, 8, 1);
            QFAIL("changed part of an array");
        } catch (const xls::Error &e) {
            QCOMPARE(e.kind(), Kind::Refused);
        }
    }

    // Edits from several sources in one pass: lengths change before and after positions that
    // others refer to (the row blocks of a second sheet), and misuse is refused.
    void editsInOnePass()
    {
        const QByteArray file = sheetWorkbook(headerCells(7), true);
        const QByteArray s = workbookStreamOf(file);
        const auto subs = xls::substreams(s);
        // One for the globals and one for the sheet, so subs[1] below is the sheet.
        QCOMPARE(int(subs.size()), 2);
        // Every NUMBER of column A replaced by a longer text, B kept.
        std::vector<xls::RecordEdit> edits;
        for (const auto &r : xls::recordsIn(s, subs[1].bof, subs[1].end)) {
            if (r.id != 0x0203)
                continue;
            const std::uint16_t row = qFromLittleEndian<std::uint16_t>(s.constData() + r.offset + 4);
            // The numbers of row 1 stand in its odd columns, and I1 in that row gets its own edit
            // further down. In the other rows the only NUMBER is in column A, which is why the new
            // record can use column 0 outright.
            if (row == 0)
                continue;
            // The length to replace includes the 4-byte header, as r.size is the body alone. For
            // row 40 an 18-byte NUMBER turns into a 21-byte LABEL: 4 of header, 6 of cell head, 3
            // of string head and 8 characters.
            edits.push_back({r.offset, 4 + r.size,
                             record(0x0204, cellHead(row, 0, 0) + ustring(QStringLiteral("minus %1").arg(row)))});
        }
        // Worked out from the same untouched stream as the edits above. All offsets of one pass
        // refer to the stream before any edit, so they can be put into one list.
        const auto cellEdits = xls::numberCellEdits(s, 0, 0, 8, 3);
        edits.insert(edits.end(), cellEdits.begin(), cellEdits.end());
        const QByteArray out = xls::applyRecordEdits(s, edits);
        QCOMPARE(offsetProblems(out), QSet<QString>());
        const xls::Workbook wb = xls::readWorkbookData(xlsFile(out));
        // Row 40 is in the second block. Reading it back shows that the records behind all the
        // length changes are still whole.
        QCOMPARE(wb.text(*wb.sheets[0].find(40, 0)), QStringLiteral("minus 40"));
        QCOMPARE(wb.sheets[0].find(0, 8)->number, 3.0);
        QCOMPARE(wb.sheets[0].find(40, 1)->type, xls::CellType::Text);

        // True only for std::invalid_argument. Another exception leaves the lambda and fails the
        // test, so a refusal for some other reason doesn't count.
        auto refused = [&](std::vector<xls::RecordEdit> e) {
            try {
                xls::applyRecordEdits(s, std::move(e));
                return false;
            } catch (const std::invalid_argument &) {
                return true;
            }
        };
        QVERIFY(refused({{subs[1].bof + 1, 0, {}}}));                          // not a record boundary
        QVERIFY(refused({{subs[1].bof, 4, {}}}));                              // ends inside a record
        QVERIFY(refused({{subs[1].bof, 0, QByteArray("\x03\x02\x10", 3)}}));   // not whole records
        QVERIFY(refused({{edits[0].offset, edits[0].length, {}}, {edits[0].offset, 4, {}}})); // overlap
    }

    // The container: a workbook stream that grows out of the mini stream, or into a file with
    // more FAT sectors than the header lists (a DIFAT chain), and other streams kept.
    void containerLayout()
    {
        const QByteArray small = sheetWorkbook(headerCells(7), false);
        const xls::CompoundFile cf{QByteArrayView(small)};
        QByteArray storage;
        // Entry 1 is the workbook, because compound() writes the root as entry 0 and the streams
        // after it in the order given.
        const QByteArray stream = cf.stream(1, storage).toByteArray();
        // Another stream beside it, under the cutoff: it goes to the mini stream.
        const QByteArray withSummary = compound({{QStringLiteral("Workbook"), stream},
                                                 {QStringLiteral("\x05SummaryInformation"), QByteArray(300, 'S')}});
        // The largest size is there for the DIFAT chain. 8 MiB are 16384 sectors, and with 128
        // entries per FAT sector that takes at least 128 FAT sectors, while the header has room
        // for 109.
        for (qsizetype size : {qsizetype(1000), qsizetype(5000), qsizetype(8 << 20)}) {
            const xls::CompoundFile c2{QByteArrayView(withSummary)};
            QByteArray grown = stream;
            // Four zero bytes read as a record with id 0 and an empty body. The count is kept a
            // multiple of 4, so the added part consists of whole records.
            grown.append(size - 4 > 0 ? QByteArray(size - size % 4, '\0') : QByteArray()); // zero records
            const QByteArray out = xls::rewriteCompound(c2, 1, grown);
            QCOMPARE(out.size() % 512, 0);
            const auto streams = streamsOf(out);
            QCOMPARE(streams.value(QStringLiteral("/Workbook")), grown);
            // compound() has padded the 300 bytes with zeros to 4096, so only the beginning is
            // compared.
            QVERIFY(streams.value(QStringLiteral("/\x05SummaryInformation")).startsWith(QByteArray(300, 'S')));
            QCOMPARE(xls::readWorkbookData(out).sheets[0].name, QStringLiteral("Prices"));
        }
        // A workbook stream small enough for the mini stream.
        const QByteArray tiny = xls::rewriteCompound(cf, 1, stream.left(stream.lastIndexOf(QByteArray("\x0A\x00\x00\x00", 4)) + 4));
        QCOMPARE(xls::readWorkbookData(tiny).sheets[0].name, QStringLiteral("Prices"));
        // 4096 is the cutoff in the header, and a stream below it belongs in the mini stream.
        // Without this check the case could pass without ever getting there.
        QVERIFY(xls::CompoundFile(QByteArrayView(tiny)).entries()[1].size < 4096);
    }

    // Every fixture and every readable corpus workbook: I1 of worksheet 1 written; our reader
    // and xlrd see every other cell as before, every other stream is byte-identical, the
    // stream positions hold, and writing the same value again gives the same bytes.
    void everyWorkbook()
    {
        QStringList files;
        for (const QString &f : QDir(QStringLiteral(PL_TEST_DATA_DIR)).entryList({QStringLiteral("*.xls")}, QDir::Files))
            files << dataFile(f);
        const QString corpus = QStringLiteral(PL_SHARED_DIR "/corpus/xls");
        QDirIterator it(corpus, {QStringLiteral("*.xls")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList corpusFiles;
        while (it.hasNext())
            corpusFiles << it.next();
        // The directory iterator promises no order. Sorting keeps the numbered copies and the
        // messages the same from run to run.
        corpusFiles.sort();
        files += corpusFiles;

        QTemporaryDir tmp;
        QStringList pairs;
        int written = 0;
        QStringList refused;
        for (const QString &path : files) {
            // Corpus files are named by their path below the corpus, since files in different
            // folders can share a name.
            const QString name = path.startsWith(corpus) ? QDir(corpus).relativeFilePath(path) : QFileInfo(path).fileName();
            const QByteArray original = fileBytes(path);
            xls::Workbook before;
            try {
                before = xls::readWorkbookData(original);
            } catch (const xls::Error &) {
                continue; // not readable: nothing to write to
            }
            const int sheet = firstWorksheet(before);
            if (sheet < 0 || before.biffVersion == xls::xlsx::PackageVersion) // packages: tests/workbookfile/xlsx
                continue;
            QByteArray out;
            try {
                xls::WorkbookFile file(original);
                file.applyEdits(xls::numberCellEdits(file.stream(), sheet, 0, 8, 12.5));
                out = file.toBytes();
                // Some writers leave extents that do not cover their cells: no new problem is allowed.
                const QSet<QString> added = offsetProblems(file.stream()) - offsetProblems(workbookStreamOf(original));
                QVERIFY2(added.isEmpty(), qPrintable(name + ": " + QStringList(added.values()).join(QLatin1String("; "))));
            } catch (const xls::Error &e) {
                // Refused, never half done: a damaged container, an encrypted workbook, an array
                // formula at I1, or a workbook older than Excel 97, which is read but never written.
                QVERIFY2(e.kind() == Kind::Damaged || e.kind() == Kind::Refused || e.kind() == Kind::Encrypted
                             || (e.kind() == Kind::OlderFormat && before.biffVersion < 80
                                 && e.message().contains(xls::biff::formatName(before.biffVersion))),
                         qPrintable(name + ": " + e.message()));
                refused << name + QStringLiteral(" (") + e.message() + QLatin1Char(')');
                continue;
            }
            // Counts completed writes only. Files that can't be read, packages and refused files
            // have left the loop turn before this.
            ++written;
            const xls::Workbook after = xls::readWorkbookData(out);
            const xls::Cell *i1 = after.sheets[std::size_t(sheet)].find(0, 8);
            QVERIFY2(i1 && i1->type == xls::CellType::Number && i1->number == 12.5, qPrintable(name));
            QVERIFY2(cellDifferences(before, after, sheet, 0, 8).isEmpty(),
                     qPrintable(name + ": " + cellDifferences(before, after, sheet, 0, 8)));

            auto a = streamsOf(original), b = streamsOf(out);
            // The same streams under the same paths. The loop below can then look each one up in
            // the new file without missing an added or lost stream.
            QCOMPARE(a.keys(), b.keys());
            int changed = 0;
            for (auto s = a.begin(); s != a.end(); ++s)
                changed += s.value() != b.value(s.key());
            // Exactly one stream may differ. Zero would mean that the value never reached the
            // file.
            QVERIFY2(changed == 1, qPrintable(name));

            xls::WorkbookFile again(out);
            again.applyEdits(xls::numberCellEdits(again.stream(), sheet, 0, 8, 12.5));
            QVERIFY2(again.toBytes() == out, qPrintable(name + ": a second write changed the bytes"));

            // Numbered rather than named after the original, so that equal file names from
            // different folders don't overwrite each other.
            const QString copy = tmp.filePath(QStringLiteral("%1.xls").arg(written));
            writeFile(copy, out);
            // Three entries per file, in the order the Python script reads them.
            pairs << path << copy << QString::number(sheet);
        }
        qInfo("%d workbooks written; refused: %s", written, qPrintable(refused.join(QLatin1String(", "))));
        // A lower bound, so the test can't pass with an empty folder or with nearly everything
        // refused.
        QVERIFY(written >= 11);

        // Asked last, so the checks with our own reader have run even where xlrd is absent.
        if (!haveXlrd())
            QSKIP("python3-xlrd is not installed: the second reader was not asked");
        const QString complaints = xlrdCompare(pairs, 12.5);
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    }

    // A margin write into an Excel 2.x-4.0 workbook says to save it in a newer format and
    // leaves the file and its folder as they were.
    void olderFormatsRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("format");
        // Both old files are bare record streams without a compound container. This BOF has id
        // 0x0009 and a 4-byte body with the version and the sheet type.
        QByteArray biff2;
        put16(biff2, 0x0009), put16(biff2, 4), put16(biff2, 2), put16(biff2, 0x10);
        QByteArray cell;
        // An integer cell at row 0, column 8: three attribute bytes stand where later formats have
        // the 16-bit format index, and the value 25 is a plain 16-bit number.
        put16(cell, 0), put16(cell, 8), cell.append(3, '\0'), put16(cell, 25);
        biff2 += record(0x0002, cell) + record(0x000A, {});
        QTest::newRow("Excel 2.x") << biff2 << QStringLiteral("Excel 2.x");
        QByteArray biff4;
        put16(biff4, 0x0409), put16(biff4, 6), put16(biff4, 0), put16(biff4, 0x10), put16(biff4, 0);
        QByteArray num;
        // Row, column, format and a double, with 25 at I1 again, so both files go through the same
        // checks.
        put16(num, 0), put16(num, 8), put16(num, 0), putF64(num, 25);
        biff4 += record(0x0203, num) + record(0x000A, {});
        QTest::newRow("Excel 4.0") << biff4 << QStringLiteral("Excel 4.0");
    }
    void olderFormatsRefused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.xls"));
        writeFile(path, file);
        const xls::Workbook wb = xls::readWorkbook(path);
        // Shows that the file can be read, so the refusal below is about writing and not about a
        // damaged file.
        QCOMPARE(wb.sheets[0].find(0, 8)->number, 25.0);
        try {
            xls::writeNumberCell(path, 0, 0, 8, 40);
            QFAIL("written");
        } catch (const xls::Error &e) {
            QCOMPARE(e.kind(), Kind::OlderFormat);
            QVERIFY2(e.message().contains(format) && e.message().contains(QLatin1String("Excel 97-2003"))
                         && e.message().contains(QLatin1String("Nothing was saved")),
                     qPrintable(e.message()));
        }
        QCOMPARE(fileBytes(path), file);
        // Hidden files are listed as well, so a leftover temporary file would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.xls")});
    }

    // Excel 5.0/95: the margin goes into I1 whatever held it, the formulas that read it (on its
    // sheet and through another sheet) get their new results in the same save, and nothing
    // else changes; our reader, xlrd and Gnumeric read the result.
    void biff5MarginWrite_data()
    {
        QTest::addColumn<bool>("marginHeld");
        QTest::newRow("I1 holds a number") << true;
        QTest::newRow("I1 is new") << false;
    }
    void biff5MarginWrite()
    {
        QFETCH(bool, marginHeld);
        auto cellHead5 = [](std::uint16_t row, std::uint16_t col) {
            QByteArray b;
            // Format 15 is the default cell format that the loop over the XF records below ends
            // with.
            put16(b, row), put16(b, col), put16(b, 15);
            return b;
        };
        // FORMULA: cell, 8-byte cached result, u16 flags, u32, u16 size, tokens.
        auto formula5 = [&](std::uint16_t row, std::uint16_t col, const QByteArray &result, const QByteArray &tokens) {
            QByteArray b = cellHead5(row, col) + result;
            put16(b, 0), put32(b, 0), put16(b, std::uint16_t(tokens.size()));
            return record(0x0006, b + tokens);
        };
        auto numberResult = [](double v) {
            QByteArray b;
            putF64(b, v);
            return b;
        };
        const QByteArray textResult("\0\0\0\0\0\0\xFF\xFF", 8);
        auto label5 = [&](std::uint16_t row, std::uint16_t col, const QByteArray &text) {
            QByteArray b = cellHead5(row, col);
            // Text here is a 16-bit length and single bytes, without the option byte that
            // ustring() adds for BIFF8.
            put16(b, std::uint16_t(text.size()));
            return record(0x0204, b + text);
        };
        auto string5 = [](const QByteArray &text) {
            QByteArray b;
            put16(b, std::uint16_t(text.size()));
            return record(0x0207, b + text);
        };
        // 0x44 is a cell reference with a 16-bit row and an 8-bit column. The top two bits of the
        // row mark row and column as relative: 0xC001 with column 0 is A2, while 0x0000 with
        // column 8 is $I$1.
        const QByteArray refA2("\x44\x01\xC0\x00", 4), refI1("\x44\x00\x00\x08", 4);
        // =A2*(1+$I$1/100)
        const QByteArray sell = refA2 + QByteArray("\x1E\x01\x00", 3) + refI1 + QByteArray("\x1E\x64\x00\x06\x03\x05", 6);
        // =IF($I$1>30,"high","low")
        const QByteArray band = refI1 + QByteArray("\x1E\x1E\x00\x0D\x17\x04high\x17\x03low\x42\x03\x01\x00", 19);
        // =Price!$I$1*2, a reference through the sheet list
        QByteArray other("\x5A\xFF\xFF", 3);
        other += QByteArray(8, '\0');
        // First sheet, last sheet and row, all 0. The column byte 8 opens the next piece, followed
        // by the constant 2 and the multiplication.
        put16(other, 0), put16(other, 0), put16(other, 0);
        other += QByteArray("\x08\x1E\x02\x00\x05", 5);

        // An empty I1 counts as 0 in the formulas. The cached results built below then agree with
        // the cells before the write: 100, "low" and 0, or 125, "low" and 50.
        const double margin = marginHeld ? 25 : 0;
        QByteArray dims;
        // Five 16-bit fields, 10 bytes in all. The end column is exclusive: 9 takes in I, while 3
        // stops after C, so the new cell has to widen the extent.
        put16(dims, 0), put16(dims, 2), put16(dims, 0), put16(dims, marginHeld ? 9 : 3), put16(dims, 0);
        QByteArray price = bof(0x0500, 0x0010) + record(0x0200, dims) + label5(0, 0, "Code");
        if (marginHeld)
            price += number(0, 8, 25, 15);
        // number() serves here too, as a NUMBER record has the same layout in both formats.
        price += number(1, 0, 100, 15) + formula5(1, 1, numberResult(100 * (1 + margin / 100)), sell)
                 + formula5(1, 2, textResult, band) + string5("low") + eof();
        const QByteArray sheet2 = bof(0x0500, 0x0010) + formula5(0, 3, numberResult(margin * 2), other) + eof();
        QByteArray globals = bof(0x0500, 0x0005);
        QByteArray cp;
        put16(cp, 1252);
        globals += record(0x0042, cp);
        for (int i = 0; i < 16; ++i) { // style XFs, then the default cell XF 15, all General
            QByteArray xf;
            put16(xf, 0), put16(xf, 0), put16(xf, i < 15 ? 0xFFF5 : 0x0001);
            globals += record(0x00E0, xf + QByteArray(10, '\0'));
        }
        QList<qsizetype> at;
        for (const QByteArray &name : {QByteArray("Price"), QByteArray("Other")}) {
            // Remembers where the position field of this sheet entry lies, just behind the 4-byte
            // record header. The field stays zero until the sizes are known.
            at << globals.size() + 4;
            // Position, two bytes for visibility and type, then a one-byte length and the name.
            // There is no option byte, unlike the entries that workbook() writes.
            globals += record(0x0085, QByteArray(4, '\0') + QByteArray("\0\0", 2) + char(name.size()) + name);
        }
        globals += eof();
        QByteArray book = globals + price + sheet2;
        // Filled in only after the EOF has been added to the globals, because the first sheet
        // starts right behind it and the second behind the first.
        set32(book, at[0], std::uint32_t(globals.size()));
        set32(book, at[1], std::uint32_t(globals.size() + price.size()));
        const QByteArray file = xlsFile(book, QStringLiteral("Book"));

        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("old.xls"));
        writeFile(path, file);
        const xls::Workbook before = xls::readWorkbook(path);
        QCOMPARE(before.biffVersion, 50);
        const xls::Recalculation r =
            xls::writeNumbersRecalculated(path, {{{0, 0, 8}, xls::formula::Value::number(40)}});
        QVERIFY(r.unsupported.empty());
        // The three formulas: B2 and C2 on the first sheet and D1 on the second. The written I1
        // itself isn't among them.
        QCOMPARE(int(r.changed.size()), 3);

        const QByteArray out = fileBytes(path);
        const xls::Workbook after = xls::readWorkbook(path);
        QCOMPARE(after.biffVersion, 50);
        const xls::Cell *i1 = after.sheets[0].find(0, 8);
        QVERIFY(i1 && i1->type == xls::CellType::Number && i1->number == 40 && !i1->formula);
        // 100 * (1 + 40 / 100) = 140. The value on the second sheet is 40 * 2 = 80.
        QCOMPARE(after.displayText(*after.sheets[0].find(1, 1)), QStringLiteral("140"));
        QCOMPARE(after.displayText(*after.sheets[0].find(1, 2)), QStringLiteral("high"));
        QCOMPARE(after.displayText(*after.sheets[1].find(0, 3)), QStringLiteral("80"));
        QCOMPARE(after.displayText(*after.sheets[0].find(0, 0)), QStringLiteral("Code"));
        QCOMPARE(after.sheets[0].find(1, 0)->number, 100.0);
        // A1, I1, A2, B2 and C2. The count is the same in both data rows, because I1 is replaced
        // in one and added in the other.
        QCOMPARE(after.sheets[0].cells.size(), std::size_t(5));
        auto a = streamsOf(file), b = streamsOf(out);
        QCOMPARE(a.keys(), b.keys());
        for (auto it = a.begin(); it != a.end(); ++it)
            QVERIFY2(it.key().endsWith(QLatin1String("Book")) || it.value() == b.value(it.key()), qPrintable(it.key()));
        // The extent covers the new cell.
        const QByteArray stream = b.value(b.keys().filter(QStringLiteral("Book")).value(0));
        // Looks for the DIMENSIONS header, id 0x0200 and size 10, starting behind the globals.
        // That start is valid as long as the write leaves the length of the globals alone.
        const qsizetype d = stream.indexOf(QByteArray("\x00\x02\x0A\x00", 4), globals.size());
        QVERIFY(d > 0);
        QCOMPARE(qFromLittleEndian<std::uint16_t>(stream.constData() + d + 10), std::uint16_t(9));

        if (haveXlrd()) {
            QProcess p;
            p.start(python(), {QStringLiteral("-c"), QStringLiteral(
                "import sys, xlrd\n"
                "b = xlrd.open_workbook(sys.argv[1])\n"
                "s, o = b.sheet_by_index(0), b.sheet_by_index(1)\n"
                "print(b.biff_version in (50, 70), s.cell_value(0, 8), s.cell_value(1, 1), s.cell_value(1, 2), o.cell_value(0, 3))\n"),
                path});
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("True 40.0 140.0 high 80.0"));
        }
        const QString ssconvert = QStandardPaths::findExecutable(QStringLiteral("ssconvert"));
        if (!ssconvert.isEmpty()) {
            const QString csv = tmp.filePath(QStringLiteral("out.csv"));
            QProcess p;
            p.start(ssconvert, {QStringLiteral("--export-type=Gnumeric_stf:stf_csv"), path, csv});
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            // The ninth field of the first line is I1.
            QCOMPARE(fileBytes(csv).split('\n').value(0).split(',').value(8).trimmed(), QByteArray("40"));
        }
        // Skips only after whichever reader is present has been asked, so one missing tool doesn't
        // hide a failure found by the other.
        if (!haveXlrd() || ssconvert.isEmpty())
            QSKIP("python3-xlrd or ssconvert is not installed: not every second reader was asked");
    }

    // Gnumeric's reader, when installed, opens the written fixtures and sees the new margin.
    void ssconvertReadsBack()
    {
        const QString ssconvert = QStandardPaths::findExecutable(QStringLiteral("ssconvert"));
        if (ssconvert.isEmpty())
            QSKIP("ssconvert (gnumeric) is not installed");
        QTemporaryDir tmp;
        for (const char *name : {"basic.xls", "basic-gnumeric.xls", "basic-libreoffice.xls", "formulas-libreoffice.xls"}) {
            const QString path = tmp.filePath(QLatin1String(name));
            // Works on a copy, so the shared fixture is never written to.
            QFile::copy(dataFile(QLatin1String(name)), path);
            xls::writeNumberCell(path, 0, 0, 8, 33.25);
            const QString csv = tmp.filePath(QStringLiteral("out.csv"));
            QProcess p;
            p.start(ssconvert, {QStringLiteral("--export-type=Gnumeric_stf:stf_csv"), path, csv});
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            QFile f(csv);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The first CSV line is row 1, and index 8 in it is column I.
            const QList<QByteArray> header = f.readLine().trimmed().split(',');
            QVERIFY2(header.size() >= 9 && header[8] == "33.25", name);
        }
    }

    // The save: permissions kept, and every refusal leaves the old file exactly as it was.
    void saveKeepsPermissions()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("PLRN.xls"));
        QFile::copy(dataFile(QStringLiteral("basic.xls")), path);
        // Read and write for the owner and read for the group. A new file would normally get other
        // rights, so a save that swaps in a new file without copying them would be noticed.
        const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path, perms));
        // Read back instead of compared with `perms`, because on Unix Qt also reports flags for
        // the current user.
        const auto before = QFile::permissions(path);
        xls::writeNumberCell(path, 0, 0, 8, 40);
        QCOMPARE(QFile::permissions(path), before);
        QCOMPARE(xls::readWorkbook(path).sheets[0].find(0, 8)->number, 40.0);
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("PLRN.xls")});
    }

    void saveRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("read-only file") << "read-only file" << int(Kind::ReadOnly) << "read-only";
        QTest::newRow("read-only folder") << "read-only folder" << int(Kind::ReadOnly) << "folder";
        QTest::newRow("changed since read") << "changed" << int(Kind::Changed) << "changed";
        QTest::newRow("vanished") << "vanished" << int(Kind::Changed) << "no longer there";
        QTest::newRow("replaced by another file") << "replaced" << int(Kind::Changed) << "changed";
    }
    void saveRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(int, kind);
        QFETCH(QString, words);
        QTemporaryDir tmp;
        // A folder of its own inside the temporary one, so that its permissions can be taken away
        // while the temporary folder stays as it is.
        const QString dir = tmp.filePath(QStringLiteral("lists"));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/PLRN.xls");
        QFile::copy(dataFile(QStringLiteral("basic.xls")), path);
        // QFile::copy takes the permissions along, so a copy of a write-protected fixture would be
        // read-only. Every case but the first needs a file that can be written.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        // Taken before the situation is set up, as a program would do on reading the file. The
        // save below is given this id to compare with.
        const auto id = xls::headcache::fileId(path);
        QByteArray expected = fileBytes(path);
        // A mark set later than the id was taken changes the status time too.
        QTest::qWait(20);
        if (situation == QLatin1String("read-only file")) {
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        } else if (situation == QLatin1String("read-only folder")) {
            // Reading and entering are still allowed, but no file can be created or renamed in the
            // folder, although the workbook itself stays writable.
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (situation == QLatin1String("changed")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray(512, '\0'));
            f.close();
            // The file as the other program left it is what has to survive, so the expected bytes
            // are read again.
            expected = fileBytes(path);
        } else if (situation == QLatin1String("vanished")) {
            QVERIFY(QFile::remove(path));
        } else if (situation == QLatin1String("replaced")) {
            QFile::remove(path);
            // A different workbook under the same path: the path still exists, but the id belongs
            // to the old file.
            QFile::copy(dataFile(QStringLiteral("deep.xls")), path);
            expected = fileBytes(path);
        }
        try {
            xls::writeNumberCell(path, 0, 0, 8, 40, id);
            QFAIL("saved");
        } catch (const xls::Error &e) {
            QCOMPARE(int(e.kind()), kind);
            QVERIFY2(e.message().contains(words), qPrintable(e.message()));
        }
        // Write permission has to come back, otherwise the temporary folder couldn't be removed at
        // the end.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (situation != QLatin1String("vanished"))
            QCOMPARE(fileBytes(path), expected);
        // For the vanished file the folder has to stay empty: the save must not create the file
        // anew.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), situation == QLatin1String("vanished") ? 0 : 1);
    }

    // A failure at every write of a save (a full disk, an I/O error) leaves the old file whole
    // and no temporary file behind.
    void failureAtEveryWrite()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("PLRN.xls"));
        QFile::copy(dataFile(QStringLiteral("deep.xls")), path);
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        const QByteArray old = fileBytes(path);
        int calls = 0;
        // A first save only counts. Calls are numbered from 0, so the highest number plus one is
        // how many there are.
        xls::testing::setSaveHook({[&](int call) { calls = std::max(calls, call + 1); }, 4096});
        const QString copy = tmp.filePath(QStringLiteral("probe.xls"));
        // The count is taken on a copy with the same content, and the real file stays in its old
        // state for the loop.
        QFile::copy(path, copy);
        xls::writeNumberCell(copy, 0, 0, 8, 1);
        // Guards the loop below, which would prove little with only a few points of failure.
        QVERIFY(calls > 10);
        for (int failAt = 0; failAt < calls; ++failAt) {
            // Each round fails at one call and lets the earlier ones through, so every stage of
            // the save is broken off once.
            xls::testing::setSaveHook({[failAt](int call) {
                                           if (call == failAt)
                                               throw xls::Error(Kind::Io, QStringLiteral("No space left on device"));
                                       },
                                       4096});
            try {
                xls::writeNumberCell(path, 0, 0, 8, 1);
                QFAIL("saved despite the failure");
            } catch (const xls::Error &e) {
                QCOMPARE(e.kind(), Kind::Io);
            }
            QVERIFY2(fileBytes(path) == old, qPrintable(QStringLiteral("failure at write %1").arg(failAt)));
            // The workbook and probe.xls, so any third file is a leftover of the failed save.
            QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        }
        // The hook stays in force for the whole process, so it is taken out before the next test
        // saves something.
        xls::testing::setSaveHook({});
    }

    // The process killed at every point of a save: the file is always the old or the new one.
    void killedAtEveryPoint()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("PLRN.xls"));
        QFile::copy(dataFile(QStringLiteral("deep.xls")), path);
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        const QByteArray old = fileBytes(path);
        const QString probe = tmp.filePath(QStringLiteral("probe.xls"));
        QFile::copy(path, probe);
        int calls = 0;
        xls::testing::setSaveHook({[&](int call) { calls = std::max(calls, call + 1); }, 4096});
        xls::writeNumberCell(probe, 0, 0, 8, 2);
        // What a completed save leaves. It serves as the reference because the same input and
        // value are expected to give the same bytes each time.
        const QByteArray fresh = fileBytes(probe);
        int sawOld = 0, sawNew = 0;
        // Runs one round past the last call. No kill happens in that round, so the save goes
        // through to the end.
        for (int killAt = 0; killAt <= calls; ++killAt) {
            QFile::remove(path);
            // A round may have left the new file in place, so each starts again from the old one.
            writeFile(path, old);
            const pid_t pid = fork();
            // The child must end by signal or through _exit. Returning would run the rest of the
            // tests a second time and let its copy of QTemporaryDir delete the folder the parent
            // is still using.
            if (pid == 0) {
                xls::testing::setSaveHook({[killAt](int call) {
                                               if (call == killAt)
                                                   ::kill(::getpid(), SIGKILL);
                                           },
                                           4096});
                try {
                    xls::writeNumberCell(path, 0, 0, 8, 2);
                } catch (...) {
                    ::_exit(3);
                }
                ::_exit(0);
            }
            int status = 0;
            // The file may be read only once the child is gone. How the child ended isn't checked:
            // the content of the file decides.
            QCOMPARE(waitpid(pid, &status, 0), pid);
            const QByteArray now = fileBytes(path);
            QVERIFY2(now == old || now == fresh, qPrintable(QStringLiteral("damaged after a kill at %1").arg(killAt)));
            (now == old ? sawOld : sawNew)++;
        }
        xls::testing::setSaveHook({});
        // Both outcomes have to occur. If only one did, the kills would all have fallen on the
        // same side of the moment at which the new file takes over.
        QVERIFY(sawOld > 0 && sawNew > 0);
    }

    // A real full disk (the process's file size limit stands in): a clear error, old file kept.
    void diskFull()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("PLRN.xls"));
        QFile::copy(dataFile(QStringLiteral("deep.xls")), path);
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        const QByteArray old = fileBytes(path);
        int pipefd[2];
        // Brings the child's message back. The file size limit set below applies to files and not
        // to pipes, so the message gets through even when the save can't write.
        QCOMPARE(pipe(pipefd), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(pipefd[0]);
            // Going over the limit normally ends the process with this signal. Once it is ignored,
            // the write call returns an error instead, as it does on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            // 20000 bytes for both the soft and the hard limit. The saved workbook has to be
            // larger than this for the limit to be reached.
            rlimit lim{20000, 20000};
            setrlimit(RLIMIT_FSIZE, &lim);
            QByteArray msg;
            try {
                xls::writeNumberCell(path, 0, 0, 8, 5);
                // A save that succeeds sends a text without the expected words, so the check in
                // the parent fails and prints it.
                msg = "saved";
            } catch (const xls::Error &e) {
                msg = e.message().toUtf8();
            }
            (void)!::write(pipefd[1], msg.constData(), size_t(msg.size()));
            ::_exit(0);
        }
        ::close(pipefd[1]);
        QByteArray msg;
        char buf[512];
        // Ends when read returns 0, which needs every write end closed. The parent has just closed
        // its own, and the child's goes when it exits.
        for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
            msg.append(buf, n);
        ::close(pipefd[0]);
        waitpid(pid, nullptr, 0);
        QVERIFY2(msg.contains("could not be saved") && msg.contains("left as it was"), msg.constData());
        QCOMPARE(fileBytes(path), old);
        // Only the workbook is left, so the partly written file has been removed.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void officeLocks_data()
    {
        QTest::addColumn<QString>("lockName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("user");
        QTest::newRow("LibreOffice") << ".~lock.PLRN.xls#"
                                     << QByteArray("Jane Citizen,jane,desk7,16.12.2026 09:12,file:///home/jane/.config;")
                                     << "Jane Citizen";
        // With the first field empty, the user is taken from the second, the login name.
        QTest::newRow("LibreOffice, login only") << ".~lock.PLRN.xls#" << QByteArray(",jane,desk7,16.12.2026 09:12,x;")
                                                 << "jane";
        // The name is stored twice. A length byte and the name padded to 53 bytes take the first
        // 54, then a 16-bit length of 4 follows, and the UTF-16 characters start at byte 56.
        QByteArray ms(1, char(4));
        ms += QByteArray("Ravi").leftJustified(53, ' ');
        put16(ms, 4);
        for (char c : QByteArray("Ravi"))
            put16(ms, std::uint16_t(c));
        ms += QByteArray(110, '\0');
        QTest::newRow("Microsoft Office") << "~$PLRN.xls" << ms << "Ravi";
        // An empty lock file still counts as a lock, only without a user name.
        QTest::newRow("unreadable content") << "~$PLRN.xls" << QByteArray() << "";
    }
    void officeLocks()
    {
        QFETCH(QString, lockName);
        QFETCH(QByteArray, content);
        QFETCH(QString, user);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("PLRN.xls"));
        QFile::copy(dataFile(QStringLiteral("basic.xls")), path);
        QVERIFY(!xls::findOfficeLock(path));
        // A lock for another workbook in the same folder must not be taken for a lock on this one.
        writeFile(tmp.filePath(QStringLiteral(".~lock.OTHER.xls#")), "x,y;");
        QVERIFY(!xls::findOfficeLock(path));
        writeFile(tmp.filePath(lockName), content);
        const auto lock = xls::findOfficeLock(path);
        QVERIFY(lock);
        QCOMPARE(lock->user, user);
        // Checks which file was found, as the user name alone is empty in the last data row.
        QCOMPARE(QFileInfo(lock->lockFile).fileName(), lockName);
    }
};

// Runs the tests with a core application and without a display, which is enough for the processes
// and the timed wait used here.
QTEST_GUILESS_MAIN(TestXlsWrite)
#include "tst_xlswrite.moc"
