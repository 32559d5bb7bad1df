#include "columnstore.h"
#include "sqltext.h"

#include "largememory.h"
#include "workbookfile.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

namespace db {

// The binary search needs at in ascending order, which buildTable keeps. With at = {3, 9}, row 9
// finds slot 1, while row 5 also lands on slot 1 but does not match and gives -1, the mark for no
// text.
std::int32_t ColumnData::sparseText(std::size_t r) const
{
    const auto it = std::lower_bound(at.begin(), at.end(), quint32(r));
    return it != at.end() && *it == r ? idx[std::size_t(it - at.begin())] : -1;
}

double ColumnData::sparseNumber(std::size_t r) const
{
    const auto it = std::lower_bound(at.begin(), at.end(), quint32(r));
    return it != at.end() && *it == r ? num[std::size_t(it - at.begin())] : kNoNumber;
}

std::int32_t ColumnData::numberColumnText(std::size_t r) const
{
    const auto it = std::lower_bound(textRows.begin(), textRows.end(), quint32(r));
    return it != textRows.end() && *it == r ? textIdx[std::size_t(it - textRows.begin())] : -1;
}

QVariant ColumnData::value(std::size_t r) const
{
    if (isNull(r))
        return {};
    if (kind != Kind::Text && isText(r))
        return text(r);
    switch (kind) {
    case Kind::Text: return text(r);
    case Kind::Number:
        if (type == ftInteger || type == ftLargeint || type == ftSmallint)
            return QVariant(qlonglong(number(r)));
        return number(r);
    case Kind::Date: {
        static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
        return epoch.addMSecs(qint64(std::llround(number(r) * 86400000.0)));
    }
    case Kind::Bool: return number(r) != 0;
    }
    return {};
}

QString ColumnData::display(std::size_t r) const
{
    if (isNull(r))
        return QString();
    if (kind != Kind::Text && isText(r))
        return text(r);
    switch (kind) {
    case Kind::Text: return text(r);
    case Kind::Number: return numberText(number(r));
    case Kind::Date: return dateText(number(r));
    case Kind::Bool: return number(r) != 0 ? QStringLiteral("True") : QStringLiteral("False");
    }
    return {};
}

namespace {

// A text column of at least this many distinct texts is sorted in parts on several threads.
constexpr std::size_t kSortInPartsFrom = 16384;

// Parts for n items, at least `least` each: up to four, as the machine has threads for.
std::size_t inParts(std::size_t n, std::size_t least)
{
    return std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), n / least), 1, 4);
}

// Runs work(part, from, to) over [0, n) cut into `parts` equal parts, the first here and the
// others on threads where threads are to be had; returns when all are done, rethrowing what
// one threw.
template <typename Work>
void runInParts(std::size_t n, std::size_t parts, const Work &work)
{
    auto bound = [&](std::size_t p) { return n * p / parts; };
    std::vector<std::future<void>> beside;
    const auto join = qScopeGuard([&] {
        for (auto &f : beside)
            if (f.valid())
                f.wait();
    });
    std::size_t here = 1; // parts from here on have no thread: this one does them
    for (; here < parts; ++here) {
        try {
            beside.push_back(std::async(std::launch::async, [&work, &bound, here] { work(here, bound(here), bound(here + 1)); }));
        } catch (const std::system_error &) {
            break;
        }
    }
    work(0, bound(0), bound(1));
    for (; here < parts; ++here)
        work(here, bound(here), bound(here + 1));
    for (auto &f : beside)
        f.get();
}

// Big fresh buffers (a sort's, a column's): their pages filled in by one call rather than a
// fault each.
template <typename T>
void prefault(T *p, std::size_t n)
{
    if (n * sizeof(T) >= (std::size_t(64) << 10))
        xls::populate(p, n * sizeof(T), true);
}

} // namespace

