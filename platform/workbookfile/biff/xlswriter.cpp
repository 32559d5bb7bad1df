#include "xlswriter.h"

#include "biffold.h"

#include "biffreader.h"
#include "biffrecords.h"
#include "largememory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace xls {

namespace {

namespace rec = biff::rec;

// Records that hold stream positions, and the rest the writer must know.
enum : std::uint16_t {
    IndexId = 0x020B,
    DbCellId = 0x00D7,
    ExtSstId = 0x00FF,
    RowId = 0x0208,
    Window2Id = 0x023E,
};
constexpr qsizetype MaxRecordBody = 8224;

inline std::uint16_t u16(const char *p) { return qFromLittleEndian<std::uint16_t>(p); }
inline std::uint32_t u32(const char *p) { return qFromLittleEndian<std::uint32_t>(p); }
inline void set16(char *p, std::uint16_t v) { qToLittleEndian(v, p); }
inline void set32(char *p, std::uint32_t v) { qToLittleEndian(v, p); }
inline void put16(QByteArray &b, std::uint16_t v)
{
    char c[2];
    set16(c, v);
    b.append(c, 2);
}
inline void put32(QByteArray &b, std::uint32_t v)
{
    char c[4];
    set32(c, v);
    b.append(c, 4);
}

// A buffer for a whole file or stream. Page faults cost more than the copying on a big list;
// huge pages and one call to fill in the rest cut them to a few.
QByteArray largeBuffer(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    if (n >= qsizetype(HugePage)) {
        adviseHugePages(b.data(), std::size_t(n));
        populate(b.data(), std::size_t(n), true);
    }
    return b;
}

[[noreturn]] void damaged(const QString &why)
{
    throw Error(Error::Kind::Damaged, QStringLiteral("The workbook is damaged (%1)").arg(why));
}

[[noreturn]] void badEdit(const char *why)
{
    throw std::invalid_argument(std::string("record edit: ") + why);
}

bool isCellRecord(std::uint16_t id)
{
    switch (id) {
    case rec::Blank: case rec::Number: case rec::Label: case rec::BoolErr: case rec::Rk: case rec::MulRk:
    case rec::MulBlank: case rec::RString: case rec::LabelSst: case rec::Formula: case rec::Formula3:
    case rec::Formula4:
        return true;
    default:
        return false;
    }
}

bool isFormula(std::uint16_t id) { return id == rec::Formula || id == rec::Formula3 || id == rec::Formula4; }

// Records that belong to the cell record before them.
bool isCellAttachment(std::uint16_t id)
{
    return id == rec::String || id == rec::ShrFmla || id == rec::Array || id == rec::Table || id == rec::Continue;
}

// Walks whole records; a partial record at the end (some writers pad the stream) ends the
// walk at `tail`.
std::vector<StreamRecord> walk(QByteArrayView s, qint64 from, qint64 to, qint64 *tail = nullptr)
{
    std::vector<StreamRecord> out;
    qint64 pos = from;
    while (pos + 4 <= to) {
        StreamRecord r;
        r.offset = pos;
        r.id = u16(s.data() + pos);
        r.size = u16(s.data() + pos + 2);
        if (r.end() > to)
            break;
        out.push_back(r);
        pos = r.end();
    }
    if (tail)
        *tail = pos;
    return out;
}

// Cells a cell record covers: its row and first and last column.
struct CellSpan {
    std::uint16_t row = 0, first = 0, last = 0;
};
std::optional<CellSpan> spanOf(QByteArrayView s, const StreamRecord &r)
{
    if (!isCellRecord(r.id) || r.size < 6)
        return std::nullopt;
    const char *d = s.data() + r.offset + 4;
    CellSpan c;
    c.row = u16(d);
    c.first = c.last = u16(d + 2);
    if (r.id == rec::MulRk)
        c.last = std::uint16_t(c.first + std::max(1, (r.size - 6) / 6) - 1);
    else if (r.id == rec::MulBlank)
        c.last = std::uint16_t(c.first + std::max(1, (r.size - 6) / 2) - 1);
    return c;
}

QByteArray record(std::uint16_t id, const QByteArray &body)
{
    QByteArray r;
    put16(r, id);
    put16(r, std::uint16_t(body.size()));
    return r + body;
}

QByteArray numberRecord(std::uint16_t row, std::uint16_t col, std::uint16_t xf, double value)
{
    QByteArray b;
    put16(b, row);
    put16(b, col);
    put16(b, xf);
    char v[8];
    std::memcpy(v, &value, 8);
    b.append(v, 8);
    return record(rec::Number, b);
}

// Part of a MULRK or MULBLANK run, columns [from, to]: one RK or BLANK for a single cell.
QByteArray runPart(QByteArrayView s, const StreamRecord &r, std::uint16_t row, std::uint16_t first, int from, int to)
{
    if (from > to)
        return {};
    const char *d = s.data() + r.offset + 4;
    const int width = r.id == rec::MulRk ? 6 : 2;
    QByteArray b;
    put16(b, row);
    put16(b, std::uint16_t(from));
    b.append(d + 4 + (from - first) * width, (to - from + 1) * width);
    if (from == to)
        return record(r.id == rec::MulRk ? rec::Rk : rec::Blank, b);
    put16(b, std::uint16_t(to));
    return record(r.id, b);
}

std::uint32_t bofVersionAt(QByteArrayView s, qint64 at)
{
    if (at < 0 || at + 8 > s.size() || u16(s.data() + at) != rec::Bof8)
        return 0;
    return u16(s.data() + at + 4);
}

// Just past the EOF that closes the substream starting at bof (embedded ones skipped).
qint64 substreamEnd(QByteArrayView s, qint64 bof)
{
    int depth = 0;
    qint64 pos = bof;
    while (pos + 4 <= s.size()) {
        const std::uint16_t id = u16(s.data() + pos);
        const qint64 end = pos + 4 + u16(s.data() + pos + 2);
        if (end > s.size())
            break;
        if (id == rec::Bof8 || id == rec::Bof4 || id == rec::Bof3 || id == rec::Bof2)
            ++depth;
        else if (id == rec::Eof && --depth == 0)
            return end;
        pos = end;
    }
    damaged(QStringLiteral("a part of the workbook stream has no end"));
}

// Offsets fixed in one pass: where each old position lands in the new stream.
class PositionMap {
public:
    explicit PositionMap(const std::vector<RecordEdit> &edits) : m_edits(edits)
    {
        m_delta.reserve(edits.size() + 1);
        m_newStart.reserve(edits.size());
        qint64 d = 0;
        m_delta.push_back(0);
        for (const RecordEdit &e : edits) {
            m_newStart.push_back(e.offset + d);
            d += e.bytes.size() - e.length;
            m_delta.push_back(d);
        }
    }
    // An insertion at x goes before the record that stood at x; a position inside a
    // replaced range lands where its replacement starts.
    qint64 map(qint64 x) const
    {
        const std::size_t k = std::size_t(
            std::upper_bound(m_edits.begin(), m_edits.end(), x,
                             [](qint64 v, const RecordEdit &e) { return v < e.offset + e.length; })
            - m_edits.begin());
        if (k < m_edits.size() && m_edits[k].offset <= x && m_edits[k].length > 0)
            return m_newStart[k];
        return x + m_delta[k];
    }
    // The edit whose replaced range holds x, if any.
    const RecordEdit *covering(qint64 x, qint64 *newStart = nullptr) const
    {
        const auto it = std::upper_bound(m_edits.begin(), m_edits.end(), x,
                                         [](qint64 v, const RecordEdit &e) { return v < e.offset + e.length; });
        if (it == m_edits.end() || it->offset > x || it->length == 0)
            return nullptr;
        if (newStart)
            *newStart = m_newStart[std::size_t(it - m_edits.begin())];
        return &*it;
    }
    // Some edit starts in [from, to).
    bool touches(qint64 from, qint64 to) const
    {
        const auto it = std::lower_bound(m_edits.begin(), m_edits.end(), from,
                                         [](const RecordEdit &e, qint64 v) { return e.offset < v; });
        return it != m_edits.end() && it->offset < to;
    }

private:
    const std::vector<RecordEdit> &m_edits;
    std::vector<qint64> m_delta;     // sum of size changes of edits [0, i)
    std::vector<qint64> m_newStart;
};

std::uint32_t mapped32(const PositionMap &map, std::uint32_t old)
{
    const qint64 v = map.map(old);
    if (v < 0 || v > 0xFFFFFFFFll)
        damaged(QStringLiteral("the workbook stream grew too large"));
    return std::uint32_t(v);
}

// A DBCELL of a row block that an edit falls in, worked out again: the first ROW record and
// the first cell of each row where they now lie.
void fixDbCell(QByteArrayView old, QByteArray &out, const PositionMap &map, const StreamRecord &db, qint64 newDb)
{
    const char *d = old.data() + db.offset + 4;
    const std::uint32_t rtrw = u32(d);
    char *nd = out.data() + newDb + 4;
    if (rtrw == 0 || rtrw > db.offset)
        return; // no rows with cells, or nothing we can follow
    const qint64 firstRow = db.offset - rtrw;
    const qint64 newFirstRow = map.map(firstRow);
    set32(nd, std::uint32_t(newDb - newFirstRow));
    const int n = (db.size - 4) / 2;
    if (n == 0 || !map.touches(firstRow, db.offset))
        return; // positions inside the block are relative: unchanged
    const std::vector<StreamRecord> all = walk(old, firstRow, db.offset);
    auto at = [&](qint64 pos) -> const StreamRecord * {
        const auto it = std::lower_bound(all.begin(), all.end(), pos,
                                         [](const StreamRecord &r, qint64 v) { return r.offset < v; });
        return it != all.end() && it->offset == pos ? &*it : nullptr;
    };
    const StreamRecord *rowRec = at(firstRow);
    if (!rowRec || rowRec->id != RowId)
        return;
    const qint64 newRowEnd = newFirstRow + 4 + rowRec->size;
    // First cell of each row in the new block.
    std::vector<std::pair<std::uint16_t, qint64>> firstCell;
    for (const StreamRecord &r : walk(QByteArrayView(out), newFirstRow, newDb)) {
        if (auto span = spanOf(QByteArrayView(out), r))
            if (std::none_of(firstCell.begin(), firstCell.end(), [&](const auto &p) { return p.first == span->row; }))
                firstCell.emplace_back(span->row, r.offset);
    }
    qint64 oldTarget = firstRow + 4 + rowRec->size;
    qint64 prevNew = newRowEnd;
    for (int i = 0; i < n; ++i) {
        oldTarget += u16(d + 4 + 2 * i);
        qint64 newTarget = map.map(oldTarget);
        if (const StreamRecord *c = at(oldTarget))
            if (auto span = spanOf(old, *c))
                for (const auto &p : firstCell)
                    if (p.first == span->row)
                        newTarget = p.second;
        const qint64 rel = newTarget - prevNew;
        if (rel < 0 || rel > 0xFFFF)
            damaged(QStringLiteral("a row block cannot hold the change"));
        set16(nd + 4 + 2 * i, std::uint16_t(rel));
        prevNew = newTarget;
    }
}

} // namespace

