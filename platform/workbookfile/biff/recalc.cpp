#include "recalc.h"

#include "biffold.h"
#include "biffreader.h"
#include "biffstream.h"
#include "compoundfile.h"
#include "formulatokens.h"
#include "xlswriter.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace xls {

using biff::u16;
using biff::u32;
using formula::Value;

namespace {

constexpr std::uint16_t RecalcId = 0x01C1;
constexpr std::uint16_t ExternName = 0x0023;
constexpr std::uint16_t FormulaAlwaysCalc = 0x0001;

std::uint64_t key(int sheet, int row, int col)
{
    return (std::uint64_t(std::uint32_t(sheet)) << 32) | (std::uint64_t(std::uint32_t(row)) << 8) | std::uint32_t(col);
}

// A formula cell as found in the stream.
struct FCell {
    int sheet = 0, row = 0, col = 0;
    qint64 offset = 0;      // FORMULA record header
    int size = 0;           // its body
    qint64 stringAt = 0;    // where its STRING record is, or would go
    qint64 stringLen = 0;   // STRING record (and CONTINUEs), headers included; 0: none
    int formula = -1;       // index into formulas
    int array = -1;         // index into arrays: the cell is part of an array formula
    bool seed = false;      // a changed cell: it holds no formula any more
};

struct SharedBody {
    int sheet, row1, row2, col1, col2;
    QByteArray body; // rgce + rgcb
    int cce;
};

struct ArrayRec {
    int sheet, row1, row2, col1, col2;
    int formula = -1;
    bool done = false;
    Value result;
};

// Values the formulas read: the changed cells, then what was computed in this run, then the
// workbook as read. Cells are found through a row index of each sheet, and each formula
// cell's computed value lies beside it, so that reading a cell costs no hashing.
class Cells : public formula::CellSource {
public:
    explicit Cells(const Workbook &book) : m_book(book)
    {
        m_rows.resize(book.sheets.size());
        m_formulaAt.resize(book.sheets.size());
        for (std::size_t s = 0; s < book.sheets.size(); ++s) {
            const std::vector<Cell> &cells = book.sheets[s].cells;
            std::vector<std::uint32_t> &rows = m_rows[s];
            rows.assign(std::size_t(book.sheets[s].nrows) + 1, 0);
            std::size_t i = 0;
            for (std::uint32_t r = 0; r <= book.sheets[s].nrows; ++r) {
                rows[r] = std::uint32_t(i);
                while (i < cells.size() && cells[i].row == r)
                    ++i;
            }
        }
    }
    // Index of a cell in its sheet's cells, -1 when blank.
    int position(int sheet, int row, int col) const
    {
        if (sheet < 0 || std::size_t(sheet) >= m_rows.size())
            return -1;
        const std::vector<std::uint32_t> &rows = m_rows[std::size_t(sheet)];
        if (row < 0 || std::size_t(row) + 1 >= rows.size())
            return -1;
        const std::vector<Cell> &cells = m_book.sheets[std::size_t(sheet)].cells;
        std::uint32_t lo = rows[std::size_t(row)], hi = rows[std::size_t(row) + 1];
        while (lo < hi) {
            const std::uint32_t mid = (lo + hi) / 2;
            if (cells[mid].col < col)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < rows[std::size_t(row) + 1] && cells[lo].col == col ? int(lo) : -1;
    }
    void addFormula(int sheet, int row, int col, int index)
    {
        const int p = position(sheet, row, col);
        if (p < 0)
            return;
        std::vector<int> &at = m_formulaAt[std::size_t(sheet)];
        if (at.empty())
            at.assign(m_book.sheets[std::size_t(sheet)].cells.size(), -1);
        at[std::size_t(p)] = index;
    }
    // The formula cell at a place, -1 when none.
    int formulaAt(int sheet, int row, int col) const
    {
        const int p = position(sheet, row, col);
        if (p < 0)
            return -1;
        const std::vector<int> &at = m_formulaAt[std::size_t(sheet)];
        return at.empty() ? -1 : at[std::size_t(p)];
    }
    void resize(std::size_t formulas)
    {
        m_computed.resize(formulas);
        m_has.assign(formulas, 0);
    }
    void setComputed(int f, Value v)
    {
        m_computed[std::size_t(f)] = std::move(v);
        m_has[std::size_t(f)] = 1;
    }
    void unsetComputed(int f) { m_has[std::size_t(f)] = 0; }
    const Value *computed(int f) const { return m_has[std::size_t(f)] ? &m_computed[std::size_t(f)] : nullptr; }
    void change(const CellAddress &at, Value v) { m_changed.emplace_back(at, std::move(v)); }

    Value cell(int sheet, int row, int col) const override
    {
        for (const auto &[at, v] : m_changed)
            if (at.sheet == sheet && at.row == row && at.col == col)
                return v;
        const int p = position(sheet, row, col);
        if (p < 0)
            return Value();
        const std::vector<int> &at = m_formulaAt[std::size_t(sheet)];
        if (!at.empty() && at[std::size_t(p)] >= 0 && m_has[std::size_t(at[std::size_t(p)])])
            return m_computed[std::size_t(at[std::size_t(p)])];
        const Cell &c = m_book.sheets[std::size_t(sheet)].cells[std::size_t(p)];
        switch (c.type) {
        case CellType::Text: return Value::text(m_book.text(c));
        case CellType::Number:
        case CellType::Date: return Value::number(c.number);
        case CellType::Boolean: return Value::boolean(c.number != 0);
        case CellType::Error: return Value::error(int(c.number));
        case CellType::Empty: break;
        }
        return Value();
    }
private:
    const Workbook &m_book;
    std::vector<std::vector<std::uint32_t>> m_rows;  // per sheet: first cell of each row
    std::vector<std::vector<int>> m_formulaAt;       // per sheet, per cell: formula cell or -1
    std::vector<Value> m_computed;
    std::vector<std::uint8_t> m_has;
    std::vector<std::pair<CellAddress, Value>> m_changed;
};

// The formula cells of one column of a sheet, by row, with what the dependency walk needs to
// look through a range in time proportional to what is new in it: a union-find that skips
// the cells already finished, and counts of the finished ones that are dependents (and of
// those that could not be computed). A running total, =SUM($F$3:F3) filled down, then costs
// n log n, not n squared.
struct Column {
    std::vector<std::pair<int, int>> cells; // (row, formula cell)
    std::vector<int> next;                  // first unfinished position at or after
    std::vector<int> depTree, badTree;      // Fenwick trees, 1-based