const std::vector<quint32> &ColumnData::orderIndex() const
{
    if (m_order)
        return *m_order;
    const std::size_t n = size();
    auto order = std::make_shared<std::vector<quint32>>();
    order->reserve(n);
    prefault(order->data(), n);
    // Empty cells first (SQLite puts NULL lowest), in row order.
    for (std::size_t r = 0; r < n; ++r)
        if (isNull(r))
            order->push_back(quint32(r));
    if (kind == Kind::Text) {
        // Rows share their texts (a category repeats on thousands of rows), so the distinct
        // texts are sorted once and the rows follow by rank, keeping row order among equals.
        std::vector<std::int32_t> distinct;
        std::vector<std::int32_t> rankOf; // by pool index; the last: ""
        auto slot = [this](std::int32_t i) { return i == emptyIdx ? pool->size() : std::size_t(i); };
        // Places in the pool that rise row by row (order codes, in the order a workbook lists
        // its strings): every row has a text of its own, and no table by pool index is needed
        // to tell.
        bool rising = true;
        std::vector<quint32> rowOf; // while rising: the row of each of `distinct`
        distinct.reserve(n - order->size());
        rowOf.reserve(n - order->size());
        for (std::size_t r = 0; r < n && rising; ++r) {
            if (isNull(r))
                continue;
            const std::int32_t i = textIndex(r);
            rising = distinct.empty() || slot(i) > slot(distinct.back());
            distinct.push_back(i);
            rowOf.push_back(quint32(r));
        }
        bool repeats = false;
        if (!rising) {
            std::vector<std::int32_t>().swap(distinct);
            std::vector<quint32>().swap(rowOf);
            rankOf.reserve(pool->size() + 1);
            prefault(rankOf.data(), pool->size() + 1);
            rankOf.assign(pool->size() + 1, -1);
            // Each pool index's first row, until the ranks replace them.
            for (std::size_t r = 0; r < n; ++r) {
                if (isNull(r))
                    continue;
                const std::int32_t i = textIndex(r);
                std::int32_t &seen = rankOf[slot(i)];
                if (seen == -1) {
                    seen = std::int32_t(r);
                    distinct.push_back(i);
                } else {
                    repeats = true;
                }
            }
        }
        auto textOf = [this](std::int32_t i) -> const QString & {
            static const QString empty = QStringLiteral("");
            return i == emptyIdx ? empty : pool->at(i);
        };
        // Sixteen folded units decide most comparisons (order codes are short), so the sort
        // compares numbers and reads the texts only for ties.
        struct Keyed {
            std::uint64_t k1, k2;
            std::int32_t i;
            quint32 row; // while rising
            bool sameKey(const Keyed &o) const { return k1 == o.k1 && k2 == o.k2; }
        };
        auto rest = [&](const Keyed &a, const Keyed &b) {
            if (a.k2 != b.k2)
                return a.k2 < b.k2;
            const int c = compareText(textOf(a.i), textOf(b.i));
            return c != 0 ? c < 0 : a.i < b.i;
        };
        // Every slot is written before it is read: no zero fill for these.
        const std::size_t m = distinct.size();
        std::unique_ptr<Keyed[]> keyedSlots(new Keyed[m]), spareSlots(new Keyed[m]);
        Keyed *keyed = keyedSlots.get(), *spare = spareSlots.get();
        // Sorts distinct[from, to) into keyed[from, to), with spare's same slots to spare.
        auto sortPart = [&](std::size_t from, std::size_t to) {
            Keyed *part = keyed + from, *other = spare + from;
            const std::size_t n = to - from;
            prefault(part, n);
            prefault(other, n);
            for (std::size_t k = 0; k < n; ++k) {
                const QString &t = textOf(distinct[from + k]);
                foldedKeys(reinterpret_cast<const char16_t *>(t.constData()), t.size(), part[k].k1, part[k].k2);
                part[k].i = distinct[from + k];
                part[k].row = rising ? rowOf[from + k] : 0;
            }
            // Radix sort on the first word, a byte a pass (passes where every key has the same
            // byte are skipped), then each run of equal first words by the rest. The counts of
            // every pass do not depend on the order, so one read of the keys makes them all.
            std::array<std::array<std::uint32_t, 257>, 8> counts{};
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint64_t k1 = part[k].k1;
                for (int b = 0; b < 8; ++b)
                    ++counts[std::size_t(b)][((k1 >> (8 * b)) & 0xFF) + 1];
            }
            for (int shift = 0; shift < 64; shift += 8) {
                std::array<std::uint32_t, 257> &start = counts[std::size_t(shift / 8)];
                if (std::find(start.begin(), start.end(), std::uint32_t(n)) != start.end())
                    continue;
                for (std::size_t b = 1; b < start.size(); ++b)
                    start[b] += start[b - 1];
                for (std::size_t k = 0; k < n; ++k)
                    other[start[(part[k].k1 >> shift) & 0xFF]++] = part[k];
                std::swap(part, other);
            }
            for (std::size_t at = 0; at < n;) {
                std::size_t end = at + 1;
                while (end < n && part[end].k1 == part[at].k1)
                    ++end;
                if (end - at > 1)
                    std::sort(part + at, part + end, rest);
                at = end;
            }
            if (part != keyed + from)
                std::copy(part, part + n, keyed + from);
        };
        // A long list (order codes, one per product) is sorted in parts side by side, and the
        // parts merged: the order is the same, each key ending ties by its pool index.
        const std::size_t parts = m >= kSortInPartsFrom ? inParts(m, 1) : 1;
        std::vector<std::size_t> bounds(parts + 1);
        for (std::size_t p = 0; p <= parts; ++p)
            bounds[p] = m * p / parts;
        runInParts(m, parts, [&](std::size_t, std::size_t from, std::size_t to) { sortPart(from, to); });
        auto less = [&](const Keyed &a, const Keyed &b) { return a.k1 != b.k1 ? a.k1 < b.k1 : rest(a, b); };
        while (bounds.size() > 2) {
            std::vector<std::size_t> merged{0};
            for (std::size_t p = 0; p + 1 < bounds.size(); p += 2) {
                const std::size_t from = bounds[p], mid = bounds[p + 1];
                const std::size_t to = p + 2 < bounds.size() ? bounds[p + 2] : mid;
                std::merge(keyed + from, keyed + mid, keyed + mid, keyed + to, spare + from, less);
                merged.push_back(to);
            }
            std::swap(keyed, spare);
            bounds = std::move(merged);
        }
        for (std::size_t k = 0; k < m; ++k)
            distinct[k] = keyed[k].i;
        // The same text held at two places in the pool gets one rank.
        auto sameText = [&](std::size_t k) {
            return keyed[k - 1].sameKey(keyed[k]) && compareText(textOf(distinct[k - 1]), textOf(distinct[k])) == 0;
        };
        if (!repeats) {
            // No two rows share a pool index (order codes): the rows follow the sorted texts,
            // equal texts held at several places in row order.
            const std::size_t base = order->size();
            order->resize(base + m);
            quint32 *rows = order->data() + base;
            for (std::size_t k = 0; k < m; ++k)
                rows[k] = rising ? keyed[k].row : quint32(rankOf[slot(distinct[k])]);
            for (std::size_t k = 1; k < m; ++k) {
                if (!sameText(k))
                    continue;
                std::size_t to = k + 1;
                while (to < m && sameText(to))
                    ++to;
                std::sort(rows + k - 1, rows + to);
                k = to - 1;
            }
        } else {
            std::int32_t rank = -1;
            for (std::size_t k = 0; k < distinct.size(); ++k) {
                if (k == 0 || !sameText(k))
                    ++rank;
                rankOf[slot(distinct[k])] = rank;
            }
            // Counting sort by rank: stable, so equal texts keep their row order.
            std::vector<quint32> start(std::size_t(rank + 2), 0);
            for (std::size_t r = 0; r < n; ++r)
                if (!isNull(r))
                    ++start[std::size_t(rankOf[slot(textIndex(r))]) + 1];
            for (std::size_t k = 1; k < start.size(); ++k)
                start[k] += start[k - 1];
            const std::size_t base = order->size();
            order->resize(n);
            for (std::size_t r = 0; r < n; ++r)
                if (!isNull(r))
                    (*order)[base + start[std::size_t(rankOf[slot(textIndex(r))])]++] = quint32(r);
        }
    } else {
        std::vector<std::pair<double, quint32>> keys;
        keys.reserve(n - order->size());
        for (std::size_t r = 0; r < n; ++r)
            if (!std::isnan(number(r)))
                keys.emplace_back(number(r), quint32(r));
        std::sort(keys.begin(), keys.end());
        for (const auto &k : keys)
            order->push_back(k.second);
        // Text cells of a number column follow the numbers, in text order: where SQLite puts
        // text after every number, so a sort in a statement and one of the grid agree.
        std::vector<quint32> texts;
        for (const quint32 r : textRows)
            if (isText(r))
                texts.push_back(r);
        std::stable_sort(texts.begin(), texts.end(),
                         [this](quint32 a, quint32 b) { return compareText(text(a), text(b)) < 0; });
        order->insert(order->end(), texts.begin(), texts.end());
    }
    m_order = std::move(order);
    return *m_order;
}