std::vector<StreamRecord> recordsIn(QByteArrayView stream, qint64 from, qint64 to)
{
    return walk(stream, from, std::min<qint64>(to, stream.size()));
}

std::vector<Substream> substreams(QByteArrayView s)
{
    std::vector<Substream> out;
    if (bofVersionAt(s, 0) != 0x0600 && bofVersionAt(s, 0) != 0x0500)
        damaged(QStringLiteral("the workbook stream does not start with a BOF record"));
    Substream globals{0, substreamEnd(s, 0), -1};
    out.push_back(globals);
    std::vector<qint64> offsets;
    for (const StreamRecord &r : walk(s, 0, globals.end)) {
        if (r.id == rec::FilePass)
            // Cells after FILEPASS are enciphered: a plain write would damage them.
            throw Error(Error::Kind::Encrypted,
                        QStringLiteral("The workbook is password-protected (encrypted), so nothing can be written into it; it was left unchanged"));
        if (r.id == rec::BoundSheet && r.size >= 4)
            offsets.push_back(u32(s.data() + r.offset + 4));
    }
    // Some writers get the sheet offsets wrong; the substreams in stream order stand in then,
    // as they do for the reader.
    const bool good = std::all_of(offsets.begin(), offsets.end(), [&](qint64 o) { return bofVersionAt(s, o) != 0; });
    std::vector<qint64> inOrder;
    if (!good) {
        qint64 pos = globals.end;
        while (bofVersionAt(s, pos) != 0) {
            inOrder.push_back(pos);
            pos = substreamEnd(s, pos);
        }
        if (inOrder.size() != offsets.size())
            damaged(QStringLiteral("a sheet does not start where the workbook says"));
    }
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const qint64 bof = good ? offsets[i] : inOrder[i];
        out.push_back({bof, substreamEnd(s, bof), int(i)});
    }
    // Edits are applied along the records as they follow one another from the start of the
    // stream: a sheet that does not lie on that chain (a record before it runs past the end
    // of the stream, or over its start) cannot be changed.
    std::vector<qint64> starts;
    for (std::size_t i = 1; i < out.size(); ++i)
        starts.push_back(out[i].bof);
    std::sort(starts.begin(), starts.end());
    std::size_t k = 0;
    for (qint64 pos = 0; k < starts.size() && pos + 4 <= s.size();) {
        if (starts[k] < pos)
            break;
        if (starts[k] == pos) {
            ++k;
            continue;
        }
        pos += 4 + u16(s.data() + pos + 2);
    }
    if (k < starts.size())
        damaged(QStringLiteral("a sheet does not follow on from the records before it"));
    return out;
}

