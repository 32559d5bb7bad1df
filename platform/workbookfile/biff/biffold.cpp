#include "biffold.h"

#include "biffstream.h"
#include "numberformat.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>

namespace xls::biff {

namespace {

// Record ids of the older versions (where BIFF8 uses another id, or none).
enum : std::uint16_t {
    Dimensions2 = 0x0000,
    Blank2 = 0x0001,
    Integer2 = 0x0002,
    Number2 = 0x0003,
    Label2 = 0x0004,
    BoolErr2 = 0x0005,
    Formula2 = 0x0006,    // also the BIFF5 FORMULA
    String2 = 0x0007,
    Eof = 0x000A,
    Format2 = 0x001E,     // BIFF2/3: text only, numbered by order
    DateMode = 0x0022,
    FilePass = 0x002F,
    Codepage = 0x0042,
    Xf2 = 0x0043,
    Ixfe2 = 0x0044,       // BIFF2: XF index of the next cell, when its own field says 63
    Name5 = 0x0018,       // BIFF5 NAME
    BoundSheet = 0x0085,
    MulRk = 0x00BD,
    RString = 0x00D6,
    Xf5 = 0x00E0,
    Number = 0x0203,
    Label = 0x0204,
    BoolErr = 0x0205,
    Formula3 = 0x0206,
    String = 0x0207,
    Xf3 = 0x0243,
    Rk = 0x027E,
    Formula4 = 0x0406,
    Format4 = 0x041E,     // BIFF4: u16 unused + text; BIFF5: u16 id + text
    Xf4 = 0x0443,
    Bof2 = 0x0009,
    Bof3 = 0x0209,
    Bof4 = 0x0409,
    Bof5 = 0x0809,
};

[[noreturn]] void damaged(const QString &why)
{
    throw Error(Error::Kind::Damaged, QStringLiteral("The workbook is damaged (%1)").arg(why));
}

struct Rec {
    std::uint16_t id = 0;
    std::uint16_t size = 0;
    const char *data = nullptr;
    qint64 offset = 0;
};

class Records {
public:
    Records(QByteArrayView s, qint64 pos) : m_s(s), m_pos(pos) {}
    bool next(Rec &r)
    {
        if (m_pos + 4 > m_s.size()) {
            m_cut = m_pos < m_s.size();
            return false;
        }
        r.id = u16(m_s.data() + m_pos);
        r.size = u16(m_s.data() + m_pos + 2);
        if (m_pos + 4 + r.size > m_s.size()) {
            m_cut = true;
            return false;
        }
        r.data = m_s.data() + m_pos + 4;
        r.offset = m_pos;
        m_pos += 4 + r.size;
        return true;
    }
    bool cut() const { return m_cut; }

private:
    QByteArrayView m_s;
    qint64 m_pos;
    bool m_cut = false;
};

int bofVersion(const Rec &r)
{
    switch (r.id) {
    case Bof2: return 20;
    case Bof3: return 30;
    case Bof4: return 40;
    case Bof5: return r.size >= 4 && u16(r.data) < 0x0600 ? 50 : 80;
    default: return 0;
    }
}

// Code page of 8-bit text -> a decoder name. Absent or unknown: Windows-1252.
QByteArray codecName(int codepage)
{
    switch (codepage) {
    case 367: // ASCII: Windows-1252 reads it the same and keeps any stray byte
    case 1200: // UTF-16 is no 8-bit code page; some writers put it in BIFF5 all the same
    case 32769: return "windows-1252";
    case 10000:
    case 32768: return "macintosh";
    case 932: return "windows-31j";
    }
    if (codepage >= 1250 && codepage <= 1258)
        return "windows-" + QByteArray::number(codepage);
    return "cp" + QByteArray::number(codepage);
}

class Reader {
public:
    Reader(QByteArrayView s, bool truncated, const ReadOptions &options)
        : m_s(s), m_truncated(truncated),
          m_rowLimit(options.maxRows ? options.maxRows : std::numeric_limits<std::uint32_t>::max()) {}

    Workbook readBiff5();
    Workbook readRaw(const QString &sheetName);

private:
    void readGlobals(qint64 from, bool stopAtEof);
    void resolveNames();
    void readCells(Sheet &sheet, qint64 offset);
    void finishFormats();
    QString text(const char *p, qsizetype n);
    [[noreturn]] void cutShort() const
    {
        damaged(m_truncated ? QStringLiteral("the file is truncated") : QStringLiteral("the workbook stream is cut short"));
    }