// Makes the names non-empty and unique regardless of case, the first holder keeping its name. "A",
// "a", "" become "A", "F2", "F3". If the fallback is taken as well, a counter is added: "F2", "F2"
// become "F2", "F2_2".
void makeUniqueNames(std::vector<QString> &names)
{
    QSet<QString> used;
    for (std::size_t i = 0; i < names.size(); ++i) {
        QString n = names[i];
        n.remove(QChar(0));
        if (n.isEmpty() || used.contains(n.toCaseFolded()))
            n = QStringLiteral("F%1").arg(i + 1);
        for (int k = 2; used.contains(n.toCaseFolded()); ++k)
            n = QStringLiteral("F%1_%2").arg(i + 1).arg(k);
        used.insert(n.toCaseFolded());
        names[i] = n;
    }
}

namespace {

// Columns with fewer cells than one in this many rows are kept sparse.
constexpr std::uint64_t SparseBelow = 8;

// The most columns SQLite lets a table declare (its default build). A wider table leaves out
// its empty columns, keeping each other one under its header or its sheet position (F<n>).
constexpr std::size_t MaxTableColumns = 2000;

// A sheet's cells are looked at in parts of at least this many, side by side.
constexpr std::size_t kLookInPartsOf = 65536;

struct Area {
    std::uint32_t firstRow, lastRow; // inclusive
    std::uint16_t firstCol, lastCol;
};

QString cellText(const StringPool &pool, const xls::Cell &c, double dateOffset)
{
    switch (c.type) {
    case xls::CellType::Text: {
        QString s = c.text >= 0 && std::size_t(c.text) < pool.baseSize() ? pool.at(std::int32_t(c.text)) : QString();
        return s.isNull() ? QStringLiteral("") : s;
    }
    case xls::CellType::Number: return numberText(c.number);
    case xls::CellType::Date: return dateText(c.number + dateOffset);
    case xls::CellType::Boolean: return c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case xls::CellType::Error: return xls::errorText(int(c.number));
    case xls::CellType::Empty: break;
    }
    return QString();
}

// How long each of the workbook's strings is, as far as a table cares: the cells' pass reads
// this small array where the strings themselves lie far apart in memory.
enum class Length : std::uint8_t { Empty, Short, Long };
constexpr qsizetype LongTextAbove = 255; // longer texts make a memo column

Length lengthOf(const QString &s)
{
    return s.isEmpty() ? Length::Empty : s.size() > LongTextAbove ? Length::Long : Length::Short;
}

std::shared_ptr<Table> buildTable(const xls::Workbook &wb, const xls::Sheet &sheet, const Area &a,
                                  bool header, QString name, bool worksheet,
                                  const std::shared_ptr<StringPool> &pool, std::int32_t emptyIdx,
                                  const std::vector<Length> &lengths)
{
    auto t = std::make_shared<Table>();
    t->name = std::move(name);
    t->worksheet = worksheet;
    const double dateOffset = wb.dateMode == 1 ? 1462.0 : 0.0;
    const int ncols = a.lastCol >= a.firstCol ? a.lastCol - a.firstCol + 1 : 0;
    const std::uint32_t totalRows = a.lastRow >= a.firstRow ? a.lastRow - a.firstRow + 1 : 0;
    const std::uint32_t dataFirst = a.firstRow + (header ? 1 : 0);
    t->rows = totalRows > (header ? 1u : 0u) ? totalRows - (header ? 1 : 0) : 0;

    auto inArea = [&](const xls::Cell &c) {
        return c.row >= a.firstRow && c.row <= a.lastRow && c.col >= a.firstCol && c.col <= a.lastCol;
    };

    // Pass 1: names and the kinds each column holds. It only reads, so a big sheet's cells
    // are looked at in parts side by side, and what each part saw is added up.
    const std::size_t width = std::size_t(std::max(ncols, 1));
    struct Seen { bool text = false, number = false, date = false, boolean = false, other = false; std::uint32_t cells = 0, numbers = 0; };
    struct Part {
        std::vector<QString> names;
        std::vector<Seen> seen;
        std::vector<bool> headed;
        std::uint64_t firstKey = 0, lastKey = 0; // of its cells, by row, then column
        bool ascending = true;
    };
    auto look = [&](Part &part, std::size_t from, std::size_t to) {
        part.names.resize(width);
        part.seen.resize(width);
        part.headed.assign(width, false);
        auto keyOf = [](const xls::Cell &c) { return (std::uint64_t(c.row) << 16) | std::uint64_t(c.col); };
        if (from < to)
            part.firstKey = part.lastKey = keyOf(sheet.cells[from]);
        bool ascending = true;
        std::uint64_t last = part.firstKey;
        for (std::size_t k = from; k < to; ++k) {
            const xls::Cell &c = sheet.cells[k];
            const std::uint64_t key = keyOf(c);
            ascending &= k == from || key > last;
            last = key;
            if (c.type == xls::CellType::Empty || !inArea(c))
                continue;
            const int col = c.col - a.firstCol;
            if (header && c.row == a.firstRow) {
                part.names[std::size_t(col)] = cellText(*pool, c, dateOffset);
                part.headed[std::size_t(col)] = true;
                continue;
            }
            Seen &s = part.seen[std::size_t(col)];
            ++s.cells;
            switch (c.type) {
            case xls::CellType::Text: s.text = true; break;
            case xls::CellType::Number: s.number = true; ++s.numbers; break;
            case xls::CellType::Date: s.date = true; break;
            case xls::CellType::Boolean: s.boolean = true; break;
            default: s.other = true; break;
            }
        }
        part.lastKey = last;
        part.ascending = ascending;
    };
    std::vector<Part> parts(inParts(sheet.cells.size(), kLookInPartsOf));
    runInParts(sheet.cells.size(), parts.size(), [&](std::size_t p, std::size_t from, std::size_t to) { look(parts[p], from, to); });
    // Each cell in a place of its own, places ascending: the values' pass may go in parts too.
    bool ascending = parts[0].ascending;
    for (std::size_t p = 1; p < parts.size(); ++p)
        ascending = ascending && parts[p].ascending && parts[p - 1].lastKey < parts[p].firstKey;
    std::vector<QString> names = std::move(parts[0].names);
    std::vector<Seen> seen = std::move(parts[0].seen);
    std::vector<bool> headed = std::move(parts[0].headed);
    for (std::size_t p = 1; p < parts.size(); ++p) {
        for (std::size_t i = 0; i < width; ++i) {
            const Seen &more = parts[p].seen[i];
            Seen &s = seen[i];
            s.text |= more.text, s.number |= more.number, s.date |= more.date, s.boolean |= more.boolean;
            s.other |= more.other;
            s.cells += more.cells, s.numbers += more.numbers;
            if (parts[p].headed[i]) {
                names[i] = std::move(parts[p].names[i]);
                headed[i] = true;
            }
        }
    }
    makeUniqueNames(names);

    // Table column of each sheet column; -1 for one left out.
    std::vector<std::int32_t> columnOf(names.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        columnOf[i] = names.size() <= MaxTableColumns || headed[i] || seen[i].cells ? std::int32_t(kept++) : -1;
    t->columns.resize(kept);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (columnOf[i] < 0)
            continue;
        ColumnData &col = t->columns[std::size_t(columnOf[i])];
        col.name = names[i];
        const Seen &s = seen[i];
        const int kinds = int(s.text) + int(s.number) + int(s.date) + int(s.boolean) + int(s.other);
        if (s.number && (kinds == 1 || mostlyNumbers(s.numbers, s.cells))) {
            col.kind = Kind::Number; col.type = ftFloat;
            if (kinds > 1)
                col.pool = pool;
            col.emptyIdx = emptyIdx;
        } else if (kinds == 1 && s.date) {
            col.kind = Kind::Date; col.type = ftDateTime;
        } else if (kinds == 1 && s.boolean) {
            col.kind = Kind::Bool; col.type = ftBoolean;
        } else {
            col.kind = Kind::Text; col.type = ftWideString;
        }
        // A column less than an eighth full keeps only its cells: memory follows the cells
        // the sheet holds, not how far apart they lie.
        col.sparse = std::uint64_t(s.cells) * SparseBelow < t->rows;
        col.rows = t->rows;
        const std::size_t length = col.sparse ? s.cells : t->rows;
        if (col.sparse)
            col.at.reserve(length);
        if (col.kind == Kind::Text) {
            col.idx.reserve(length);
            prefault(col.idx.data(), length);
            if (!col.sparse)
                col.idx.assign(length, -1);
            col.pool = pool;
            col.emptyIdx = emptyIdx;
        } else {
            col.num.reserve(length);
            prefault(col.num.data(), length);
            if (!col.sparse)
                col.num.assign(length, kNoNumber);
        }
    }

    // Pass 2: the values.
    // A shared string's place in a text column (true: a long text), a value's in another.
    auto putText = [&](ColumnData &col, std::size_t r, std::int32_t i, Length length) {
        col.idx[r] = length == Length::Empty ? emptyIdx : i;
        return length == Length::Long;
    };
    auto putValue = [&](ColumnData &col, std::size_t r, const xls::Cell &c) {
        col.num[r] = col.kind == Kind::Date ? c.number + dateOffset : c.number;
    };
    auto place = [&](const xls::Cell &c) {
        ColumnData &col = t->columns[std::size_t(columnOf[std::size_t(c.col - a.firstCol)])];
        std::size_t r = c.row - dataFirst;
        const quint32 row = quint32(r);
        if (col.sparse) {
            // Cells come row by row, so each column's rows ascend.
            if (col.at.empty() || col.at.back() != r) {
                col.at.push_back(quint32(r));
                if (col.kind == Kind::Text)
                    col.idx.push_back(-1);
                else
                    col.num.push_back(kNoNumber);
            }
            r = col.at.size() - 1;
        }
        if (col.kind == Kind::Text) {
            std::int32_t i = c.text;
            Length length;
            if (c.type != xls::CellType::Text || i < 0 || std::size_t(i) >= lengths.size()) {
                // Numbers, dates and flags among text show as the sheet shows them.
                i = pool->add(cellText(*pool, c, dateOffset));
                length = lengthOf(pool->at(i));
            } else {
                length = lengths[std::size_t(i)];
            }
            if (putText(col, r, i, length) && col.type == ftWideString)
                col.type = ftWideMemo;
        } else if (col.kind == Kind::Number && c.type != xls::CellType::Number) {
            // A text cell of a number column, kept as the sheet shows it.
            std::int32_t i = c.text;
            if (c.type != xls::CellType::Text || i < 0 || std::size_t(i) >= lengths.size())
                i = pool->add(cellText(*pool, c, dateOffset));
            if (pool->at(i).isEmpty())
                i = emptyIdx;
            col.num[r] = kNoNumber;
            if (col.textRows.empty() || col.textRows.back() != row) {
                col.textRows.push_back(row);
                col.textIdx.push_back(i);
            } else {
                col.textIdx.back() = i;
            }
        } else {
            putValue(col, r, c);
        }
    };
    auto wanted = [&](const xls::Cell &c) {
        return c.type != xls::CellType::Empty && inArea(c) && c.row >= dataFirst;
    };
    const std::size_t fillParts = ascending ? parts.size() : 1;
    if (fillParts == 1) {
        for (const xls::Cell &c : sheet.cells)
            if (wanted(c))
                place(c);
        return t;
    }
    // In parts side by side: a cell that only fills its own place in a full column. The
    // others (a sparse column's, a text this table's pool makes) are placed after, in the
    // order of the cells, as one pass places them; no two cells share a place.
    struct Rest {
        std::vector<std::size_t> cells;
        std::vector<char> longText; // by table column
    };
    std::vector<Rest> rests(fillParts);
    runInParts(sheet.cells.size(), fillParts, [&](std::size_t p, std::size_t from, std::size_t to) {
        Rest &rest = rests[p];
        rest.longText.assign(t->columns.size(), 0);
        for (std::size_t k = from; k < to; ++k) {
            const xls::Cell &c = sheet.cells[k];
            if (!wanted(c))
                continue;
            const std::size_t column = std::size_t(columnOf[std::size_t(c.col - a.firstCol)]);
            ColumnData &col = t->columns[column];
            const std::size_t r = c.row - dataFirst;
            if (col.sparse) {
                rest.cells.push_back(k);
            } else if (col.kind == Kind::Text) {
                const std::int32_t i = c.text;
                if (c.type != xls::CellType::Text || i < 0 || std::size_t(i) >= lengths.size()) {
                    rest.cells.push_back(k);
                    continue;
                }
                if (putText(col, r, i, lengths[std::size_t(i)]))
                    rest.longText[column] = 1;
            } else if (col.kind == Kind::Number && c.type != xls::CellType::Number) {
                rest.cells.push_back(k);
            } else {
                putValue(col, r, c);
            }
        }
    });
    for (const Rest &rest : rests) {
        for (const std::size_t k : rest.cells)
            place(sheet.cells[k]);
        for (std::size_t column = 0; column < rest.longText.size(); ++column)
            if (rest.longText[column] && t->columns[column].type == ftWideString)
                t->columns[column].type = ftWideMemo;
    }
    return t;
}

} // namespace