QByteArray applyRecordEdits(QByteArrayView old, std::vector<RecordEdit> edits)
{
    std::stable_sort(edits.begin(), edits.end(), [](const RecordEdit &a, const RecordEdit &b) {
        // An insertion goes before a replacement that starts at the same place.
        if (a.offset != b.offset)
            return a.offset < b.offset;
        return a.length == 0 && b.length > 0;
    });
    // One walk over the old records: every edit must start and end where a record does, and
    // the records that hold stream positions are noted on the way.
    std::vector<qint64> bounds;
    bounds.reserve(edits.size() * 2);
    for (const RecordEdit &e : edits) {
        if (e.offset < 0 || e.length < 0)
            badEdit("outside the records of the stream");
        bounds.push_back(e.offset);
        bounds.push_back(e.offset + e.length);
    }
    std::sort(bounds.begin(), bounds.end());
    std::vector<StreamRecord> special;
    std::size_t bi = 0;
    qint64 tail = 0;
    while (tail + 4 <= old.size()) {
        StreamRecord r;
        r.offset = tail;
        r.id = u16(old.data() + tail);
        r.size = u16(old.data() + tail + 2);
        if (r.end() > old.size())
            break;
        for (; bi < bounds.size() && bounds[bi] <= tail; ++bi)
            if (bounds[bi] < tail)
                badEdit("does not start and end on record boundaries");
        if (r.id == rec::BoundSheet || r.id == IndexId || r.id == DbCellId || r.id == ExtSstId)
            special.push_back(r);
        tail = r.end();
    }
    for (; bi < bounds.size(); ++bi)
        if (bounds[bi] != tail)
            badEdit(bounds[bi] > tail ? "outside the records of the stream" : "does not start and end on record boundaries");
    qint64 grown = old.size();
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const RecordEdit &e = edits[i];
        if (i > 0 && edits[i - 1].offset + edits[i - 1].length > e.offset)
            badEdit("edits overlap");
        qint64 end = 0;
        walk(QByteArrayView(e.bytes), 0, e.bytes.size(), &end);
        if (end != e.bytes.size())
            badEdit("the new bytes are not whole records");
        grown += e.bytes.size() - e.length;
    }
    if (grown > 0x7FFFFFFF)
        damaged(QStringLiteral("the workbook stream grew too large"));

    QByteArray out = largeBuffer(qsizetype(grown));
    char *w = out.data();
    qint64 pos = 0;
    for (const RecordEdit &e : edits) {
        std::memcpy(w, old.data() + pos, std::size_t(e.offset - pos));
        w += e.offset - pos;
        std::memcpy(w, e.bytes.constData(), std::size_t(e.bytes.size()));
        w += e.bytes.size();
        pos = e.offset + e.length;
    }
    std::memcpy(w, old.data() + pos, std::size_t(old.size() - pos));

    // Records that hold stream positions: those left as they were, and those an edit replaced
    // one for one (same size and kind), whose fields still name old positions.
    const PositionMap map(edits);
    // A position past the stream is some writer's junk, kept as it is.
    auto fix = [&](std::uint32_t v) { return qint64(v) > old.size() ? v : mapped32(map, v); };
    for (const StreamRecord &r : special) {
        qint64 at = 0;
        if (const RecordEdit *e = map.covering(r.offset, &at)) {
            const bool oneForOne = e->offset == r.offset && e->length == 4 + r.size && e->bytes.size() == e->length
                                   && u16(e->bytes.constData()) == r.id;
            if (!oneForOne)
                continue;
        } else {
            at = map.map(r.offset);
        }
        char *d = out.data() + at + 4;
        switch (r.id) {
        case rec::BoundSheet:
            // BOUNDSHEET: u32 position of the sheet's BOF.
            if (r.size >= 4)
                set32(d, fix(u32(d)));
            break;
        case IndexId:
            // INDEX: u32 reserved, u32 first row, u32 last row + 1, u32 DEFCOLWIDTH position,
            // u32 position of each DBCELL.
            for (int off = 12; off + 4 <= r.size; off += 4)
                if (u32(d + off) != 0)
                    set32(d + off, fix(u32(d + off)));
            break;
        case ExtSstId:
            // EXTSST: u16 strings per bucket, then per bucket u32 position of its first
            // string, u16 offset inside its record, u16 reserved.
            for (int off = 2; off + 8 <= r.size; off += 8)
                set32(d + off, fix(u32(d + off)));
            break;
        case DbCellId:
            if (r.size >= 4)
                fixDbCell(old, out, map, r, at);
            break;
        default:
            break;
        }
    }
    return out;
}

