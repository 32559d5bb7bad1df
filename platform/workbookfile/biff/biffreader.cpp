#include "biffreader.h"

#include "biffstream.h"
#include "numberformat.h"

#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <optional>
#include <unordered_set>

namespace xls::biff {

namespace {

[[noreturn]] void damaged(const QString &why)
{
    throw Error(Error::Kind::Damaged, QStringLiteral("The workbook is damaged (%1)").arg(why));
}

struct RawName {
    DefinedName name;
    QByteArray formula;
};

class Reader {
public:
    Reader(const CompoundFile::Stream &stream, const ReadOptions &options)
        : m_stream(stream), m_win(stream), m_size(stream.size()), m_truncated(stream.truncated()),
          m_rowLimit(options.maxRows ? options.maxRows : std::numeric_limits<std::uint32_t>::max()),
          m_head(options.maxRows > 0) {}
    Workbook run();

private:
    void readGlobals();
    void readSheet(Sheet &sheet, std::uint32_t offset, qint64 end);
    bool isBofAt(std::uint32_t offset) const;
    std::vector<std::uint32_t> substreamsInOrder();
    void readSst(const Record &r, Records &recs);
    void startSst(qint64 offset);
    void finishSst();
    void finishHead();
    void readName(const Record &r);
    void resolveNames();
    bool isDateXf(std::uint16_t xf) const { return xf < m_xfDate.size() && m_xfDate[xf]; }
    [[noreturn]] void cutShort() const
    {
        damaged(m_truncated ? QStringLiteral("the file is truncated")
                            : QStringLiteral("the workbook stream is cut short"));
    }

    const CompoundFile::Stream &m_stream;
    Window m_win;
    qint64 m_size;
    bool m_truncated;
    const std::uint32_t m_rowLimit; // cells of rows from here on are not kept
    const bool m_head;
    Workbook m_wb;
    std::vector<std::uint32_t> m_sheetOffsets;
    std::vector<std::uint16_t> m_xfFormat;
    std::vector<bool> m_xfDate;
    std::vector<std::pair<std::uint16_t, QString>> m_formats;
    std::vector<RawName> m_names;
    // EXTERNSHEET: (supbook, first sheet, last sheet); the supbook that is this workbook.
    std::vector<std::array<std::uint16_t, 3>> m_externSheets;
    int m_supbookCount = 0;
    int m_selfSupbook = -1;
    std::int32_t m_emptyString = -1;
    std::size_t m_sstCount = 0;

    // Head-only read: the string table is stepped over and counted, with a mark where every
    // 64th string starts; once the kept cells tell which strings they need, those alone
    // are decoded, each from the mark before it.
    struct SstMark {
        std::uint32_t index;    // of the string that starts here
        qint64 sst;             // offset of the SST record
        qint64 segment;         // offset of the CONTINUE record read, -1: the SST record itself
        qsizetype position;     // in that record's body (after the SST's 8-byte head)
    };
    static constexpr std::uint32_t MarkEvery = 64;
    std::vector<SstMark> m_sstMarks;
    std::vector<std::uint32_t> m_wanted;
    bool m_dropped = false; // some cell lay past the head