namespace {

class Releaser {
public:
    ~Releaser()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // False when no thread is to be had: the caller lets it go.
    bool add(std::shared_ptr<const Store> &store)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                return false;
            }
        }
        m_queue.push_back(std::move(store));
        m_wake.notify_all();
        return true;
    }
    void await()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_wake.wait(hold, [this] { return m_queue.empty() && !m_busy; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_wake.wait(hold, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            std::vector<std::shared_ptr<const Store>> going = std::move(m_queue);
            m_queue.clear();
            m_busy = true;
            hold.unlock();
            going.clear();
            hold.lock();
            m_busy = false;
            m_wake.notify_all();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<const Store>> m_queue;
    bool m_busy = false, m_stop = false;
    std::thread m_thread;
};

Releaser &releaser()
{
    static Releaser r;
    return r;
}

} // namespace

void releaseBeside(std::shared_ptr<const Store> store)
{
    if (store && store.use_count() == 1)
        releaser().add(store); // (when it cannot, the store goes here)
}

void awaitReleased()
{
    releaser().await();
}

std::shared_ptr<Store> buildStore(xls::Workbook &wb, bool header,
                                  const std::function<void(const std::shared_ptr<const Table> &)> &firstSheetBuilt)
{
    auto store = std::make_shared<Store>();
    // The tables share the workbook's strings; an empty text cell stays a non-null "".
    auto strings = std::make_shared<StringPool::Strings>(std::move(wb.strings));
    wb.strings.clear();
    std::vector<Length> lengths;
    lengths.reserve(strings->size());
    for (QString &s : *strings) {
        if (s.isNull())
            s = QStringLiteral("");
        lengths.push_back(lengthOf(s));
    }
    QSet<QString> used;
    auto take = [&](const QString &name) {
        const QString key = name.toCaseFolded();
        if (name.isEmpty() || name.contains(QChar(0)) || used.contains(key))
            return false;
        used.insert(key);
        return true;
    };
    // Names first, in the order the tables are listed: worksheets, then named ranges.
    std::vector<bool> sheetTaken(wb.sheets.size(), false);
    for (std::size_t i = 0; i < wb.sheets.size(); ++i)
        sheetTaken[i] = wb.sheets[i].kind == xls::SheetKind::Worksheet && take(wb.sheets[i].name + QLatin1Char('$'));
    std::vector<std::size_t> ranges; // indexes into wb.names
    for (std::size_t k = 0; k < wb.names.size(); ++k) {
        const xls::DefinedName &n = wb.names[k];
        if (n.builtin || n.scopeSheet >= 0 || n.sheet < 0 || std::size_t(n.sheet) >= wb.sheets.size())
            continue;
        const xls::Sheet &sheet = wb.sheets[std::size_t(n.sheet)];
        if (sheet.kind != xls::SheetKind::Worksheet || n.lastRow < n.firstRow || n.lastCol < n.firstCol)
            continue;
        if (take(n.name))
            ranges.push_back(k);
    }

    std::vector<std::shared_ptr<const Table>> sheetTables(wb.sheets.size());
    std::vector<std::shared_ptr<const Table>> rangeTables(ranges.size());
    // A sheet's tables, each with a pool of its own, then its cells freed: a table's work (a
    // sort) may go on while the next is built, sharing only the workbook's strings, which no
    // one changes.
    auto buildSheet = [&](std::size_t i) {
        xls::Sheet &sheet = wb.sheets[i];
        std::int32_t emptyIdx = -2;
        auto newPool = [&] {
            auto pool = std::make_shared<StringPool>(strings);
            emptyIdx = pool->add(QStringLiteral(""));
            return pool;
        };
        if (sheetTaken[i]) {
            Area a{0, sheet.nrows ? sheet.nrows - 1 : 0, 0, std::uint16_t(sheet.ncols ? sheet.ncols - 1 : 0)};
            if (sheet.nrows == 0) // nothing at all: one empty column, no rows
                a = Area{1, 0, 0, 0};
            const auto pool = newPool();
            sheetTables[i] = buildTable(wb, sheet, a, header, sheet.name + QLatin1Char('$'), true, pool, emptyIdx, lengths);
        }
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            const xls::DefinedName &n = wb.names[ranges[r]];
            if (std::size_t(n.sheet) != i)
                continue;
            // Whole-column ranges reach the sheet's last row; clip them to what is used.
            const std::uint32_t lastRow = std::min(n.lastRow, sheet.nrows ? sheet.nrows - 1 : 0);
            const std::uint16_t lastCol = std::min<std::uint16_t>(n.lastCol, std::uint16_t(std::max<std::uint32_t>(sheet.ncols, 1) - 1));
            Area a{n.firstRow, std::max(lastRow, n.firstRow), n.firstCol, std::max(lastCol, n.firstCol)};
            const auto pool = newPool();
            rangeTables[r] = buildTable(wb, sheet, a, header, n.name, false, pool, emptyIdx, lengths);
        }
        std::vector<xls::Cell>().swap(sheet.cells);
    };

    // Sheet by sheet, each sheet's cells freed once its tables are built: smallest first, so
    // that the big price sheet is built with only its own cells still held; but the first
    // worksheet first when the caller waits for it, so that its work goes on beside while the
    // others are built.
    std::size_t first = wb.sheets.size();
    for (std::size_t i = 0; i < wb.sheets.size(); ++i)
        if (sheetTaken[i]) {
            first = i;
            break;
        }
    std::vector<std::size_t> order(wb.sheets.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        if (firstSheetBuilt && (x == first || y == first))
            return x == first && y != first;
        return wb.sheets[x].cells.size() < wb.sheets[y].cells.size();
    });
    for (const std::size_t i : order) {
        buildSheet(i);
        if (i == first && firstSheetBuilt && sheetTables[i])
            firstSheetBuilt(sheetTables[i]);
    }
    for (auto &t : sheetTables)
        if (t)
            store->tables.push_back(std::move(t));
    for (auto &t : rangeTables)
        store->tables.push_back(std::move(t));
    return store;
}

} // namespace db