std::vector<RecordEdit> numberCellEdits(QByteArrayView s, int sheet, std::uint16_t row, std::uint16_t col,
                                        double value)
{
    const std::vector<Substream> subs = substreams(s);
    // Excel 5.0/95 keeps the sheet's extent in 16-bit fields: DIMENSIONS u16 first row, u16
    // last row + 1, u16 first col, u16 last col + 1; INDEX u32, u16 first row, u16 last row + 1.
    const bool biff5 = bofVersionAt(s, 0) == 0x0500;
    const auto sub = std::find_if(subs.begin(), subs.end(), [&](const Substream &x) { return x.sheet == sheet; });
    if (sheet < 0 || sub == subs.end())
        throw std::invalid_argument("numberCellEdits: no such sheet");

    // A new cell takes the default cell format: XF 15 in workbooks with the standard style
    // XFs, else the first cell XF in the General number format, so a number never turns
    // into a date.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> xfs; // number format, type and protection
    for (const StreamRecord &r : walk(s, subs[0].bof, subs[0].end))
        if (r.id == rec::Xf && r.size >= 6)
            xfs.emplace_back(u16(s.data() + r.offset + 6), u16(s.data() + r.offset + 8));
    auto plainCellXf = [&](std::size_t i) { return i < xfs.size() && xfs[i].first == 0 && !(xfs[i].second & 0x0004); };
    std::uint16_t xf = 0;
    if (plainCellXf(15)) {
        xf = 15;
    } else {
        for (std::size_t i = 0; i < xfs.size(); ++i)
            if (plainCellXf(i)) {
                xf = std::uint16_t(i);
                break;
            }
    }

    // One pass over the sheet's records, none of them kept but the few the edit needs.
    std::optional<StreamRecord> holder, dims, index, rowRec;
    qint64 insertAt = -1, afterCells = -1, afterRows = -1, afterDims = -1, beforeWindow = -1;
    bool inCellGroup = false;
    int depth = 0;
    for (qint64 pos = sub->bof; pos + 4 <= sub->end;) {
        StreamRecord r;
        r.offset = pos;
        r.id = u16(s.data() + pos);
        r.size = u16(s.data() + pos + 2);
        if (r.end() > sub->end)
            break;
        pos = r.end();
        if (r.id == rec::Bof8 || r.id == rec::Bof4 || r.id == rec::Bof3 || r.id == rec::Bof2) {
            ++depth;
            continue;
        }
        if (r.id == rec::Eof) {
            --depth;
            if (depth == 0 && beforeWindow < 0)
                beforeWindow = r.offset;
            continue;
        }
        if (depth != 1)
            continue;
        const char *d = s.data() + r.offset + 4;
        const std::optional<CellSpan> span = spanOf(s, r);
        if (span) {
            inCellGroup = true;
            afterCells = r.end();
            if (span->row == row && span->first <= col && col <= span->last)
                holder = r; // a later record for the same cell wins, as it does on reading
            else if (insertAt < 0 && (span->row > row || (span->row == row && span->first > col)))
                insertAt = r.offset;
            continue;
        }
        if (inCellGroup && isCellAttachment(r.id)) {
            afterCells = r.end();
            continue;
        }
        inCellGroup = false;
        if (r.id == rec::Dimensions && r.size >= (biff5 ? 8 : 12)) {
            dims = r;
            afterDims = r.end();
        } else if (r.id == IndexId && r.size >= (biff5 ? 12 : 16)) {
            index = r;
        } else if (r.id == RowId && r.size >= 6) {
            afterRows = r.end();
            if (u16(d) == row)
                rowRec = r;
        } else if (r.id == Window2Id && beforeWindow < 0) {
            beforeWindow = r.offset;
        }
    }
    // The records that follow the holder and belong to it.
    std::vector<StreamRecord> attached;
    for (qint64 pos = holder ? holder->end() : sub->end; pos + 4 <= sub->end;) {
        StreamRecord a;
        a.offset = pos;
        a.id = u16(s.data() + pos);
        a.size = u16(s.data() + pos + 2);
        if (a.end() > sub->end || !isCellAttachment(a.id))
            break;
        attached.push_back(a);
        pos = a.end();
    }

    std::vector<RecordEdit> edits;
    if (holder) {
        const StreamRecord &r = *holder;
        const char *d = s.data() + r.offset + 4;
        qint64 end = r.end();
        QByteArray bytes;
        if (r.id == rec::MulRk || r.id == rec::MulBlank) {
            const auto span = *spanOf(s, r);
            const int width = r.id == rec::MulRk ? 6 : 2;
            xf = u16(d + 4 + (col - span.first) * width);
            bytes = runPart(s, r, row, span.first, span.first, col - 1) + numberRecord(row, col, xf, value)
                    + runPart(s, r, row, span.first, col + 1, span.last);
        } else {
            xf = u16(d + 4);
            bytes = numberRecord(row, col, xf, value);
            // A formula takes its cached text (STRING) with it, and the shared formula or array
            // it hosts when that serves this cell alone; a text cell its CONTINUE records.
            QByteArray kept;
            for (const StreamRecord &a : attached) {
                const bool own = isFormula(r.id) || a.id == rec::Continue;
                if (!own)
                    break;
                if (a.id == rec::ShrFmla || a.id == rec::Array || a.id == rec::Table) {
                    const char *ad = s.data() + a.offset + 4;
                    const bool single = a.size >= 6 && u16(ad) == row && u16(ad + 2) == row
                                        && std::uint8_t(ad[4]) == col && std::uint8_t(ad[5]) == col;
                    if (!single && a.id != rec::ShrFmla)
                        throw Error(Error::Kind::Refused,
                                    QStringLiteral("The cell is part of an array formula, which cannot be changed in part"));
                    if (!single)
                        kept.append(s.data() + a.offset, qsizetype(4 + a.size));
                }
                end = a.end();
            }
            bytes += kept;
        }
        edits.push_back({r.offset, end - r.offset, bytes});
        return edits;
    }

    // No record holds the cell: a new one in row and column order, and the sheet's extent
    // widened to take it.
    if (insertAt < 0)
        insertAt = afterCells >= 0 ? afterCells : afterRows >= 0 ? afterRows : afterDims >= 0 ? afterDims : beforeWindow;
    if (insertAt < 0)
        damaged(QStringLiteral("a sheet has no place for a cell"));
    if (dims && biff5) {
        QByteArray b(s.data() + dims->offset, 4 + dims->size);
        char *d = b.data() + 4;
        const bool empty = u16(d + 2) <= u16(d) || u16(d + 6) <= u16(d + 4);
        set16(d, empty ? row : std::min<std::uint16_t>(u16(d), row));
        set16(d + 2, std::uint16_t(empty ? row + 1u : std::max<std::uint32_t>(u16(d + 2), row + 1u)));
        set16(d + 4, empty ? col : std::min<std::uint16_t>(u16(d + 4), col));
        set16(d + 6, std::uint16_t(empty ? col + 1u : std::max<std::uint32_t>(u16(d + 6), col + 1u)));
        if (b != QByteArrayView(s.data() + dims->offset, 4 + dims->size))
            edits.push_back({dims->offset, 4 + dims->size, b});
    } else if (dims) {
        QByteArray b(s.data() + dims->offset, 4 + dims->size);
        char *d = b.data() + 4;
        const bool empty = u32(d + 4) <= u32(d) || u16(d + 10) <= u16(d + 8);
        const std::uint32_t r0 = empty ? row : std::min<std::uint32_t>(u32(d), row);
        const std::uint32_t r1 = empty ? row + 1u : std::max<std::uint32_t>(u32(d + 4), row + 1u);
        const std::uint16_t c0 = empty ? col : std::min<std::uint16_t>(u16(d + 8), col);
        const std::uint16_t c1 = empty ? col + 1 : std::max<std::uint16_t>(u16(d + 10), col + 1);
        set32(d, r0), set32(d + 4, r1), set16(d + 8, c0), set16(d + 10, c1);
        if (b != QByteArrayView(s.data() + dims->offset, 4 + dims->size))
            edits.push_back({dims->offset, 4 + dims->size, b});
    }
    if (index && biff5) {
        QByteArray b(s.data() + index->offset, 4 + index->size);
        char *d = b.data() + 4;
        const bool empty = u16(d + 6) <= u16(d + 4);
        set16(d + 4, empty ? row : std::min<std::uint16_t>(u16(d + 4), row));
        set16(d + 6, std::uint16_t(empty ? row + 1u : std::max<std::uint32_t>(u16(d + 6), row + 1u)));
        if (b != QByteArrayView(s.data() + index->offset, 4 + index->size))
            edits.push_back({index->offset, 4 + index->size, b});
    } else if (index) {
        QByteArray b(s.data() + index->offset, 4 + index->size);
        char *d = b.data() + 4;
        const bool empty = u32(d + 8) <= u32(d + 4);
        set32(d + 4, empty ? row : std::min<std::uint32_t>(u32(d + 4), row));
        set32(d + 8, empty ? row + 1u : std::max<std::uint32_t>(u32(d + 8), row + 1u));
        if (b != QByteArrayView(s.data() + index->offset, 4 + index->size))
            edits.push_back({index->offset, 4 + index->size, b});
    }
    if (rowRec) {
        // ROW: u16 row, u16 first column, u16 last column + 1, ...
        QByteArray b(s.data() + rowRec->offset, 4 + rowRec->size);
        char *d = b.data() + 4;
        const bool empty = u16(d + 4) <= u16(d + 2);
        set16(d + 2, empty ? col : std::min<std::uint16_t>(u16(d + 2), col));
        set16(d + 4, empty ? col + 1 : std::max<std::uint16_t>(u16(d + 4), col + 1));
        if (b != QByteArrayView(s.data() + rowRec->offset, 4 + rowRec->size))
            edits.push_back({rowRec->offset, 4 + rowRec->size, b});
    }
    edits.push_back({insertAt, 0, numberRecord(row, col, xf, value)});
    return edits;
}