    // Whole read: the first string table is decoded on a second thread while the sheets are
    // read. Until it is done, texts the sheets add stand as -2 - (their place among them),
    // and the highest shared-string index a cell used waits to be checked.
    std::future<std::vector<QString>> m_sstJob; // last member: its end waits for the thread
    bool m_sstPending = false;
    std::int64_t m_maxSstUsed = -1;
};

// Room for the strings an SST record promises, bounded by the stream: each string takes at
// least 3 bytes.
void reserveSst(const Record &r, const Records &recs, std::vector<QString> &strings)
{
    const std::uint32_t unique = u32(r.data + 4);
    const std::size_t maxStrings = std::size_t(recs.size() - recs.pos()) / 3 + 1;
    reserveLarge(strings, strings.size() + std::min<std::size_t>(unique, maxStrings), unique <= maxStrings);
}

// Appends the strings of the SST record r (at least 8 bytes) and its CONTINUE records. A
// string cut off at the end of the table ends it: what is complete is kept.
void appendSst(const Record &r, Records &recs, std::vector<QString> &strings)
{
    reserveSst(r, recs, strings);
    Continued in(r.data + 8, r.size - 8, &recs);
    // Characters never outnumber the bytes that hold them.
    StringPool pool(qsizetype(std::min<qint64>(qint64(u32(r.data + 4)) * 24, recs.size() - recs.pos())));
    QString s;
    while (!in.atEnd()) {
        if (!readSstString(in, &pool, s))
            break;
        strings.push_back(std::move(s));
        s = QString();
    }
}

// A whole read's shared strings, decoded from the SST record at offset through a window of
// its own.
std::vector<QString> decodeSst(const CompoundFile::Stream &stream, qint64 offset)
{
    std::vector<QString> strings;
    Window win(stream);
    Records recs(win, offset);
    Record r;
    if (recs.next(r) && r.size >= 8)
        appendSst(r, recs, strings);
    return strings;
}

int versionOf(const Record &r)
{
    if (r.id == rec::Bof8 || r.id == rec::Bof4 || r.id == rec::Bof3 || r.id == rec::Bof2) {
        if (r.id == rec::Bof2)
            return 20;
        if (r.id == rec::Bof3)
            return 30;
        if (r.id == rec::Bof4)
            return 40;
        if (r.size < 4)
            return 0;
        const std::uint16_t v = u16(r.data);
        if (v == 0x0600)
            return 80;
        if (v == 0x0500)
            return 50;
        return v < 0x0600 ? 50 : 80; // unknown stamps: judge by the side of BIFF8 they fall on
    }
    return 0;
}

Workbook Reader::run()
{
    readGlobals();
    // Some writers get the sheet offsets wrong; the substreams in stream order stand in then.
    std::vector<std::uint32_t> inOrder;
    bool scanned = false;
    std::vector<std::uint32_t> starts = m_sheetOffsets;
    std::sort(starts.begin(), starts.end());
    // A substream is read for one sheet only: sheets sharing one would multiply its cells
    // far past what the file holds.
    std::unordered_set<std::uint32_t> read;
    for (std::size_t i = 0; i < m_wb.sheets.size(); ++i) {
        if (m_wb.sheets[i].kind != SheetKind::Worksheet)
            continue;
        std::uint32_t offset = m_sheetOffsets[i];
        if (!isBofAt(offset) || read.count(offset)) {
            if (!scanned) {
                inOrder = substreamsInOrder();
                scanned = true;
            }
            if (inOrder.size() == m_wb.sheets.size()) {
                offset = inOrder[i];
                starts = inOrder;
            }
        }
        if (!read.insert(offset).second)
            damaged(QStringLiteral("sheet \"%1\" shares its records with another sheet").arg(m_wb.sheets[i].name));
        // The next substream bounds this one, which bounds what its cells may reserve.
        const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
        readSheet(m_wb.sheets[i], offset, next == starts.end() ? m_size : qint64(*next));
    }
    finishSst();
    if (m_head)
        finishHead();
    resolveNames();
    return std::move(m_wb);
}

void Reader::readGlobals()
{
    Records recs(m_win, 0);
    Record r;
    if (!recs.next(r) || versionOf(r) == 0)
        damaged(QStringLiteral("the workbook stream does not start with a BOF record"));
    bool eof = false;
    while (!eof && recs.next(r)) {
        switch (r.id) {
        case rec::Eof:
            eof = true;
            break;
        case rec::FilePass:
            // FILEPASS: everything after it is encrypted.
            throw Error(Error::Kind::Encrypted, QStringLiteral("The workbook is password-protected"));
        case rec::Codepage:
            // CODEPAGE: u16 code page of 8-bit strings (1200 = UTF-16).
            if (r.size >= 2)
                m_wb.codepage = u16(r.data);
            break;
        case rec::DateMode:
            // DATEMODE: u16, 1 = dates count from 1904-01-01.
            if (r.size >= 2)
                m_wb.dateMode = u16(r.data) ? 1 : 0;
            break;
        case rec::Format: {
            // FORMAT: u16 format id, XLUnicodeString format text.
            if (r.size < 5)
                break;
            QString text;
            if (readUnicodeString(r.data + 2, r.size - 2, text))
                m_formats.emplace_back(u16(r.data), text);
            break;
        }
        case rec::Xf:
            // XF: u16 font, u16 number format id, ... (20 bytes); index = order of appearance.
            if (r.size >= 4)
                m_xfFormat.push_back(u16(r.data + 2));
            else
                m_xfFormat.push_back(0);
            break;
        case rec::BoundSheet: {
            // BOUNDSHEET: u32 stream offset of the sheet's BOF, u8 visibility, u8 sheet type,
            // ShortXLUnicodeString name.
            if (r.size < 8)
                damaged(QStringLiteral("a sheet entry is too short"));
            Sheet s;
            const std::uint8_t vis = std::uint8_t(r.data[4]) & 0x03;
            s.visibility = vis == 1 ? Visibility::Hidden : vis == 2 ? Visibility::VeryHidden : Visibility::Visible;
            s.rawKind = std::uint8_t(r.data[5]);
            switch (s.rawKind) {
            case 0x00: s.kind = SheetKind::Worksheet; break;
            case 0x01: s.kind = SheetKind::Macro; break;
            case 0x02: s.kind = SheetKind::Chart; break;
            case 0x06: s.kind = SheetKind::VBModule; break;
            default: s.kind = SheetKind::Unknown; break;
            }
            if (!readUnicodeString(r.data + 6, r.size - 6, s.name, true))
                damaged(QStringLiteral("a sheet name is cut short"));
            m_sheetOffsets.push_back(u32(r.data));
            m_wb.sheets.push_back(std::move(s));
            break;
        }
        case rec::Sst:
            if (!m_head && !m_sstPending && m_wb.strings.empty())
                startSst(r.offset);
            else
                readSst(r, recs);
            break;
        case rec::Name:
            readName(r);
            break;
        case rec::SupBook:
            // SUPBOOK: u16 sheet count, u16 0x0401 when it stands for this workbook.
            if (r.size == 4 && u16(r.data + 2) == 0x0401 && m_selfSupbook < 0)
                m_selfSupbook = m_supbookCount;
            ++m_supbookCount;
            break;
        case rec::ExternSheet: {
            // EXTERNSHEET: u16 count, then (u16 supbook, u16 first sheet, u16 last sheet) each.
            if (r.size < 2)
                break;
            Continued cont(r.data, r.size, &recs);
            std::uint16_t n = 0;
            cont.u16(n);
            for (std::uint16_t i = 0; i < n; ++i) {
                std::uint16_t a, b, c;
                if (!cont.u16(a) || !cont.u16(b) || !cont.u16(c))
                    break;
                m_externSheets.push_back({a, b, c});
            }
            break;
        }
        case rec::Bof8:
            // A BOF before the globals' EOF: the globals lost their end; stop here.
            eof = true;
            break;
        default:
            break;
        }
    }
    if (!eof)
        cutShort();

    // Date detection per XF: a custom FORMAT decides by its text, built-in ids by a table.
    // Format id -> date (1) or not (0); -1: no FORMAT record, the built-in table decides.
    std::vector<std::int8_t> formatDate(65536, -1);
    for (const auto &f : m_formats)
        formatDate[f.first] = isDateFormat(f.second) ? 1 : 0;
    m_xfDate.resize(m_xfFormat.size());
    for (std::size_t i = 0; i < m_xfFormat.size(); ++i) {
        const std::uint16_t id = m_xfFormat[i];
        m_xfDate[i] = formatDate[id] < 0 ? isBuiltinDateFormat(id) : formatDate[id] == 1;
    }
}

// SST: u32 total references, u32 unique count, then the strings, running on into CONTINUE
// records. A count that disagrees with the data is common; the data decides. A head-only
// read steps over the strings and leaves them null, to decode the few it needs later.
void Reader::startSst(qint64 offset)
{
    try {
        m_sstJob = std::async(std::launch::async, [&stream = m_stream, offset] { return decodeSst(stream, offset); });
        m_sstPending = true;
    } catch (const std::system_error &) { // no thread to be had: decode it here
        m_wb.strings = decodeSst(m_stream, offset);
        m_sstCount = m_wb.strings.size();
    }
}

// Puts the decoded table first, the sheets' own texts after it, and renumbers those.
void Reader::finishSst()
{
    if (!m_sstPending)
        return;
    m_sstPending = false;
    std::vector<QString> added = std::move(m_wb.strings);
    m_wb.strings = m_sstJob.get();
    m_sstCount = m_wb.strings.size();
    if (m_maxSstUsed >= 0 && std::size_t(m_maxSstUsed) >= m_sstCount)
        damaged(QStringLiteral("a cell refers to a missing shared string"));
    if (added.empty())
        return;
    m_wb.strings.insert(m_wb.strings.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    for (Sheet &sheet : m_wb.sheets)
        for (Cell &c : sheet.cells)
            if (c.text <= -2)
                c.text = cellTextIndex(std::int64_t(m_sstCount) + (-2 - std::int64_t(c.text)));
}

void Reader::readSst(const Record &r, Records &recs)
{
    if (r.size < 8)
        return;
    if (m_sstPending) { // a second table follows on from the first
        std::vector<QString> added = std::move(m_wb.strings);
        m_wb.strings = m_sstJob.get();
        m_sstPending = false;
        if (!added.empty()) // cannot be: sheets come after the globals
            damaged(QStringLiteral("the string table is misplaced"));
    }
    if (!m_head) {
        appendSst(r, recs, m_wb.strings);
        m_sstCount = m_wb.strings.size();
        return;
    }
    reserveSst(r, recs, m_wb.strings);
    Continued in(r.data + 8, r.size - 8, &recs);
    QString s;
    std::uint32_t index = std::uint32_t(m_wb.strings.size());
    for (std::uint32_t k = 0; !in.atEnd(); ++k, ++index) {
        if (k % MarkEvery == 0)
            m_sstMarks.push_back({index, r.offset, in.segment(), in.position()});
        if (!readSstString(in, nullptr, s))
            break;
    }
    m_wb.strings.resize(index);
    m_sstCount = m_wb.strings.size();
}

// The end of a head-only read: the shared strings the kept cells use (all of them when no
// cell was left out), each decoded from the nearest mark before it.
void Reader::finishHead()
{
    if (m_dropped) {
        std::sort(m_wanted.begin(), m_wanted.end());
        m_wanted.erase(std::unique(m_wanted.begin(), m_wanted.end()), m_wanted.end());
    } else {
        m_wanted.resize(m_sstCount);
        for (std::uint32_t i = 0; i < m_sstCount; ++i)
            m_wanted[i] = i;
    }
    StringPool pool(m_dropped ? 0 : qsizetype(std::min<qint64>(qint64(m_sstCount) * 24, m_size)));
    std::optional<Records> recs;
    std::optional<Continued> in;
    const SstMark *from = nullptr; // where `in` started
    std::uint32_t at = 0;          // index of the string `in` stands before
    QString s;
    for (const std::uint32_t want : m_wanted) {
        auto mark = std::upper_bound(m_sstMarks.begin(), m_sstMarks.end(), want,
                                     [](std::uint32_t i, const SstMark &m) { return i < m.index; });
        if (mark == m_sstMarks.begin())
            cutShort(); // cannot be: the first string of a table always has a mark
        --mark;
        if (from != &*mark || at > want) {
            // The stream is as it was when the strings were counted, so each step succeeds.
            Record r;
            recs.emplace(m_win, mark->segment < 0 ? mark->sst : mark->segment);
            if (!recs->next(r) || (mark->segment < 0 && r.size < 8))
                cutShort();
            if (mark->segment < 0)
                in.emplace(r.data + 8, r.size - 8, &*recs);
            else
                in.emplace(r.data, r.size, &*recs);
            in->advance(mark->position);
            from = &*mark;
            at = mark->index;
        }
        for (; at < want; ++at)
            if (!readSstString(*in, nullptr, s))
                cutShort();
        if (!readSstString(*in, &pool, s))
            cutShort();
        m_wb.strings[want] = std::move(s);
        s = QString();
        ++at;
    }
    m_wb.complete = !m_dropped;
}

// NAME (Lbl): u16 flags (0x01 hidden, 0x02 function, 0x08 procedure, 0x20 built-in), u8 shortcut key, u8 name length,
// u16 formula size, u16 reserved, u16 sheet index (1-based, 0 = workbook), 4 text lengths,
// then the name (option byte + characters; built-in names are one code byte) and formula.
void Reader::readName(const Record &r)
{
    if (r.size < 15)
        return;
    static const char *const builtins[] = {
        "Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database", "Criteria", "Print_Area",
        "Print_Titles", "Recorder", "Data_Form", "Auto_Activate", "Auto_Deactivate", "Sheet_Title",
        "_FilterDatabase"};
    const std::uint16_t flags = u16(r.data);
    const std::uint8_t cch = std::uint8_t(r.data[3]);
    const std::uint16_t cce = u16(r.data + 4);
    const std::uint16_t itab = u16(r.data + 8);
    RawName n;
    n.name.hidden = flags & 0x0001;
    n.name.builtin = flags & 0x0020;
    n.name.macro = flags & 0x000A; // fFunc or fProc
    n.name.scopeSheet = itab == 0 ? -1 : int(itab) - 1;
    Continued in(r.data + 14, r.size - 14);
    std::uint8_t opt;
    if (!in.u8(opt))
        return;
    QString name;
    if (!in.chars(name, cch, opt & 1))
        return;
    if (n.name.builtin && name.size() == 1 && name[0].unicode() < std::size(builtins))
        name = QLatin1String(builtins[name[0].unicode()]);
    n.name.name = name;
    const qsizetype used = 14 + 1 + qsizetype(cch) * ((opt & 1) ? 2 : 1);
    if (used + cce <= r.size)
        n.formula = QByteArray(r.data + used, cce);
    m_names.push_back(std::move(n));
}

void Reader::resolveNames()
{
    for (RawName &raw : m_names) {
        DefinedName &n = raw.name;
        const QByteArray &f = raw.formula;
        std::uint16_t ixti = 0;
        if (f.size() == 11 && (f[0] == 0x3B || f[0] == 0x5B || f[0] == 0x7B)) {
            // ptgArea3d: u16 extern sheet, u16 first row, u16 last row, u16 first col, u16 last col
            ixti = u16(f.data() + 1);
            n.firstRow = u16(f.data() + 3);
            n.lastRow = u16(f.data() + 5);
            n.firstCol = u16(f.data() + 7) & 0x00FF;
            n.lastCol = u16(f.data() + 9) & 0x00FF;
        } else if (f.size() == 7 && (f[0] == 0x3A || f[0] == 0x5A || f[0] == 0x7A)) {
            // ptgRef3d: u16 extern sheet, u16 row, u16 col
            ixti = u16(f.data() + 1);
            n.firstRow = n.lastRow = u16(f.data() + 3);
            n.firstCol = n.lastCol = u16(f.data() + 5) & 0x00FF;
        } else {
            m_wb.names.push_back(n);
            continue;
        }
        if (ixti < m_externSheets.size()) {
            const auto &x = m_externSheets[ixti];
            const bool self = m_selfSupbook < 0 || x[0] == m_selfSupbook;
            if (self && x[1] == x[2] && x[1] < m_wb.sheets.size())
                n.sheet = x[1];
        }
        if (n.sheet < 0)
            n.firstRow = n.lastRow = n.firstCol = n.lastCol = 0;
        m_wb.names.push_back(n);
    }
}

bool Reader::isBofAt(std::uint32_t offset) const
{
    std::uint16_t id;
    return qint64(offset) + 8 <= m_size && m_win.peek16(offset, id) && id == rec::Bof8;
}

std::vector<std::uint32_t> Reader::substreamsInOrder()
{
    std::vector<std::uint32_t> out;
    Records recs(m_win, 0);
    Record r;
    int depth = 0;
    bool globals = true;
    while (recs.next(r)) {
        if (r.id == rec::Bof8) {
            if (depth == 0 && !globals)
                out.push_back(std::uint32_t(r.offset));
            ++depth;
        } else if (r.id == rec::Eof && depth > 0) {
            if (--depth == 0)
                globals = false;
        }
    }
    return out;
}

// Merges cells that arrived out of order into the sorted vector; a later record for the
// same cell wins, as it would on screen.
void mergeLate(std::vector<Cell> &cells, std::vector<Cell> &late)
{
    auto less = [](const Cell &a, const Cell &b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    auto same = [](const Cell &a, const Cell &b) { return a.row == b.row && a.col == b.col; };
    std::stable_sort(late.begin(), late.end(), less);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < late.size(); ++i) {
        if (i + 1 < late.size() && same(late[i], late[i + 1]))
            continue;
        // Replaces a cell already in place, or stays to be inserted.
        const auto it = std::lower_bound(cells.begin(), cells.end(), late[i], less);
        if (it != cells.end() && same(*it, late[i]))
            *it = late[i];
        else
            late[kept++] = late[i];
    }
    late.resize(kept);
    if (late.empty())
        return;
    // Merge from the back, in place.
    std::size_t a = cells.size(), b = late.size();
    cells.resize(a + b);
    std::size_t out = a + b;
    while (b > 0) {
        if (a > 0 && less(late[b - 1], cells[a - 1]))
            cells[--out] = cells[--a];
        else
            cells[--out] = late[--b];
    }
}

void Reader::readSheet(Sheet &sheet, std::uint32_t offset, qint64 end)
{
    if (qint64(offset) >= m_size)
        damaged(m_truncated ? QStringLiteral("the file is truncated")
                            : QStringLiteral("sheet \"%1\" lies outside the workbook stream").arg(sheet.name));
    Records recs(m_win, offset);
    Record r;
    if (!recs.next(r))
        cutShort();
    if (r.id != rec::Bof8)
        damaged(QStringLiteral("sheet \"%1\" does not start where the workbook says").arg(sheet.name));

    std::vector<Cell> &cells = sheet.cells;
    const std::size_t maxCells = std::size_t(end - offset) / 6; // MULRK: 6 bytes a cell
    constexpr std::int64_t Dropped = std::numeric_limits<std::int64_t>::min();
    // A row past the head: its cells are stepped over, but their records still checked.
    auto keeps = [this](std::uint32_t row) {
        if (row < m_rowLimit)
            return true;
        m_dropped = true;
        return false;
    };
    std::uint64_t lastKey = 0;
    bool any = false;
    int depth = 0; // embedded substreams (charts on the sheet) until their EOF
    std::int64_t pendingString = 0; // cell awaiting a STRING record: index, or -(index + 1) in `late`
    bool pending = false;
    QString text;

    // Writers keep row-major order almost always, but not quite: one writes a row's cells
    // out of column order, one puts I1 last. A cell out of order within the row being read
    // goes into its place at once; one that belongs to an earlier row waits aside and is
    // merged in at the end, so the sheet's vector is never sorted as a whole.
    std::vector<Cell> late;
    auto push = [&](std::uint32_t row, std::uint16_t col, CellType type, double number, std::int32_t str,
                    bool formula) {
        if (!keeps(row))
            return Dropped;
        if (col > 0xFF) // past the 256-column grid: no spreadsheet shows such a cell
            return Dropped;
        const std::uint64_t key = (std::uint64_t(row) << 16) | col;
        Cell c;
        c.row = std::uint16_t(row);
        c.col = std::uint8_t(col);
        c.type = type;
        c.formula = formula;
        c.number = number;
        // A shared string index that does not fit names no string this workbook can have:
        // finishSst refuses it as missing.
        c.text = str >= -std::int32_t(MaxStrings) && str <= std::int32_t(MaxStrings) ? str : std::int32_t(MaxStrings);
        if (Q_LIKELY(!any || key > lastKey)) {
            lastKey = key;
            any = true;
            cells.push_back(c);
            return std::int64_t(cells.size()) - 1;
        }
        if (row == cells.back().row) {
            // A short step back only: a row written backwards must not cost its square.
            auto it = cells.end();
            const auto stop = cells.end() - std::min<std::ptrdiff_t>(32, std::ssize(cells));
            while (it != stop && (it - 1)->row == row && (it - 1)->col > col)
                --it;
            const bool placed = it == cells.begin() || (it - 1)->row != row || (it - 1)->col <= col;
            if (placed) {
                if (it != cells.begin() && (it - 1)->row == row && (it - 1)->col == col)
                    *--it = c; // a later record for the same cell wins
                else
                    it = cells.insert(it, c);
                return std::int64_t(it - cells.begin());
            }
        }
        late.push_back(c);
        return -std::int64_t(late.size());
    };
    auto numberType = [this](std::uint16_t xf) { return isDateXf(xf) ? CellType::Date : CellType::Number; };
    auto addString = [this](QString &&s) {
        m_wb.strings.push_back(std::move(s));
        return cellTextIndex(m_sstPending ? -1 - std::int64_t(m_wb.strings.size()) // -2 - place
                                          : std::int64_t(m_wb.strings.size()) - 1);
    };
    auto emptyString = [&]() {
        if (m_emptyString == -1) // (the sheets' own texts stand below -1 for a while)
            m_emptyString = addString(QString());
        return m_emptyString;
    };

    bool eof = false;
    while (!eof && recs.next(r)) {
        const char *d = r.data;
        if (depth > 0) {
            if (r.id == rec::Eof)
                --depth;
            else if (r.id == rec::Bof8)
                ++depth;
            continue;
        }
        switch (r.id) {
        case rec::LabelSst: {
            // LABELSST: u16 row, u16 col, u16 xf, u32 string table index.
            if (r.size < 10)
                break;
            const std::uint32_t isst = u32(d + 6);
            if (m_sstPending)
                m_maxSstUsed = std::max<std::int64_t>(m_maxSstUsed, isst);
            else if (isst >= m_sstCount)
                damaged(QStringLiteral("a cell refers to a missing shared string"));
            if (push(u16(d), u16(d + 2), CellType::Text, 0, std::int32_t(isst), false) != Dropped && m_head)
                m_wanted.push_back(isst);
            break;
        }
        case rec::Number:
            // NUMBER: u16 row, u16 col, u16 xf, f64 value.
            if (r.size < 14)
                break;
            push(u16(d), u16(d + 2), numberType(u16(d + 4)), f64(d + 6), -1, false);
            break;
        case rec::Rk:
            // RK: u16 row, u16 col, u16 xf, u32 RK number.
            if (r.size < 10)
                break;
            push(u16(d), u16(d + 2), numberType(u16(d + 4)), rkValue(u32(d + 6)), -1, false);
            break;
        case rec::MulRk: {
            // MULRK: u16 row, u16 first col, (u16 xf, u32 RK) per cell, u16 last col.
            if (r.size < 6)
                break;
            const std::uint16_t row = u16(d);
            const std::uint16_t first = u16(d + 2);
            const int n = (r.size - 6) / 6;
            if (!keeps(row))
                break;
            for (int i = 0; i < n; ++i) {
                const char *p = d + 4 + 6 * i;
                push(row, std::uint16_t(first + i), numberType(u16(p)), rkValue(u32(p + 2)), -1, false);
            }
            break;
        }
        case rec::BoolErr:
            // BOOLERR: u16 row, u16 col, u16 xf, u8 value, u8 1 = error code, 0 = boolean.
            if (r.size < 8)
                break;
            push(u16(d), u16(d + 2), d[7] ? CellType::Error : CellType::Boolean, double(std::uint8_t(d[6])), -1,
                 false);
            break;
        case rec::Label:
        case rec::RString: {
            // LABEL / RSTRING: u16 row, u16 col, u16 xf, XLUnicodeString (RSTRING adds runs).
            if (r.size < 9)
                break;
            Continued cont(d + 6, r.size - 6, &recs);
            const bool keep = keeps(u16(d));
            text = QString();
            if (!readUnicodeString(cont, keep ? &text : nullptr))
                damaged(QStringLiteral("a text cell is cut short"));
            if (keep)
                push(u16(d), u16(d + 2), CellType::Text, 0, addString(std::move(text)), false);
            break;
        }
        case rec::Formula:
        case rec::Formula3:
        case rec::Formula4: {
            // FORMULA: u16 row, u16 col, u16 xf, 8-byte cached result, u16 flags, u32 chain,
            // u16 size + tokens. A result whose top 2 bytes are 0xFFFF is not a number: byte 0
            // tells string (in the STRING record that follows), boolean, error or empty text.
            if (r.size < 14)
                break;
            const std::uint16_t row = u16(d), col = u16(d + 2);
            pending = false;
            if (!keeps(row))
                break;
            if (u16(d + 12) == 0xFFFF) {
                const std::uint8_t kind = std::uint8_t(d[6]);
                const std::uint8_t v = std::uint8_t(d[8]);
                if (kind == 0) {
                    pendingString = push(row, col, CellType::Text, 0, emptyString(), true);
                    pending = pendingString != Dropped; // a cell past the last column is not kept
                } else if (kind == 1) {
                    push(row, col, CellType::Boolean, v ? 1 : 0, -1, true);
                } else if (kind == 2) {
                    push(row, col, CellType::Error, v, -1, true);
                } else if (kind == 3) {
                    push(row, col, CellType::Text, 0, emptyString(), true);
                }
            } else {
                push(row, col, numberType(u16(d + 4)), f64(d + 6), -1, true);
            }
            break;
        }
        case rec::String: {
            // STRING: cached text of the formula before it; XLUnicodeString, may continue.
            Continued cont(d, r.size, &recs);
            text = QString();
            if (!readUnicodeString(cont, pending ? &text : nullptr))
                damaged(QStringLiteral("a formula result is cut short"));
            if (pending) {
                Cell &c = pendingString >= 0 ? cells[std::size_t(pendingString)]
                                             : late[std::size_t(-pendingString - 1)];
                c.text = addString(std::move(text));
            }
            pending = false;
            break;
        }
        case rec::Dimensions:
            // DIMENSIONS: u32 first row, u32 last row + 1, u16 first col, u16 last col + 1.
            if (r.size >= 12 && cells.empty()) {
                const std::uint64_t rows =
                    u32(d + 4) > u32(d) ? std::min(u32(d + 4), m_rowLimit) - std::min(u32(d), m_rowLimit) : 0;
                const std::uint64_t cols = u16(d + 10) > u16(d + 8) ? u16(d + 10) - u16(d + 8) : 0;
                reserveLarge(cells, std::size_t(std::min<std::uint64_t>(rows * cols, maxCells)), false);
            }
            break;
        case rec::Bof8:
        case rec::Bof4:
        case rec::Bof3:
        case rec::Bof2:
            ++depth;
            break;
        case rec::Eof:
            eof = true;
            break;
        default:
            break;
        }
        if (r.id != rec::Formula && r.id != rec::Formula3 && r.id != rec::Formula4 && r.id != rec::String && r.id != rec::ShrFmla && r.id != rec::Array
            && r.id != rec::Table && r.id != rec::Continue)
            pending = false;
    }
    if (!eof && recs.cut())
        cutShort();
    if (!eof && m_truncated)
        cutShort();

    if (!late.empty())
        mergeLate(cells, late);
    std::uint32_t maxCol = 0;
    for (const Cell &c : cells)
        maxCol = std::max<std::uint32_t>(maxCol, c.col);
    sheet.nrows = cells.empty() ? 0 : cells.back().row + 1;
    sheet.ncols = cells.empty() ? 0 : maxCol + 1;
}

} // namespace

int streamVersion(const CompoundFile::Stream &stream)
{
    Window w(stream);
    Records recs(w, 0);
    Record r;
    if (!recs.next(r))
        return 0;
    return versionOf(r);
}

Workbook readStream(const CompoundFile::Stream &stream, const ReadOptions &options)
{
    Reader reader(stream, options);
    return reader.run();
}

} // namespace xls::biff