    QByteArrayView m_s;
    bool m_truncated;
    const std::uint32_t m_rowLimit;
    int m_version = 0;
    bool m_hasCodepage = false;
    Workbook m_wb;
    std::vector<std::uint32_t> m_offsets;
    struct RawName {
        std::uint16_t flags, itab;
        QByteArray name, formula;
    };
    std::vector<RawName> m_names;
    std::vector<std::uint16_t> m_xfFormat;
    std::vector<std::pair<std::uint16_t, QString>> m_formats;
    std::vector<bool> m_xfDate;
    std::vector<std::int8_t> m_formatDate; // by format index: 1 date, 0 not, -1 unknown
    QStringDecoder m_decoder;
    std::int32_t m_emptyString = -1;
};

QString Reader::text(const char *p, qsizetype n)
{
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = std::uint8_t(p[i]) < 0x80;
    if (ascii)
        return QString::fromLatin1(p, n);
    if (!m_decoder.isValid())
        m_decoder = QStringDecoder(codecName(m_wb.codepage).constData(), QStringDecoder::Flag::Stateless);
    if (!m_decoder.isValid())
        m_decoder = QStringDecoder("windows-1252", QStringDecoder::Flag::Stateless);
    return m_decoder.decode(QByteArrayView(p, n));
}

// The records that apply to the whole workbook. In a BIFF2-4 file they share the stream
// with the cells, so the walk runs to the end; in BIFF5 it stops at the globals' EOF.
void Reader::readGlobals(qint64 from, bool stopAtEof)
{
    Records recs(m_s, from);
    Rec r;
    int depth = 0;
    bool eof = false;
    while (!eof && recs.next(r)) {
        const char *d = r.data;
        switch (r.id) {
        case Bof2:
        case Bof3:
        case Bof4:
        case Bof5:
            if (r.offset > from)
                ++depth;
            break;
        case Eof:
            if (depth > 0)
                --depth;
            else
                eof = true;
            break;
        case FilePass:
            if (depth == 0)
                throw Error(Error::Kind::Encrypted, QStringLiteral("The workbook is password-protected"));
            break;
        case Codepage:
            if (r.size >= 2 && depth == 0) {
                m_wb.codepage = u16(d);
                m_hasCodepage = true;
            }
            break;
        case DateMode:
            if (r.size >= 2 && depth == 0)
                m_wb.dateMode = u16(d) ? 1 : 0;
            break;
        case Format2:
            // BIFF2/3 FORMAT: u8 length, text; numbered in order of appearance.
            if (depth == 0 && r.size >= 1 && 1 + std::uint8_t(d[0]) <= r.size)
                m_formats.emplace_back(std::uint16_t(m_formats.size()), QString::fromLatin1(d + 1, std::uint8_t(d[0])));
            break;
        case Format4:
            // BIFF4: u16 unused, u8 length, text, numbered in order; BIFF5: u16 id first.
            if (depth == 0 && r.size >= 3 && 3 + std::uint8_t(d[2]) <= r.size)
                m_formats.emplace_back(m_version >= 50 ? u16(d) : std::uint16_t(m_formats.size()),
                                       QString::fromLatin1(d + 3, std::uint8_t(d[2])));
            break;
        case Xf2:
            // BIFF2 XF: u8 font, u8 unused, u8 format index (bits 0-5) and protection, ...
            if (depth == 0)
                m_xfFormat.push_back(r.size >= 3 ? std::uint8_t(d[2]) & 0x3F : 0);
            break;
        case Xf3:
        case Xf4:
            // BIFF3/4 XF: u8 font, u8 format index, ...
            if (depth == 0)
                m_xfFormat.push_back(r.size >= 2 ? std::uint8_t(d[1]) : 0);
            break;
        case Xf5:
            // BIFF5 XF: u16 font, u16 format id, ...
            if (depth == 0)
                m_xfFormat.push_back(r.size >= 4 ? u16(d + 2) : 0);
            break;
        case BoundSheet: {
            // BIFF5 BOUNDSHEET: u32 offset of the sheet's BOF, u8 visibility, u8 type,
            // u8 length, name in the code page.
            if (depth > 0 || m_version < 50)
                break;
            if (r.size < 7 || 7 + std::uint8_t(d[6]) > r.size)
                damaged(QStringLiteral("a sheet entry is too short"));
            Sheet s;
            const std::uint8_t vis = std::uint8_t(d[4]) & 0x03;
            s.visibility = vis == 1 ? Visibility::Hidden : vis == 2 ? Visibility::VeryHidden : Visibility::Visible;
            s.rawKind = std::uint8_t(d[5]);
            switch (s.rawKind) {
            case 0x00: s.kind = SheetKind::Worksheet; break;
            case 0x01: s.kind = SheetKind::Macro; break;
            case 0x02: s.kind = SheetKind::Chart; break;
            case 0x06: s.kind = SheetKind::VBModule; break;
            default: s.kind = SheetKind::Unknown; break;
            }
            // Decoded once the code page is known (CODEPAGE may come later).
            s.name = QString::fromLatin1(d + 7, std::uint8_t(d[6]));
            m_offsets.push_back(u32(d));
            m_wb.sheets.push_back(std::move(s));
            break;
        }
        case Name5:
            // BIFF5 NAME: u16 flags, u8 key, u8 name length, u16 formula size, u16, u16 sheet
            // (1-based), 4 text lengths, name in the code page, formula.
            if (depth == 0 && m_version >= 50 && r.size >= 14 && 14 + std::uint8_t(d[3]) + u16(d + 4) <= r.size) {
                const int cch = std::uint8_t(d[3]);
                m_names.push_back({u16(d), u16(d + 8), QByteArray(d + 14, cch), QByteArray(d + 14 + cch, u16(d + 4))});
            }
            break;
        default:
            break;
        }
        if (eof && !stopAtEof)
            eof = false;
    }
    if (stopAtEof && !eof)
        cutShort();
}

void Reader::finishFormats()
{
    if (!m_hasCodepage)
        m_wb.codepage = 1252;
    m_formatDate.assign(65536, -1);
    for (const auto &f : m_formats)
        m_formatDate[f.first] = isDateFormat(f.second) ? 1 : 0;
    m_xfDate.resize(m_xfFormat.size());
    for (std::size_t i = 0; i < m_xfFormat.size(); ++i) {
        const std::uint16_t id = m_xfFormat[i];
        // BIFF2-4 list every format they use; only BIFF5 leaves the built-in ones out.
        m_xfDate[i] = m_formatDate[id] < 0 ? (m_version >= 50 && isBuiltinDateFormat(id)) : m_formatDate[id] == 1;
    }
}

// Names as BIFF8 names are read: a name that is one area (or cell) of one sheet of this
// workbook, as a 3-D reference (u8 token, i16 link, 8 bytes, u16 first sheet, u16 last sheet,
// u16 first row, [u16 last row,] u8 first col[, u8 last col]), gets that area; others keep
// sheet -1.
void Reader::resolveNames()
{
    static const char *const builtins[] = {
        "Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database", "Criteria", "Print_Area",
        "Print_Titles", "Recorder", "Data_Form", "Auto_Activate", "Auto_Deactivate", "Sheet_Title",
        "_FilterDatabase"};
    for (const RawName &raw : m_names) {
        DefinedName n;
        n.hidden = raw.flags & 0x0001;
        n.builtin = raw.flags & 0x0020;
        n.macro = raw.flags & 0x000A;
        n.scopeSheet = raw.itab == 0 ? -1 : int(raw.itab) - 1;
        if (n.builtin && raw.name.size() == 1 && std::uint8_t(raw.name[0]) < std::size(builtins))
            n.name = QLatin1String(builtins[std::uint8_t(raw.name[0])]);
        else
            n.name = text(raw.name.constData(), raw.name.size());
        const QByteArray &f = raw.formula;
        const std::uint8_t ptg = f.isEmpty() ? 0 : std::uint8_t(f[0]);
        const bool area = f.size() == 21 && (ptg == 0x3B || ptg == 0x5B || ptg == 0x7B);
        const bool cell = f.size() == 18 && (ptg == 0x3A || ptg == 0x5A || ptg == 0x7A);
        if (area || cell) {
            const char *p = f.constData();
            const auto link = std::int16_t(u16(p + 1));
            const std::uint16_t first = u16(p + 11), last = u16(p + 13);
            if (link < 0 && first == last && first < m_wb.sheets.size()) {
                n.sheet = first;
                n.firstRow = u16(p + 15) & 0x3FFF;
                n.lastRow = (area ? u16(p + 17) : u16(p + 15)) & 0x3FFF;
                n.firstCol = std::uint8_t(p[area ? 19 : 17]);
                n.lastCol = std::uint8_t(p[area ? 20 : 17]);
            }
        }
        m_wb.names.push_back(std::move(n));
    }
}

void Reader::readCells(Sheet &sheet, qint64 offset)
{
    Records recs(m_s, offset);
    Rec r;
    if (!recs.next(r))
        cutShort();
    if (bofVersion(r) == 0)
        damaged(QStringLiteral("sheet \"%1\" does not start where the workbook says").arg(sheet.name));

    std::vector<Cell> &cells = sheet.cells;
    bool dropped = false;
    bool pending = false;           // a string result awaits its STRING record
    std::size_t pendingAt = 0;
    int depth = 0;
    int ixfe = -1;                  // BIFF2: XF index of the next cell
    const bool biff2 = m_version == 20;

    auto isDate = [&](int xf) { return xf >= 0 && std::size_t(xf) < m_xfDate.size() && m_xfDate[std::size_t(xf)]; };
    // BIFF2 cells carry 3 attribute bytes: the XF index in bits 0-5 of the first (63: see
    // IXFE), the format index in bits 0-5 of the second, used when the file has no XFs.
    auto biff2Date = [&](const char *attr) {
        int xf = std::uint8_t(attr[0]) & 0x3F;
        if (xf == 63 && ixfe >= 0)
            xf = ixfe;
        if (std::size_t(xf) < m_xfDate.size())
            return bool(m_xfDate[std::size_t(xf)]);
        return m_formatDate[std::uint8_t(attr[1]) & 0x3F] == 1;
    };
    auto push = [&](std::uint32_t row, std::uint32_t col, CellType type, double number, std::int32_t str, bool formula) {
        if (row >= m_rowLimit) {
            dropped = true;
            return false;
        }
        if (col > 0xFF || row > 0xFFFF)
            return false;
        Cell c;
        c.row = std::uint16_t(row);
        c.col = std::uint8_t(col);
        c.type = type;
        c.number = number;
        c.text = cellTextIndex(str);
        c.formula = formula;
        cells.push_back(c);
        return true;
    };
    auto addString = [&](QString &&s) {
        m_wb.strings.push_back(std::move(s));
        return cellTextIndex(std::int64_t(m_wb.strings.size()) - 1);
    };
    auto emptyString = [&]() {
        if (m_emptyString < 0)
            m_emptyString = addString(QString());
        return m_emptyString;
    };
    auto numberType = [&](bool date) { return date ? CellType::Date : CellType::Number; };

    bool eof = false;
    while (!eof && recs.next(r)) {
        const char *d = r.data;
        const std::uint16_t n = r.size;
        if (depth > 0) {
            if (r.id == Eof)
                --depth;
            else if (bofVersion(r))
                ++depth;
            continue;
        }
        const bool wasPending = pending;
        pending = false;
        switch (r.id) {
        case Integer2:
            // BIFF2 INTEGER: u16 row, u16 col, 3 attribute bytes, u16 value.
            if (n >= 9)
                push(u16(d), u16(d + 2), numberType(biff2Date(d + 4)), u16(d + 7), -1, false);
            break;
        case Number2:
            if (n >= 15)
                push(u16(d), u16(d + 2), numberType(biff2Date(d + 4)), f64(d + 7), -1, false);
            break;
        case Number:
            // NUMBER: u16 row, u16 col, u16 xf, f64.
            if (n >= 14)
                push(u16(d), u16(d + 2), numberType(isDate(u16(d + 4))), f64(d + 6), -1, false);
            break;
        case Rk:
            if (n >= 10)
                push(u16(d), u16(d + 2), numberType(isDate(u16(d + 4))), rkValue(u32(d + 6)), -1, false);
            break;
        case MulRk: {
            // MULRK: u16 row, u16 first col, (u16 xf, u32 RK) each, u16 last col.
            if (n < 6)
                break;
            const int count = (n - 6) / 6;
            for (int i = 0; i < count; ++i) {
                const char *p = d + 4 + 6 * i;
                push(u16(d), u16(d + 2) + i, numberType(isDate(u16(p))), rkValue(u32(p + 2)), -1, false);
            }
            break;
        }
        case Label2:
            // BIFF2 LABEL: u16 row, u16 col, 3 attribute bytes, u8 length, text.
            if (n >= 8) {
                const qsizetype len = std::min<qsizetype>(std::uint8_t(d[7]), n - 8);
                if (u16(d) < m_rowLimit)
                    push(u16(d), u16(d + 2), CellType::Text, 0, addString(text(d + 8, len)), false);
                else
                    dropped = true;
            }
            break;
        case Label:
        case RString:
            // LABEL / RSTRING: u16 row, u16 col, u16 xf, u16 length, text (RSTRING: runs follow).
            if (n >= 8) {
                const qsizetype len = std::min<qsizetype>(u16(d + 6), n - 8);
                if (u16(d) < m_rowLimit)
                    push(u16(d), u16(d + 2), CellType::Text, 0, addString(text(d + 8, len)), false);
                else
                    dropped = true;
            }
            break;
        case BoolErr2:
        case BoolErr: {
            // BOOLERR: cell head (BIFF2: 7 bytes, else 6), u8 value, u8 1 = error.
            const int at = r.id == BoolErr2 ? 7 : 6;
            if (n >= at + 2)
                push(u16(d), u16(d + 2), d[at + 1] ? CellType::Error : CellType::Boolean, std::uint8_t(d[at]), -1, false);
            break;
        }
        case Formula2:
        case Formula3:
        case Formula4: {
            // FORMULA: cell head (BIFF2: 7 bytes with attributes; else 6 with the XF), then the
            // 8-byte cached result; 0xFFFF in its top two bytes marks a non-number whose first
            // byte says string (in the STRING record that follows), boolean or error.
            const bool old2 = r.id == Formula2 && biff2;
            const int at = old2 ? 7 : 6;
            if (n < at + 8)
                break;
            const std::uint16_t row = u16(d), col = u16(d + 2);
            const char *v = d + at;
            if (u16(v + 6) == 0xFFFF) {
                const std::uint8_t kind = std::uint8_t(v[0]);
                if (kind == 0) {
                    if (push(row, col, CellType::Text, 0, emptyString(), true)) {
                        pending = true;
                        pendingAt = cells.size() - 1;
                    }
                } else if (kind == 1) {
                    push(row, col, CellType::Boolean, v[2] ? 1 : 0, -1, true);
                } else if (kind == 2) {
                    push(row, col, CellType::Error, std::uint8_t(v[2]), -1, true);
                } else if (kind == 3) {
                    push(row, col, CellType::Text, 0, emptyString(), true);
                }
            } else {
                push(row, col, numberType(old2 ? biff2Date(d + 4) : isDate(u16(d + 4))), f64(v), -1, true);
            }
            break;
        }
        case String2:
        case String:
            // STRING: the text result of the formula before it (BIFF2: u8 length, else u16).
            if (wasPending) {
                const int head = r.id == String2 ? 1 : 2;
                if (n >= head) {
                    const qsizetype len = std::min<qsizetype>(head == 1 ? std::uint8_t(d[0]) : u16(d), n - head);
                    cells[pendingAt].text = addString(text(d + head, len));
                }
            }
            break;
        case Ixfe2:
            if (n >= 2)
                ixfe = u16(d);
            break;
        case Bof2:
        case Bof3:
        case Bof4:
        case Bof5:
            ++depth;
            break;
        case Eof:
            eof = true;
            break;
        default:
            // Records between a formula and its STRING (ARRAY, SHRFMLA, TABLE) keep it waiting.
            if (r.id == 0x0021 || r.id == 0x0221 || r.id == 0x04BC || r.id == 0x0036 || r.id == 0x0236)
                pending = wasPending;
            break;
        }
        if (r.id != Ixfe2) // IXFE speaks for the one record after it
            ixfe = -1;
    }
    if (!eof)
        cutShort();

    orderCells(cells);
    std::uint32_t maxCol = 0;
    for (const Cell &c : cells)
        maxCol = std::max<std::uint32_t>(maxCol, c.col);
    sheet.nrows = cells.empty() ? 0 : cells.back().row + 1;
    sheet.ncols = cells.empty() ? 0 : maxCol + 1;
    if (dropped)
        m_wb.complete = false;
}

Workbook Reader::readBiff5()
{
    Records recs(m_s, 0);
    Rec r;
    if (!recs.next(r) || bofVersion(r) != 50)
        damaged(QStringLiteral("the workbook stream does not start with a BOF record"));
    m_version = 50;
    m_wb.biffVersion = 50;
    readGlobals(0, true);
    finishFormats();
    for (Sheet &s : m_wb.sheets) {
        const QByteArray raw = s.name.toLatin1();
        s.name = text(raw.constData(), raw.size());
    }
    resolveNames();
    for (std::size_t i = 0; i < m_wb.sheets.size(); ++i) {
        Sheet &s = m_wb.sheets[i];
        if (s.kind != SheetKind::Worksheet)
            continue;
        if (qint64(m_offsets[i]) >= m_s.size())
            damaged(m_truncated ? QStringLiteral("the file is truncated")
                                : QStringLiteral("sheet \"%1\" lies outside the workbook stream").arg(s.name));
        readCells(s, m_offsets[i]);
    }
    return std::move(m_wb);
}

Workbook Reader::readRaw(const QString &sheetName)
{
    Records recs(m_s, 0);
    Rec r;
    if (!recs.next(r) || (m_version = bofVersion(r)) == 0 || m_version == 80)
        damaged(QStringLiteral("the file does not start with a BOF record"));
    if (m_version == 50)
        return readBiff5();
    // BOF: u16 version, u16 substream type (0x0010 worksheet, 0x0100 an Excel 4.0 workbook).
    const std::uint16_t type = r.size >= 4 ? u16(r.data + 2) : 0x0010;
    if (type == 0x0100)
        throw Error(Error::Kind::OlderFormat,
                    QStringLiteral("The file is an Excel 4.0 workbook of several sheets, which cannot be read here; "
                                   "save it as an Excel 97-2003 workbook"));
    m_wb.biffVersion = m_version;
    readGlobals(0, false);
    finishFormats();
    Sheet s;
    s.name = sheetName;
    s.kind = type == 0x0010 || type == 0 ? SheetKind::Worksheet : type == 0x0020 ? SheetKind::Chart
                                         : type == 0x0040 ? SheetKind::Macro : SheetKind::Unknown;
    s.rawKind = std::uint8_t(type >> 4);
    if (s.kind == SheetKind::Worksheet)
        readCells(s, 0);
    m_wb.sheets.push_back(std::move(s));
    return std::move(m_wb);
}

} // namespace

int rawOlderVersion(QByteArrayView head)
{
    if (head.size() < 8)
        return 0;
    Rec r;
    r.id = u16(head.data());
    r.size = u16(head.data() + 2);
    r.data = head.data() + 4;
    if (r.size < 4 || r.size > 20 || r.size + 4 > head.size())
        return 0;
    const int v = bofVersion(r);
    return v == 80 ? 0 : v;
}

Workbook readBiff5Stream(QByteArrayView stream, bool truncated, const ReadOptions &options)
{
    Reader reader(stream, truncated, options);
    return reader.readBiff5();
}

Workbook readRawBiff(QByteArrayView data, const QString &sheetName, const ReadOptions &options)
{
    Reader reader(data, false, options);
    return reader.readRaw(sheetName);
}

QString formatName(int biffVersion)
{
    switch (biffVersion) {
    case 0: return QStringLiteral("Excel 2007+ (.xlsx)");
    case 80: return QStringLiteral("Excel 97-2003 (BIFF8)");
    case 50:
    case 70: return QStringLiteral("Excel 5.0/95 (BIFF5/7)");
    case 40: return QStringLiteral("Excel 4.0 (BIFF4)");
    case 30: return QStringLiteral("Excel 3.0 (BIFF3)");
    case 20:
    case 21: return QStringLiteral("Excel 2.x (BIFF2)");
    }
    return QStringLiteral("BIFF%1").arg(biffVersion / 10);
}

QString textFromCodepage(QByteArrayView bytes, int codepage)
{
    QStringDecoder decoder(codecName(codepage).constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        decoder = QStringDecoder("windows-1252", QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

QByteArray textToCodepage(const QString &text, int codepage)
{
    QStringEncoder encoder(codecName(codepage).constData(), QStringEncoder::Flag::Stateless);
    if (!encoder.isValid())
        encoder = QStringEncoder("windows-1252", QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

} // namespace xls::biff