    void prepare()
    {
        std::sort(cells.begin(), cells.end());
        next.resize(cells.size() + 1);
        for (std::size_t i = 0; i < next.size(); ++i)
            next[i] = int(i);
        depTree.assign(cells.size() + 1, 0);
        badTree.assign(cells.size() + 1, 0);
    }
    int find(int p)
    {
        int r = p;
        while (next[std::size_t(r)] != r)
            r = next[std::size_t(r)];
        while (next[std::size_t(p)] != r) {
            const int n = next[std::size_t(p)];
            next[std::size_t(p)] = r;
            p = n;
        }
        return r;
    }
    void finished(int p, bool dep, bool bad)
    {
        next[std::size_t(p)] = p + 1;
        if (!dep && !bad)
            return;
        for (std::size_t i = std::size_t(p) + 1; i < depTree.size(); i += i & (~i + 1)) {
            depTree[i] += dep;
            badTree[i] += bad;
        }
    }
    static int sum(const std::vector<int> &t, int p)
    {
        int s = 0;
        for (std::size_t i = std::size_t(p); i > 0; i -= i & (~i + 1))
            s += t[i];
        return s;
    }
    int lower(int row) const
    {
        return int(std::lower_bound(cells.begin(), cells.end(), std::pair(row, -1)) - cells.begin());
    }
};

class Recalc {
public:
    Recalc(QByteArrayView stream, const Workbook &book)
        : m_s(stream), m_book(book), m_cells(book),
          m_biff5(stream.size() >= 8 && u16(stream.data()) == biff::rec::Bof8 && u16(stream.data() + 4) == 0x0500) {}
    StreamRecalculation run(const std::vector<CellChange> &changes);

private:
    bool record(qint64 pos, std::uint16_t &id, std::uint16_t &size) const
    {
        if (pos < 0 || pos + 4 > m_s.size())
            return false;
        id = u16(m_s.data() + pos);
        size = u16(m_s.data() + pos + 2);
        return pos + 4 + size <= m_s.size();
    }
    const char *body(qint64 pos) const { return m_s.data() + pos + 4; }
    void scanGlobals();
    void scanSheet(int sheet, qint64 pos);
    void resolve();
    void dependents();
    void compute(int f);
    void encode(StreamRecalculation &out);

    // Formula cells in a range, by column then row.
    template<typename F> void formulasIn(const formula::Area &a, F f) const;

    // Excel 5.0/95 formulas in the form the decoder reads.
    QByteArray tokens(const char *rgce, int cce, bool shared)
    {
        return formula::tokensFromBiff5(rgce, cce, shared, m_links, &biff::textFromCodepage, m_book.codepage);
    }
    formula::Formula decodeAt(const char *d, int size, int at, int cce, const formula::Host &host)
    {
        if (!m_biff5)
            return formula::decode(d + at, size - at, cce, host);
        const QByteArray t = tokens(d + at, std::min(cce, size - at), host.shared);
        return formula::decode(t.constData(), int(t.size()), int(t.size()), host);
    }

    QByteArrayView m_s;
    const Workbook &m_book;
    Cells m_cells;
    formula::Links m_links;
    std::vector<qint64> m_sheetOffsets;
    qint64 m_recalcId = -1;
    std::vector<FCell> m_fcells;
    std::vector<formula::Formula> m_formulas;
    std::vector<SharedBody> m_shared;
    std::vector<ArrayRec> m_arrays;
    std::unordered_map<std::uint64_t, Column> m_columns; // (sheet, col) -> its formula cells
    std::vector<std::pair<Column *, int>> m_place;        // formula cell -> its column, position
    std::vector<CellAddress> m_seeds;