// ---- the container ----

namespace {

// Excel 97-2003 and 5.0/95 workbooks are written; the older ones are read, never changed.
QString olderFormatRefusal(int version)
{
    const QString format = version > 0 ? biff::formatName(version) : QStringLiteral("an unknown format");
    return QStringLiteral("The workbook is in the %1 format, which can be read here but not changed; save it as an "
                          "Excel 97-2003 workbook (.xls) in a spreadsheet program to change it here. Nothing was saved")
        .arg(format);
}

} // namespace

WorkbookFile::WorkbookFile(QByteArray fileBytes) : m_file(std::move(fileBytes))
{
    if (const int v = biff::rawOlderVersion(QByteArrayView(m_file).first(std::min<qsizetype>(m_file.size(), 64))))
        throw Error(Error::Kind::OlderFormat, olderFormatRefusal(v));
    const CompoundFile cf{QByteArrayView(m_file)};
    std::int64_t best = -1;
    int bestVersion = 0;
    for (std::uint32_t i : cf.children(0)) {
        const CompoundFile::Entry &e = cf.entries()[i];
        if (e.type != CompoundFile::EntryType::Stream || !biff::isWorkbookStreamName(e.name))
            continue;
        const int v = biff::streamVersion(cf.openStream(i, 64));
        if (best < 0 || v > bestVersion)
            best = i, bestVersion = v;
    }
    if (best < 0)
        throw Error(Error::Kind::NoWorkbook, QStringLiteral("The file holds no Excel workbook"));
    if (bestVersion != 80 && bestVersion != 50)
        throw Error(Error::Kind::OlderFormat, olderFormatRefusal(bestVersion));
    m_entry = std::uint32_t(best);
    const CompoundFile::Stream st = cf.openStream(m_entry);
    if (st.truncated())
        damaged(QStringLiteral("the file is truncated"));
    m_stream = largeBuffer(qsizetype(st.size()));
    if (st.read(0, m_stream.data(), m_stream.size()) != m_stream.size())
        damaged(QStringLiteral("the file is truncated"));
    substreams(m_stream); // a stream the writer cannot follow is refused before any change
}