    // Dependency search state per formula cell.
    std::vector<std::uint8_t> m_state; // 0 new, 1 on the path, 2 done
    std::vector<std::uint8_t> m_dep, m_bad, m_cycle;
    std::vector<int> m_order;          // dependents in the order they were computed
    bool m_anyCycle = false;
    bool m_biff5;
};

void Recalc::scanGlobals()
{
    std::uint16_t id, size;
    qint64 pos = 0;
    int supbooks = 0;
    while (record(pos, id, size)) {
        const char *d = body(pos);
        if (id == biff::rec::Eof)
            break;
        switch (id) {
        case biff::rec::BoundSheet:
            if (size >= 4)
                m_sheetOffsets.push_back(u32(d));
            break;
        case biff::rec::SupBook:
            // SUPBOOK: u16 sheet count, u16 0x0401 for this workbook (0x3A01: add-ins).
            if (size == 4 && u16(d + 2) == 0x0401 && m_links.selfSupbook < 0)
                m_links.selfSupbook = supbooks;
            ++supbooks;
            m_links.externNames.emplace_back();
            break;
        case ExternName: {
            // EXTERNNAME: u16 flags, 4 bytes, ShortXLUnicodeString name, formula.
            if (size < 8 || m_links.externNames.empty())
                break;
            QString n;
            biff::readUnicodeString(d + 6, size - 6, n, true);
            m_links.externNames.back().push_back(n);
            break;
        }
        case biff::rec::ExternSheet: {
            // EXTERNSHEET: u16 count, (u16 supbook, u16 first sheet, u16 last sheet) each. Excel
            // 5.0/95 names a sheet or file in each instead; its references are mapped apart.
            if (size < 2 || m_biff5)
                break;
            const int n = std::min<int>(u16(d), (size - 2) / 6);
            for (int i = 0; i < n; ++i) {
                const char *e = d + 2 + 6 * i;
                const int first = u16(e + 2), last = u16(e + 4);
                m_links.externSheets.push_back({u16(e), first >= 0xFFFE ? -1 : first, last >= 0xFFFE ? -1 : last});
            }
            break;
        }
        case biff::rec::Name: {
            // NAME: u16 flags (0x02 function, 0x20 built-in), u8 key, u8 name length, u16 formula
            // size, u16, u16 sheet (1-based), 4 text lengths, name, formula. Excel 5.0/95 has
            // no option byte before the name, whose characters are 8-bit.
            formula::Links::DefinedName n;
            if (m_biff5 && size >= 14) {
                const std::uint16_t flags = u16(d);
                const int cch = std::uint8_t(d[3]);
                const int cce = u16(d + 4);
                n.function = flags & 0x0002;
                n.scopeSheet = u16(d + 8) ? u16(d + 8) - 1 : -1;
                if (14 + cch <= size) {
                    if (!(flags & 0x0020))
                        n.name = biff::textFromCodepage(QByteArrayView(d + 14, cch), m_book.codepage);
                    if (14 + cch + cce <= size)
                        n.rgce = QByteArray(d + 14 + cch, cce); // made readable once the sheets are known
                }
            } else if (!m_biff5 && size >= 15) {
                const std::uint16_t flags = u16(d);
                const int cch = std::uint8_t(d[3]);
                const int cce = u16(d + 4);
                n.function = flags & 0x0002;
                n.scopeSheet = u16(d + 8) ? u16(d + 8) - 1 : -1;
                const bool wide = d[14] & 1;
                const int used = 15 + cch * (wide ? 2 : 1);
                if (used <= size) {
                    biff::Continued in(d + 15, size - 15);
                    in.chars(n.name, std::uint32_t(cch), wide);
                    if (flags & 0x0020)
                        n.name.clear(); // a built-in name (print area and such) is no function
                    if (used + cce <= size)
                        n.rgce = QByteArray(d + used, cce);
                }
            }
            m_links.names.push_back(std::move(n));
            break;
        }
        case RecalcId:
            m_recalcId = pos;
            break;
        default:
            break;
        }
        pos += 4 + size;
    }
    m_links.sheetCount = int(m_sheetOffsets.size());
    if (m_biff5)
        for (formula::Links::DefinedName &n : m_links.names)
            if (!n.rgce.isEmpty())
                n.rgce = tokens(n.rgce.constData(), int(n.rgce.size()), false);
}

void Recalc::scanSheet(int sheet, qint64 pos)
{
    std::uint16_t id, size;
    if (!record(pos, id, size) || id != biff::rec::Bof8)
        return;
    pos += 4 + size;
    int depth = 0;
    int last = -1; // the FORMULA record a STRING record would belong to
    while (record(pos, id, size)) {
        const char *d = body(pos);
        const qint64 here = pos;
        pos += 4 + size;
        if (depth > 0) {
            if (id == biff::rec::Eof)
                --depth;
            else if (id == biff::rec::Bof8)
                ++depth;
            continue;
        }
        if (id == biff::rec::Eof)
            break;
        switch (id) {
        case biff::rec::Bof8:
            ++depth;
            last = -1;
            break;
        case biff::rec::Formula: {
            // FORMULA: u16 row, u16 col, u16 xf, 8-byte result, u16 flags, u32, u16 cce, rgce, rgcb.
            if (size < 22)
                break;
            FCell c;
            c.sheet = sheet;
            c.row = u16(d);
            c.col = u16(d + 2) & 0xFF;
            c.offset = here;
            c.size = size;
            c.stringAt = pos;
            const int cce = u16(d + 20);
            formula::Host host{sheet, c.row, c.col, &m_links};
            m_formulas.push_back(decodeAt(d, size, 22, cce, host));
            c.formula = int(m_formulas.size()) - 1;
            m_fcells.push_back(c);
            last = int(m_fcells.size()) - 1;
            break;
        }
        case biff::rec::ShrFmla:
            // SHRFMLA: u16 first row, u16 last row, u8 first col, u8 last col, u8, u8 count,
            // u16 cce, rgce, rgcb.
            if (size >= 10 && m_biff5) {
                const QByteArray t = tokens(d + 10, std::min<int>(u16(d + 8), size - 10), true);
                m_shared.push_back({sheet, u16(d), u16(d + 2), std::uint8_t(d[4]), std::uint8_t(d[5]), t, int(t.size())});
            } else if (size >= 10) {
                m_shared.push_back({sheet, u16(d), u16(d + 2), std::uint8_t(d[4]), std::uint8_t(d[5]),
                                    QByteArray(d + 10, size - 10), u16(d + 8)});
            }
            if (last >= 0)
                m_fcells[std::size_t(last)].stringAt = pos;
            break;
        case biff::rec::Array: {
            // ARRAY: u16 first row, u16 last row, u8 first col, u8 last col, u16 flags, u32,
            // u16 cce, rgce, rgcb. Absolute references.
            if (size >= 14) {
                ArrayRec a{sheet, u16(d), u16(d + 2), std::uint8_t(d[4]), std::uint8_t(d[5])};
                formula::Host host{sheet, a.row1, a.col1, &m_links};
                m_formulas.push_back(decodeAt(d, size, 14, u16(d + 12), host));
                a.formula = int(m_formulas.size()) - 1;
                m_arrays.push_back(std::move(a));
            }
            if (last >= 0)
                m_fcells[std::size_t(last)].stringAt = pos;
            break;
        }
        case biff::rec::Table:
            if (last >= 0)
                m_fcells[std::size_t(last)].stringAt = pos;
            break;
        case biff::rec::String:
            if (last >= 0) {
                FCell &c = m_fcells[std::size_t(last)];
                c.stringAt = here;
                qint64 end = pos;
                std::uint16_t nid, nsize;
                while (record(end, nid, nsize) && nid == biff::rec::Continue)
                    end += 4 + nsize;
                c.stringLen = end - here;
                pos = end;
            }
            last = -1;
            break;
        default:
            last = -1;
            break;
        }
    }
}

// Cells whose FORMULA holds only a pointer to a shared or array formula get that formula.
void Recalc::resolve()
{
    std::unordered_map<std::uint64_t, int> shared, arrays;
    for (std::size_t i = 0; i < m_shared.size(); ++i)
        shared.emplace(key(m_shared[i].sheet, m_shared[i].row1, m_shared[i].col1), int(i));
    for (std::size_t i = 0; i < m_arrays.size(); ++i)
        arrays.emplace(key(m_arrays[i].sheet, m_arrays[i].row1, m_arrays[i].col1), int(i));
    for (FCell &c : m_fcells) {
        const formula::Formula &f = m_formulas[std::size_t(c.formula)];
        if (!f.sharedRef)
            continue;
        const std::uint64_t k = key(c.sheet, f.expRow, f.expCol);
        if (const auto a = arrays.find(k); a != arrays.end()) {
            const ArrayRec &ar = m_arrays[std::size_t(a->second)];
            if (c.row >= ar.row1 && c.row <= ar.row2 && c.col >= ar.col1 && c.col <= ar.col2) {
                c.array = a->second;
                c.formula = ar.formula;
                continue;
            }
        }
        if (const auto s = shared.find(k); s != shared.end()) {
            const SharedBody &sb = m_shared[std::size_t(s->second)];
            formula::Host host{c.sheet, c.row, c.col, &m_links, true};
            m_formulas[std::size_t(c.formula)] =
                formula::decode(sb.body.constData(), int(sb.body.size()), sb.cce, host);
            continue;
        }
        formula::Formula &bad = m_formulas[std::size_t(c.formula)];
        bad.supported = false;
        bad.knownRefs = false;
        bad.why = QStringLiteral("shared formula not found");
    }
    m_cells.resize(m_fcells.size());
    for (std::size_t i = 0; i < m_fcells.size(); ++i) {
        if (m_fcells[i].seed)
            continue;
        m_cells.addFormula(m_fcells[i].sheet, m_fcells[i].row, m_fcells[i].col, int(i));
        m_columns[key(m_fcells[i].sheet, 0, m_fcells[i].col)].cells.emplace_back(m_fcells[i].row, int(i));
    }
    m_place.assign(m_fcells.size(), {nullptr, -1});
    for (auto &[k, column] : m_columns) {
        column.prepare();
        for (std::size_t p = 0; p < column.cells.size(); ++p)
            m_place[std::size_t(column.cells[p].second)] = {&column, int(p)};
    }
}

template<typename F>
void Recalc::formulasIn(const formula::Area &a, F f) const
{
    for (int col = a.col1; col <= a.col2; ++col) {
        const auto it = m_columns.find(key(a.sheet, 0, col));
        if (it == m_columns.end())
            continue;
        const auto &v = it->second.cells;
        for (auto p = std::lower_bound(v.begin(), v.end(), std::pair(a.row1, -1)); p != v.end() && p->first <= a.row2; ++p)
            f(p->second);
    }
}

// Depth-first over the cells each formula reads, without recursion (a chain of formulas
// may be 65,000 long). A formula is finished once everything it reads is; a dependent is
// computed right then, so it always sees the new values of what it depends on.
void Recalc::dependents()
{
    const std::size_t n = m_fcells.size();
    m_state.assign(n, 0);
    m_dep.assign(n, 0);
    m_bad.assign(n, 0);
    m_cycle.assign(n, 0);

    // Ranges read by many formulas (a filled-down $I$1:$I$2 or a total's column) are
    // looked through once: what they hold is remembered per range.
    struct RangeInfo { std::uint8_t dep = 0, bad = 0, done = 0; };
    QHash<QByteArray, RangeInfo> ranges;
    auto rangeKey = [](const formula::Area &a) {
        return QByteArray(reinterpret_cast<const char *>(&a), sizeof a);
    };
    auto seeded = [this](const formula::Area &a) {
        for (const CellAddress &s : m_seeds)
            if (a.contains(s.sheet, s.row, s.col))
                return true;
        return false;
    };

    struct Frame {
        int cell;
        std::size_t ref = 0;  // next range of the formula to look at
        // Within a range of several cells: where the look through it stands.
        QByteArray range;     // key of that range, empty when none is open
        int col = 0, lo = -1, hi = 0;
        std::uint8_t rdep = 0, rbad = 0;
    };
    std::vector<Frame> stack;

    auto finish = [this](int cell) {
        m_state[std::size_t(cell)] = 2;
        if (m_cycle[std::size_t(cell)] && m_dep[std::size_t(cell)])
            m_bad[std::size_t(cell)] = 1;
        if (m_dep[std::size_t(cell)])
            compute(cell);
        const auto [column, p] = m_place[std::size_t(cell)];
        if (column)
            column->finished(p, m_dep[std::size_t(cell)], m_dep[std::size_t(cell)] && m_bad[std::size_t(cell)]);
    };
    // Folds what a finished (or open) cell says into the frame.
    auto take = [this](Frame &fr, int child) {
        if (m_state[std::size_t(child)] == 1) { // back on the path: a circular reference
            m_cycle[std::size_t(fr.cell)] = 1;
            m_anyCycle = true;
            return;
        }
        m_dep[std::size_t(fr.cell)] |= m_dep[std::size_t(child)];
        m_bad[std::size_t(fr.cell)] |= m_dep[std::size_t(child)] && m_bad[std::size_t(child)];
    };

    for (std::size_t i = 0; i < n; ++i)
        if (m_fcells[i].seed)
            m_state[i] = 2;
    for (std::size_t root = 0; root < n; ++root) {
        if (m_state[root])
            continue;
        m_state[root] = 1;
        stack.push_back({int(root)});
        while (!stack.empty()) {
            Frame &fr = stack.back();
            const int cell = fr.cell;
            // An open range: step through the formula cells not yet finished, column by column.
            if (!fr.range.isEmpty()) {
                const formula::Formula &f = m_formulas[std::size_t(m_fcells[std::size_t(cell)].formula)];
                const formula::Area &a = f.areas[fr.ref];
                bool descended = false;
                for (; fr.col <= a.col2; ++fr.col, fr.lo = -1) {
                    const auto it = m_columns.find(key(a.sheet, 0, fr.col));
                    if (it == m_columns.end())
                        continue;
                    Column &column = it->second;
                    if (fr.lo < 0) {
                        fr.lo = column.lower(a.row1);
                        fr.hi = column.lower(a.row2 + 1);
                    }
                    for (int p = column.find(fr.lo); p < fr.hi; p = column.find(p + 1)) {
                        const int child = column.cells[std::size_t(p)].second;
                        if (m_state[std::size_t(child)] == 0) {
                            m_state[std::size_t(child)] = 1;
                            stack.push_back({child});
                            descended = true;
                            break;
                        }
                        take(fr, child); // on the path: a circular reference
                    }
                    if (descended)
                        break;
                    fr.rdep |= Column::sum(column.depTree, fr.hi) - Column::sum(column.depTree, fr.lo) > 0;
                    fr.rbad |= Column::sum(column.badTree, fr.hi) - Column::sum(column.badTree, fr.lo) > 0;
                }
                if (descended)
                    continue;
                RangeInfo &ri = ranges[fr.range];
                ri.dep |= fr.rdep;
                ri.bad |= fr.rbad;
                ri.done = 1;
                m_dep[std::size_t(cell)] |= ri.dep;
                m_bad[std::size_t(cell)] |= ri.dep && ri.bad;
                fr.range.clear();
                ++fr.ref;
                continue;
            }
            const formula::Formula &f = m_formulas[std::size_t(m_fcells[std::size_t(cell)].formula)];
            if (fr.ref == 0 && !f.knownRefs) {
                // It may read anything: it cannot be told apart from a dependent.
                m_dep[std::size_t(cell)] = 1;
                m_bad[std::size_t(cell)] = 1;
            }
            if (fr.ref >= f.areas.size()) {
                stack.pop_back();
                finish(cell);
                if (!stack.empty()) {
                    Frame &parent = stack.back();
                    if (parent.range.isEmpty()) { // a range picks it up through its column
                        take(parent, cell);
                        ++parent.ref;
                    }
                }
                continue;
            }
            const formula::Area &a = f.areas[fr.ref];
            if (seeded(a))
                m_dep[std::size_t(cell)] = 1;
            if (a.single()) {
                const int at = m_cells.formulaAt(a.sheet, a.row1, a.col1);
                if (at < 0 || at == cell) {
                    if (at >= 0) { // reads itself
                        m_cycle[std::size_t(cell)] = 1;
                        m_anyCycle = true;
                    }
                    ++fr.ref;
                    continue;
                }
                const int child = at;
                if (m_state[std::size_t(child)] == 0) {
                    m_state[std::size_t(child)] = 1;
                    stack.push_back({child});
                    continue;
                }
                take(fr, child);
                ++fr.ref;
                continue;
            }
            const QByteArray rk = rangeKey(a);
            const auto known = ranges.constFind(rk);
            if (known != ranges.constEnd() && known->done) {
                m_dep[std::size_t(cell)] |= known->dep;
                m_bad[std::size_t(cell)] |= known->dep && known->bad;
                ++fr.ref;
                continue;
            }
            ranges.insert(rk, RangeInfo{});
            fr.range = rk;
            fr.col = a.col1;
            fr.lo = -1;
            fr.rdep = fr.rbad = 0;
        }
    }

    if (!m_anyCycle)
        return;
    // With circular references the walk above may have finished a formula before all it
    // depends on was known: settle the rest. Whatever reads a dependent is one; whatever
    // reads a value that could not be computed keeps its cached value too.
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (m_fcells[i].seed)
                continue;
            const formula::Formula &f = m_formulas[std::size_t(m_fcells[i].formula)];
            bool dep = false, bad = false;
            for (const formula::Area &a : f.areas) {
                if (seeded(a))
                    dep = true;
                formulasIn(a, [&](int c) {
                    if (m_dep[std::size_t(c)]) {
                        dep = true;
                        bad = bad || m_bad[std::size_t(c)] || m_cycle[std::size_t(c)];
                    }
                });
            }
            if (dep && (!m_dep[i] || (bad && !m_bad[i]) || (m_cycle[i] && !m_bad[i]))) {
                m_dep[i] = 1;
                m_bad[i] = 1;
                changed = true;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (m_dep[i] && m_bad[i])
            m_cells.unsetComputed(int(i));
}

void Recalc::compute(int i)
{
    FCell &c = m_fcells[std::size_t(i)];
    const formula::Formula &f = m_formulas[std::size_t(c.formula)];
    if (m_bad[std::size_t(i)] || !f.supported || !f.knownRefs) {
        m_bad[std::size_t(i)] = 1;
        return;
    }
    Value v;
    if (c.array >= 0) {
        ArrayRec &a = m_arrays[std::size_t(c.array)];
        if (!a.done) {
            formula::Host host{a.sheet, a.row1, a.col1, &m_links};
            a.result = formula::evaluate(f, m_cells, host, true);
            a.done = true;
        }
        v = a.result;
        if (v.type == Value::Array) {
            const formula::Matrix &m = *v.matrix;
            const int r = m.rows == 1 ? 0 : c.row - a.row1, k = m.cols == 1 ? 0 : c.col - a.col1;
            v = r < m.rows && k < m.cols ? m.at(r, k) : Value::error(formula::NA);
            if (v.type == Value::Empty)
                v = Value::number(0);
        }
    } else {
        formula::Host host{c.sheet, c.row, c.col, &m_links};
        v = formula::evaluate(f, m_cells, host, false);
    }
    m_cells.setComputed(i, std::move(v));
    m_order.push_back(i);
}

// Excel 5.0/95 STRING: u16 length, 8-bit characters in the workbook's code page (255 at most).
QByteArray stringRecord5(const QString &s, int codepage)
{
    const QByteArray chars = biff::textToCodepage(s, codepage).left(255);
    QByteArray out;
    const auto put16 = [&](std::uint16_t v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    put16(biff::rec::String);
    put16(std::uint16_t(2 + chars.size()));
    put16(std::uint16_t(chars.size()));
    return out + chars;
}

QByteArray stringRecords(const QString &s)
{
    // STRING: XLUnicodeString; past 8224 bytes the characters go on in CONTINUE records,
    // each opening with the option byte.
    bool wide = false;
    for (QChar ch : s)
        if (ch.unicode() > 0xFF) {
            wide = true;
            break;
        }
    const int width = wide ? 2 : 1;
    QByteArray out;
    auto put16 = [](QByteArray &b, std::uint16_t v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    auto chars = [&](QByteArray &b, qsizetype from, qsizetype n) {
        for (qsizetype i = from; i < from + n; ++i) {
            const char16_t u = s.at(i).unicode();
            b.append(char(u & 0xFF));
            if (wide)
                b.append(char(u >> 8));
        }
    };
    constexpr int Max = 8224;
    QByteArray first;
    put16(first, std::uint16_t(s.size()));
    first.append(char(wide ? 1 : 0));
    qsizetype pos = std::min<qsizetype>(s.size(), (Max - 3) / width);
    chars(first, 0, pos);
    put16(out, biff::rec::String);
    put16(out, std::uint16_t(first.size()));
    out += first;
    while (pos < s.size()) {
        const qsizetype n = std::min<qsizetype>(s.size() - pos, (Max - 1) / width);
        QByteArray cont;
        cont.append(char(wide ? 1 : 0));
        chars(cont, pos, n);
        pos += n;
        put16(out, biff::rec::Continue);
        put16(out, std::uint16_t(cont.size()));
        out += cont;
    }
    return out;
}

// The 8 result bytes of a FORMULA record: a double, or a marker whose last two bytes are
// 0xFFFF with the kind in byte 0 (0 text in a STRING record, 1 boolean, 2 error, 3 "").
void resultBytes(const Value &v, char *b)
{
    std::memset(b, 0, 8);
    switch (v.type) {
    case Value::Number: std::memcpy(b, &v.num, 8); return;
    case Value::Text: b[0] = char(v.str.isEmpty() ? 3 : 0); break;
    case Value::Boolean: b[0] = 1; b[2] = char(v.num != 0 ? 1 : 0); break;
    case Value::Error: b[0] = 2; b[2] = char(int(v.num)); break;
    default: b[0] = 3; break;
    }
    b[6] = char(0xFF);
    b[7] = char(0xFF);
}

void Recalc::encode(StreamRecalculation &out)
{
    // Each FORMULA record that changes is replaced whole: the result, and for a dependent
    // that cannot be computed here the always-calculate option bit.
    std::vector<StreamEdit> records; // new FORMULA records; `length` 0 until made
    std::vector<int> recordOfCell(m_fcells.size(), -1);
    auto recordOf = [&](int i) -> QByteArray & {
        int &k = recordOfCell[std::size_t(i)];
        if (k < 0) {
            const FCell &c = m_fcells[std::size_t(i)];
            k = int(records.size());
            records.push_back({c.offset, 4 + c.size, QByteArray(m_s.data() + c.offset, 4 + c.size)});
        }
        return records[std::size_t(k)].bytes;
    };
    out.changed.reserve(m_order.size());
    for (const int i : m_order) {
        if (m_bad[std::size_t(i)]) // settled as unsupported after a circular reference
            continue;
        const FCell &c = m_fcells[std::size_t(i)];
        const Value v = *m_cells.computed(i);
        out.changed.push_back({{c.sheet, c.row, c.col}, v});
        char result[8];
        resultBytes(v, result);
        if (std::memcmp(m_s.data() + c.offset + 4 + 6, result, 8) != 0)
            std::memcpy(recordOf(i).data() + 4 + 6, result, 8);
        const bool text = v.type == Value::Text && !v.str.isEmpty();
        const QByteArray str = !text ? QByteArray() : m_biff5 ? stringRecord5(v.str, m_book.codepage) : stringRecords(v.str);
        if (c.stringLen > 0) {
            if (QByteArrayView(m_s.data() + c.stringAt, c.stringLen) != str)
                out.edits.push_back({c.stringAt, c.stringLen, str});
        } else if (text) {
            out.edits.push_back({c.stringAt, 0, str});
        }
    }
    for (std::size_t i = 0; i < m_fcells.size(); ++i) {
        if (!m_dep[i] || !m_bad[i])
            continue;
        const FCell &c = m_fcells[i];
        out.unsupported.push_back({c.sheet, c.row, c.col});
        // Ask the spreadsheet application to compute this one whenever it opens the file.
        const std::uint16_t flags = u16(m_s.data() + c.offset + 4 + 14);
        if (!(flags & FormulaAlwaysCalc)) {
            const std::uint16_t nf = flags | FormulaAlwaysCalc;
            QByteArray &r = recordOf(int(i));
            r[4 + 14] = char(nf & 0xFF);
            r[4 + 15] = char(nf >> 8);
        }
    }
    std::sort(records.begin(), records.end(), [](const StreamEdit &a, const StreamEdit &b) { return a.offset < b.offset; });
    // STRING edits first at an offset: merge the two sorted lists, keeping that order.
    std::vector<StreamEdit> strings = std::move(out.edits);
    out.edits.clear();
    std::sort(strings.begin(), strings.end(), [](const StreamEdit &a, const StreamEdit &b) { return a.offset < b.offset; });
    out.edits.reserve(strings.size() + records.size() + 1);
    std::merge(std::make_move_iterator(strings.begin()), std::make_move_iterator(strings.end()),
               std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()),
               std::back_inserter(out.edits), [](const StreamEdit &a, const StreamEdit &b) { return a.offset < b.offset; });
    if (!out.unsupported.empty() && m_recalcId >= 0) {
        // RECALCID: u16 record id, u16, u32 engine build. An engine older than the
        // application's makes it recalculate every formula after loading.
        std::uint16_t id, size;
        if (record(m_recalcId, id, size) && size >= 8 && u32(body(m_recalcId) + 4) != 0) {
            QByteArray r(m_s.data() + m_recalcId, 4 + size);
            r.replace(8, 4, QByteArray(4, '\0'));
            out.edits.push_back({m_recalcId, r.size(), r});
        }
    }
    // A STRING inserted after a FORMULA record stays before the edit of the record that
    // follows, at the same offset.
    std::stable_sort(out.edits.begin(), out.edits.end(), [](const StreamEdit &a, const StreamEdit &b) {
        return a.offset < b.offset;
    });
    std::sort(out.unsupported.begin(), out.unsupported.end(), [](const CellAddress &a, const CellAddress &b) {
        return std::tie(a.sheet, a.row, a.col) < std::tie(b.sheet, b.row, b.col);
    });
}

StreamRecalculation Recalc::run(const std::vector<CellChange> &changes)
{
    scanGlobals();
    // A FORMULA record takes 30 bytes at least.
    m_fcells.reserve(std::size_t(m_s.size() / 64));
    m_formulas.reserve(std::size_t(m_s.size() / 64));
    for (std::size_t i = 0; i < m_sheetOffsets.size(); ++i)
        scanSheet(int(i), m_sheetOffsets[i]);
    for (const CellChange &ch : changes) {
        m_seeds.push_back(ch.cell);
        m_cells.change(ch.cell, ch.value);
    }
    for (FCell &c : m_fcells)
        for (const CellAddress &s : m_seeds)
            if (c.sheet == s.sheet && c.row == s.row && c.col == s.col)
                c.seed = true;
    resolve();
    StreamRecalculation out;
    out.formulas = m_fcells.size();
    if (!m_fcells.empty()) {
        dependents();
        encode(out);
    }
    return out;
}

} // namespace

StreamRecalculation recalculate(QByteArrayView stream, const Workbook &book, const std::vector<CellChange> &changes)
{
    return Recalc(stream, book).run(changes);
}

bool hasFormulas(QByteArrayView s)
{
    for (qint64 pos = 0; pos + 4 <= s.size(); pos += 4 + u16(s.data() + pos + 2)) {
        const std::uint16_t id = u16(s.data() + pos);
        if (id == biff::rec::Formula || id == biff::rec::ShrFmla || id == biff::rec::Array)
            return true;
    }
    return false;
}

std::vector<RecordEdit> recordEdits(const StreamRecalculation &r)
{
    std::vector<RecordEdit> out;
    out.reserve(r.edits.size());
    for (const StreamEdit &e : r.edits)
        out.push_back({e.offset, e.length, e.bytes});
    return out;
}

Recalculation writeNumbersRecalculated(const QString &path, const std::vector<CellChange> &numbers,
                                       const Workbook *book, const std::optional<headcache::FileId> &expected)
{
    const std::optional<headcache::FileId> id = expected ? expected : headcache::fileId(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(Error::Kind::Io, QStringLiteral("Cannot open %1: %2").arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    f.close();
    WorkbookFile file(bytes);
    Workbook read;
    if (!book) {
        read = biff::readCompound(CompoundFile(QByteArrayView(bytes)));
        book = &read;
    }
    StreamRecalculation r = recalculate(file.stream(), *book, numbers);
    // The recalculated records first: a STRING inserted after a formula must stay next to it
    // when the cell's own record goes in at the same place.
    std::vector<RecordEdit> edits;
    edits.reserve(r.edits.size() + 4 * numbers.size());
    for (StreamEdit &e : r.edits)
        edits.push_back({e.offset, e.length, std::move(e.bytes)});
    r.edits.clear();
    for (const CellChange &n : numbers)
        for (RecordEdit &e : numberCellEdits(file.stream(), n.cell.sheet, std::uint16_t(n.cell.row),
                                             std::uint16_t(n.cell.col), n.value.num))
            edits.push_back(std::move(e));
    file.applyEdits(std::move(edits));
    saveAtomically(path, file.toBytes(), id);
    return r;
}

QByteArray workbookStream(const QByteArray &file)
{
    const CompoundFile cf{QByteArrayView(file)};
    for (std::uint32_t i : cf.children(0)) {
        const CompoundFile::Entry &e = cf.entries()[i];
        if (e.type != CompoundFile::EntryType::Stream)
            continue;
        if (e.name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) != 0)
            continue;
        QByteArray storage;
        const QByteArrayView v = cf.stream(i, storage);
        return v.toByteArray();
    }
    throw Error(Error::Kind::NoWorkbook, QStringLiteral("The file holds no Excel workbook"));
}

} // namespace xls