WorkbookFile WorkbookFile::read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(Error::Kind::Io, QStringLiteral("Cannot open %1: %2").arg(path, f.errorString()));
    if (f.size() > (qint64(1) << 30))
        throw Error(Error::Kind::Damaged, QStringLiteral("The file is too large to be an Excel 97-2003 workbook"));
    QByteArray bytes = largeBuffer(qsizetype(f.size()));
    if (f.read(bytes.data(), bytes.size()) != bytes.size())
        throw Error(Error::Kind::Io, QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    return WorkbookFile(std::move(bytes));
}

void WorkbookFile::applyEdits(std::vector<RecordEdit> edits)
{
    if (!edits.empty())
        m_stream = applyRecordEdits(m_stream, std::move(edits));
}

QByteArray WorkbookFile::toBytes() const
{
    const CompoundFile cf{QByteArrayView(m_file)};
    return rewriteCompound(cf, m_entry, m_stream);
}

QByteArray rewriteCompound(const CompoundFile &cf, std::uint32_t replaced, QByteArrayView newStream)
{
    constexpr std::uint32_t EndOfChain = CompoundFile::EndOfChain, FreeSect = CompoundFile::FreeSect;
    const std::uint32_t ss = cf.sectorSize();
    const std::uint32_t mss = 64;
    const std::uint32_t cutoff = 4096;
    const std::vector<CompoundFile::Entry> &entries = cf.entries();
    const std::size_t n = entries.size();

    // Each stream's bytes, and where it goes: the mini stream below the cutoff.
    std::vector<QByteArray> held(n);
    std::vector<QByteArrayView> data(n);
    for (std::uint32_t i = 1; i < n; ++i) {
        if (entries[i].type != CompoundFile::EntryType::Stream)
            continue;
        if (i == replaced) {
            data[i] = newStream;
            continue;
        }
        bool truncated = false;
        data[i] = cf.stream(i, held[i], &truncated);
        if (truncated)
            damaged(QStringLiteral("the file is truncated"));
    }
    auto sectorsFor = [](std::uint64_t bytes, std::uint32_t unit) { return std::uint32_t((bytes + unit - 1) / unit); };

    std::vector<std::uint32_t> miniFat;
    std::vector<std::uint32_t> start(n, EndOfChain);
    QByteArray mini;
    for (std::uint32_t i = 1; i < n; ++i) {
        if (entries[i].type != CompoundFile::EntryType::Stream || data[i].size() >= cutoff || data[i].isEmpty())
            continue;
        const std::uint32_t first = std::uint32_t(miniFat.size());
        const std::uint32_t k = sectorsFor(data[i].size(), mss);
        for (std::uint32_t j = 0; j < k; ++j)
            miniFat.push_back(j + 1 < k ? first + j + 1 : EndOfChain);
        start[i] = first;
        mini.append(data[i].data(), data[i].size());
        mini.append(qsizetype(k) * mss - data[i].size(), '\0');
    }

    const std::uint32_t perSector = ss / 4;
    const std::uint32_t dirSectors = sectorsFor(std::uint64_t(n) * 128, ss);
    const std::uint32_t miniFatSectors = sectorsFor(std::uint64_t(miniFat.size()) * 4, ss);
    const std::uint32_t miniSectors = sectorsFor(mini.size(), ss);
    std::uint64_t dataSectors = std::uint64_t(dirSectors) + miniFatSectors + miniSectors;
    for (std::uint32_t i = 1; i < n; ++i)
        if (entries[i].type == CompoundFile::EntryType::Stream && data[i].size() >= cutoff)
            dataSectors += sectorsFor(data[i].size(), ss);
    // The FAT covers itself and the DIFAT sectors that list it.
    std::uint32_t fatSectors = 1, difatSectors = 0;
    for (;;) {
        difatSectors = fatSectors > 109 ? sectorsFor(fatSectors - 109, perSector - 1) : 0;
        if (std::uint64_t(fatSectors) * perSector >= dataSectors + fatSectors + difatSectors)
            break;
        ++fatSectors;
    }
    const std::uint64_t total = dataSectors + fatSectors + difatSectors;
    if (total >= 0xFFFFFFF0u)
        damaged(QStringLiteral("the file would be too large"));

    std::vector<std::uint32_t> fat(std::size_t(fatSectors) * perSector, FreeSect);
    std::uint32_t next = 0;
    auto chainOf = [&](std::uint32_t count) {
        const std::uint32_t first = next;
        for (std::uint32_t j = 0; j < count; ++j)
            fat[first + j] = j + 1 < count ? first + j + 1 : EndOfChain;
        next += count;
        return count ? first : EndOfChain;
    };
    for (std::uint32_t j = 0; j < fatSectors; ++j)
        fat[next++] = CompoundFile::FatSect;
    const std::uint32_t firstDifat = difatSectors ? next : EndOfChain;
    for (std::uint32_t j = 0; j < difatSectors; ++j)
        fat[next++] = CompoundFile::DifSect;
    const std::uint32_t firstDir = chainOf(dirSectors);
    const std::uint32_t firstMiniFat = chainOf(miniFatSectors);
    const std::uint32_t miniStart = chainOf(miniSectors);
    for (std::uint32_t i = 1; i < n; ++i)
        if (entries[i].type == CompoundFile::EntryType::Stream && data[i].size() >= cutoff)
            start[i] = chainOf(sectorsFor(data[i].size(), ss));

    const qsizetype headerSize = qsizetype(ss);
    QByteArray out = largeBuffer(headerSize + qsizetype(total) * ss);
    std::memset(out.data(), 0, std::size_t(out.size()));
    char *h = out.data();
    static const char sig[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    std::memcpy(h, sig, 8);
    set16(h + 24, 0x003E);
    set16(h + 26, ss == 4096 ? 4 : 3);
    set16(h + 28, 0xFFFE);
    set16(h + 30, std::uint16_t(std::countr_zero(ss)));
    set16(h + 32, 6);
    set32(h + 40, ss == 4096 ? dirSectors : 0);
    set32(h + 44, fatSectors);
    set32(h + 48, firstDir);
    set32(h + 56, cutoff);
    set32(h + 60, miniFatSectors ? firstMiniFat : EndOfChain);
    set32(h + 64, miniFatSectors);
    set32(h + 68, firstDifat);
    set32(h + 72, difatSectors);
    auto sectorAt = [&](std::uint32_t sct) { return out.data() + headerSize + qsizetype(sct) * ss; };
    for (std::uint32_t j = 0; j < 109; ++j)
        set32(h + 76 + 4 * j, j < fatSectors ? j : FreeSect);
    for (std::uint32_t k = 0; k < difatSectors; ++k) {
        char *p = sectorAt(fatSectors + k);
        for (std::uint32_t j = 0; j < perSector - 1; ++j) {
            const std::uint32_t f = 109 + k * (perSector - 1) + j;
            set32(p + 4 * j, f < fatSectors ? f : FreeSect);
        }
        set32(p + 4 * (perSector - 1), k + 1 < difatSectors ? fatSectors + k + 1 : EndOfChain);
    }
    for (std::uint32_t j = 0; j < fatSectors * perSector; ++j)
        set32(sectorAt(0) + 4 * qsizetype(j), fat[j]);

    // Directory: every entry as it was, with its new place and size.
    char *dir = sectorAt(firstDir);
    for (std::size_t i = 0; i < n; ++i) {
        const CompoundFile::Entry &e = entries[i];
        char *p = dir + 128 * i;
        set32(p + 68, CompoundFile::NoStream);
        set32(p + 72, CompoundFile::NoStream);
        set32(p + 76, CompoundFile::NoStream);
        if (e.type == CompoundFile::EntryType::Empty)
            continue;
        const qsizetype chars = std::min<qsizetype>(e.name.size(), 31);
        for (qsizetype c = 0; c < chars; ++c)
            set16(p + 2 * c, e.name[c].unicode());
        set16(p + 64, std::uint16_t((chars + 1) * 2));
        p[66] = char(e.type);
        p[67] = char(e.color);
        set32(p + 68, e.left);
        set32(p + 72, e.right);
        set32(p + 76, e.child);
        if (e.clsid.size() == 16)
            std::memcpy(p + 80, e.clsid.constData(), 16);
        set32(p + 96, e.stateBits);
        qToLittleEndian<std::uint64_t>(e.created, p + 100);
        qToLittleEndian<std::uint64_t>(e.modified, p + 108);
        std::uint32_t st = EndOfChain;
        std::uint64_t size = 0;
        if (e.type == CompoundFile::EntryType::Root) {
            st = mini.isEmpty() ? EndOfChain : miniStart;
            size = std::uint64_t(mini.size());
        } else if (e.type == CompoundFile::EntryType::Stream) {
            st = data[i].isEmpty() ? EndOfChain : start[i];
            size = std::uint64_t(data[i].size());
        } else {
            st = 0;
        }
        set32(p + 116, st);
        qToLittleEndian<std::uint64_t>(size, p + 120);
    }
    for (std::size_t i = n; i < std::size_t(dirSectors) * (ss / 128); ++i) {
        char *p = dir + 128 * i;
        set32(p + 68, CompoundFile::NoStream);
        set32(p + 72, CompoundFile::NoStream);
        set32(p + 76, CompoundFile::NoStream);
    }

    // Mini FAT, mini stream, then the regular streams.
    for (std::size_t j = 0; j < std::size_t(miniFatSectors) * perSector; ++j)
        set32(sectorAt(firstMiniFat) + 4 * qsizetype(j), j < miniFat.size() ? miniFat[j] : FreeSect);
    if (!mini.isEmpty())
        std::memcpy(sectorAt(miniStart), mini.constData(), size_t(mini.size()));
    for (std::uint32_t i = 1; i < n; ++i)
        if (entries[i].type == CompoundFile::EntryType::Stream && data[i].size() >= cutoff)
            std::memcpy(sectorAt(start[i]), data[i].data(), size_t(data[i].size()));
    return out;
}

void writeNumberCell(const QString &path, int sheet, std::uint16_t row, std::uint16_t col, double value,
                     const std::optional<headcache::FileId> &expected)
{
    checkUnchanged(path, expected);
    const std::optional<headcache::FileId> id = expected ? expected : headcache::fileId(path);
    WorkbookFile file = WorkbookFile::read(path);
    file.applyEdits(numberCellEdits(file.stream(), sheet, row, col, value));
    saveAtomically(path, file.toBytes(), id);
}

} // namespace xls
