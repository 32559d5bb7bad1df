#include "xlsxwriter.h"

#include "bytexml.h"
#include "largememory.h"
#include "formulatext.h"
#include "xlsxreader.h"
#include "savefile.h"
#include "zippackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <cmath>
#include <map>
#include <optional>
#include <libdeflate.h>
#include <zip.h>

namespace xls::xlsx {

namespace {

using formula::Value;

struct Edit {
    qsizetype begin = 0, end = 0; // replaced span of the part (begin == end: insert)
    QByteArray bytes;
    int order = 0;                // among inserts at one place
};

quint64 key(int row, int col) { return (quint64(quint32(row)) << 16) | quint32(col); }

QByteArray numberText(double v)
{
    // Shortest text that reads back as the same double.
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

QByteArray escaped(const QString &s)
{
    return s.toHtmlEscaped().toUtf8();
}

QString utf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// What the scan of a sheet part learns.
struct FormulaCell {
    int row = 0, col = 0;
    qsizetype cBegin = 0, cStartEnd = 0; // the <c ...> start tag
    qsizetype cEndTag = 0;               // where </c> begins
    qsizetype vBegin = -1, vEnd = -1;    // the whole <v>...</v>, when there is one
    QString text;                        // own formula text
    QString sharedIndex;                 // t="shared": the group
    bool sharedMaster = false;
    bool array = false, other = false;   // an array formula; a data table or unknown kind
    qsizetype refCells = 1;              // cells a shared or array formula spans (its ref)
};

struct TargetCell {
    qsizetype begin = -1, end = -1;      // the whole element when the cell exists
    QByteArray styleAttr;                // ' s="3"' kept from the cell
    bool formula = false;
    bool spanning = false;               // a shared master or an array over several cells
    // Where to insert it when it does not exist.
    qsizetype insertAt = -1;
    enum { InRow, NewRow, NewRowInEmptyData, RowSelfClosing } how = InRow;
    qsizetype rowBegin = -1, rowStartEnd = -1; // the row's start tag, for a self-closing row
    QByteArray rowSpans;                 // the row's spans value and its span in the part
    qsizetype spansBegin = -1, spansEnd = -1;
};

struct SheetScan {
    QByteArray prefix;                   // "x:" when the part's elements carry one
    qsizetype dimBegin = -1, dimEnd = -1; // the ref value of <dimension>
    QByteArray dimRef;
    std::vector<FormulaCell> formulas;
    std::map<quint64, TargetCell> targets;
};

qsizetype spanCells(std::string_view ref)
{
    const std::size_t colon = ref.find(':');
    std::uint32_t r1, c1, r2, c2;
    if (colon == std::string_view::npos)
        return 1;
    if (!parseCellRef(ref.substr(0, colon), r1, c1) || !parseCellRef(ref.substr(colon + 1), r2, c2))
        return 2;
    return qsizetype(r2 >= r1 ? r2 - r1 + 1 : 1) * qsizetype(c2 >= c1 ? c2 - c1 + 1 : 1);
}

// Whether a sheet part may hold a formula: an element named f, with a prefix or without.
// Seen wrongly only the other way (text that looks like one), which costs the whole scan.
bool mayHoldFormulas(const QByteArray &xmlBytes)
{
    const char *p = xmlBytes.constData(), *const end = p + xmlBytes.size();
    while ((p = static_cast<const char *>(std::memchr(p, '<', std::size_t(end - p))))) {
        const char *name = ++p;
        while (p < end && *p != ' ' && *p != '>' && *p != '/' && *p != '\t' && *p != '\r' && *p != '\n') {
            if (*p == ':')
                name = p + 1;
            ++p;
        }
        if (p - name == 1 && *name == 'f')
            return true;
    }
    return false;
}

// Where a scan for the cells in rows up to lastRow (0-based) may stop: just past the start
// tag of the first row after them; the whole part when there is none.
qsizetype scanEndAfterRow(const QByteArray &xmlBytes, int lastRow)
{
    static const QByteArray attr = "row r=\"";
    for (qsizetype at = xmlBytes.indexOf(attr); at > 0; at = xmlBytes.indexOf(attr, at + attr.size())) {
        const char before = xmlBytes[at - 1];
        if (before != '<' && before != ':')
            continue;
        std::uint32_t r = 0;
        const char *digits = xmlBytes.constData() + at + attr.size();
        if (std::from_chars(digits, xmlBytes.constData() + xmlBytes.size(), r).ec != std::errc() || int(r) - 1 <= lastRow)
            continue;
        const qsizetype gt = xmlBytes.indexOf('>', at);
        return gt < 0 ? xmlBytes.size() : gt + 1;
    }
    return xmlBytes.size();
}

// `upTo`: how much of the part to read, when less than all of it holds what is asked (the
// rows of the targets, and no formula anywhere).
SheetScan scanSheet(const QByteArray &xmlBytes, const QString &part, const std::vector<std::pair<int, int>> &targets,
                    qsizetype upTo = -1)
{
    SheetScan s;
    for (const auto &[r, c] : targets)
        s.targets[key(r, c)];
    bool inData = false, inCell = false, inF = false, rowOpen = false;
    int row = -1, col = -1;
    qsizetype rowBegin = -1, rowStartEnd = -1, spansBegin = -1, spansEnd = -1;
    QByteArray spans;
    FormulaCell cell;
    bool cellHasF = false;
    std::string fText;
    QByteArray cStyle;
    ByteXml xml(part);
    auto span = [&](std::string_view v) { return xml.offsetOf(v.data()); };
    // Targets of this row not met yet go before the first later cell or at the row's end.
    auto placeInRow = [&](int r, int beforeCol, qsizetype at, bool rowEnd) {
        for (auto &[k, t] : s.targets) {
            const int tr = int(k >> 16), tc = int(k & 0xFFFF);
            if (tr != r || t.begin >= 0 || t.insertAt >= 0 || (!rowEnd && tc >= beforeCol))
                continue;
            t.insertAt = at;
            t.how = TargetCell::InRow;
            t.rowSpans = spans;
            t.spansBegin = spansBegin;
            t.spansEnd = spansEnd;
        }
    };
    auto sink = [&](const XmlToken &t) {
        if (t.kind == XmlToken::Text) {
            if (inF)
                xml.appendText(t, fText);
            return;
        }
        const std::string_view name = t.name;
        if (t.kind == XmlToken::Start) {
            if (name == "dimension") {
                std::string_view ref;
                if (ByteXml::attribute(t.attrs, "ref", ref)) {
                    s.dimBegin = span(ref);
                    s.dimEnd = s.dimBegin + qsizetype(ref.size());
                    s.dimRef = QByteArray(ref.data(), qsizetype(ref.size()));
                }
            } else if (name == "sheetData") {
                inData = true;
                const QByteArray tag = xmlBytes.mid(t.begin, t.end - t.begin);
                const qsizetype colon = tag.indexOf(':');
                const qsizetype space = tag.indexOf(' ');
                if (colon > 0 && (space < 0 || colon < space))
                    s.prefix = tag.mid(1, colon);
                if (tag.endsWith("/>")) {
                    for (auto &[k, tc] : s.targets) {
                        tc.how = TargetCell::NewRowInEmptyData;
                        tc.insertAt = t.begin;
                        tc.rowBegin = t.end; // the whole <sheetData/> is replaced
                    }
                }
            } else if (inData && name == "row") {
                std::string_view r;
                int newRow = row + 1;
                std::uint32_t parsed = 0;
                if (ByteXml::attribute(t.attrs, "r", r) && std::from_chars(r.data(), r.data() + r.size(), parsed).ec == std::errc())
                    newRow = int(parsed) - 1;
                // Targets in rows before this one, not met: a new row goes before it.
                for (auto &[k, tc] : s.targets)
                    if (tc.begin < 0 && tc.insertAt < 0 && int(k >> 16) < newRow) {
                        tc.how = TargetCell::NewRow;
                        tc.insertAt = t.begin;
                    }
                row = newRow;
                col = -1;
                rowBegin = t.begin;
                rowStartEnd = t.end;
                spans.clear();
                spansBegin = spansEnd = -1;
                std::string_view sp;
                if (ByteXml::attribute(t.attrs, "spans", sp)) {
                    spans = QByteArray(sp.data(), qsizetype(sp.size()));
                    spansBegin = span(sp);
                    spansEnd = spansBegin + qsizetype(sp.size());
                }
                rowOpen = true;
            } else if (inData && name == "c") {
                inCell = true;
                cellHasF = false;
                cell = FormulaCell();
                std::string_view r;
                std::uint32_t rr = 0, cc = 0;
                if (ByteXml::attribute(t.attrs, "r", r) && parseCellRef(r, rr, cc)) {
                    row = int(rr);
                    col = int(cc);
                } else {
                    ++col;
                }
                cell.row = row;
                cell.col = col;
                cell.cBegin = t.begin;
                cell.cStartEnd = t.end;
                std::string_view st;
                cStyle = ByteXml::attribute(t.attrs, "s", st) ? " s=\"" + QByteArray(st.data(), qsizetype(st.size())) + "\""
                                                              : QByteArray();
                placeInRow(row, col, t.begin, false);
            } else if (inCell && name == "f") {
                cellHasF = true;
                inF = true;
                fText.clear();
                std::string_view v;
                if (ByteXml::attribute(t.attrs, "t", v)) {
                    cell.array = v == "array";
                    cell.other = v != "array" && v != "shared" && v != "normal";
                    if (v == "shared" && ByteXml::attribute(t.attrs, "si", v))
                        cell.sharedIndex = utf8(v);
                }
                if (ByteXml::attribute(t.attrs, "ref", v)) {
                    cell.refCells = spanCells(v);
                    cell.sharedMaster = !cell.sharedIndex.isEmpty();
                }
            } else if (inCell && name == "v") {
                cell.vBegin = t.begin;
            }
            return;
        }
        // End
        if (name == "f" && inF) {
            inF = false;
            cell.text = utf8(fText);
            if (!cell.sharedIndex.isEmpty() && !fText.empty())
                cell.sharedMaster = true;
        } else if (name == "v" && inCell) {
            cell.vEnd = t.end;
        } else if (name == "c" && inCell) {
            inCell = false;
            cell.cEndTag = t.begin;
            const auto target = s.targets.find(key(cell.row, cell.col));
            if (target != s.targets.end()) {
                TargetCell &tc = target->second;
                tc.begin = cell.cBegin;
                tc.end = t.end;
                tc.styleAttr = cStyle;
                tc.formula = cellHasF;
                tc.spanning = cellHasF && (cell.sharedMaster || (cell.array && cell.refCells > 1));
                tc.insertAt = -1;
            } else if (cellHasF) {
                s.formulas.push_back(cell);
            }
        } else if (name == "row" && rowOpen) {
            rowOpen = false;
            const bool selfClosing = t.begin == rowBegin;
            if (selfClosing) {
                for (auto &[k, tc] : s.targets)
                    if (int(k >> 16) == row && tc.begin < 0 && tc.insertAt < 0) {
                        tc.how = TargetCell::RowSelfClosing;
                        tc.insertAt = rowBegin;
                        tc.rowBegin = rowBegin;
                        tc.rowStartEnd = rowStartEnd;
                        tc.rowSpans = spans;
                        tc.spansBegin = spansBegin;
                        tc.spansEnd = spansEnd;
                    }
            } else {
                placeInRow(row, 0, t.begin, true);
            }
        } else if (name == "sheetData" && inData) {
            inData = false;
            for (auto &[k, tc] : s.targets)
                if (tc.begin < 0 && tc.insertAt < 0) {
                    tc.how = TargetCell::NewRow;
                    tc.insertAt = t.begin;
                }
        }
    };
    // Read where it lies, so that positions are positions in xmlBytes; a head alone is fed
    // (from position 0 too), its last tag whole.
    if (upTo >= 0 && upTo < xmlBytes.size())
        xml.feed(xmlBytes.constData(), upTo, sink);
    else
        xml.parseWhole(xmlBytes.constData(), xmlBytes.size(), sink);
    return s;
}

// The cell values the formulas read: the workbook as read, with the new values over it.
class Cells : public formula::CellSource {
public:
    explicit Cells(const Workbook &wb) : m_wb(wb) {}
    void set(int sheet, int row, int col, const Value &v) { m_over.insert(full(sheet, row, col), v); }
    Value cell(int sheet, int row, int col) const override
    {
        const auto it = m_over.constFind(full(sheet, row, col));
        if (it != m_over.constEnd())
            return *it;
        if (sheet < 0 || std::size_t(sheet) >= m_wb.sheets.size())
            return Value();
        const Cell *c = m_wb.sheets[std::size_t(sheet)].find(std::uint32_t(row), std::uint16_t(col));
        if (!c)
            return Value();
        switch (c->type) {
        case CellType::Text: return Value::text(m_wb.text(*c));
        case CellType::Number:
        case CellType::Date: return Value::number(c->number);
        case CellType::Boolean: return Value::boolean(c->number != 0);
        case CellType::Error: return Value::error(int(c->number));
        case CellType::Empty: break;
        }
        return Value();
    }

private:
    static quint64 full(int sheet, int row, int col) { return (quint64(quint32(sheet)) << 40) | key(row, col); }
    const Workbook &m_wb;
    QHash<quint64, Value> m_over;
};

// The start tag of a cell with its type attribute set for `v` (none for numbers).
QByteArray retyped(const QByteArray &startTag, const Value &v)
{
    QString tag = QString::fromUtf8(startTag);
    static const QRegularExpression typeAttr(QStringLiteral("\\s+t\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
    tag.remove(typeAttr);
    const char *type = v.type == Value::Text ? "str" : v.type == Value::Boolean ? "b" : v.type == Value::Error ? "e" : nullptr;
    if (type)
        tag.insert(tag.size() - (tag.endsWith(QLatin1String("/>")) ? 2 : 1), QStringLiteral(" t=\"%1\"").arg(QLatin1String(type)));
    return tag.toUtf8();
}

QByteArray valueText(const Value &v)
{
    switch (v.type) {
    case Value::Text: return escaped(v.str);
    case Value::Boolean: return v.num != 0 ? "1" : "0";
    case Value::Error: return errorText(int(v.num)).toUtf8();
    default: return numberText(v.num);
    }
}

// A "A1:H20" dimension grown to hold (row, col).
QByteArray widenedRef(const QByteArray &ref, int row, int col)
{
    const qsizetype colon = ref.indexOf(':');
    std::uint32_t r1, c1, r2, c2;
    const std::string_view a(ref.constData(), std::size_t(colon < 0 ? ref.size() : colon));
    if (!parseCellRef(a, r1, c1))
        return ref;
    if (colon < 0) {
        r2 = r1;
        c2 = c1;
    } else if (!parseCellRef(std::string_view(ref.constData() + colon + 1, std::size_t(ref.size() - colon - 1)), r2, c2)) {
        return ref;
    }
    const auto nr1 = std::min<std::uint32_t>(r1, std::uint32_t(row)), nr2 = std::max<std::uint32_t>(r2, std::uint32_t(row));
    const auto nc1 = std::min<std::uint32_t>(c1, std::uint32_t(col)), nc2 = std::max<std::uint32_t>(c2, std::uint32_t(col));
    return (cellRef(nr1, nc1) + QLatin1Char(':') + cellRef(nr2, nc2)).toLatin1();
}

QByteArray widenedSpans(const QByteArray &spans, int col)
{
    const QList<QByteArray> parts = spans.split(':');
    bool ok1 = false, ok2 = false;
    if (parts.size() != 2 || spans.contains(' '))
        return spans;
    const int a = parts[0].toInt(&ok1), b = parts[1].toInt(&ok2);
    if (!ok1 || !ok2)
        return spans;
    return QByteArray::number(std::min(a, col + 1)) + ':' + QByteArray::number(std::max(b, col + 1));
}

QByteArray applyEdits(const QByteArray &bytes, std::vector<Edit> edits)
{
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.order < b.order;
    });
    QByteArray out;
    out.reserve(bytes.size() + 4096);
    // A big sheet's copy in huge pages: a few faults rather than one per 4 KiB.
    adviseHugePages(out.data(), std::size_t(out.capacity()));
    qsizetype at = 0;
    for (const Edit &e : edits) {
        if (e.begin < at)
            throw Error(Error::Kind::Damaged, QStringLiteral("The workbook's sheet is laid out in a way this program cannot change"));
        out.append(bytes.constData() + at, e.begin - at);
        out.append(e.bytes);
        at = e.end;
    }
    out.append(bytes.constData() + at, bytes.size() - at);
    return out;
}

// A part packed here, handed to libzip as packed data with its size and checksum, which it
// writes as they are: zlib's deflate, even at its fastest level, takes many seconds over
// a sheet of a million rows, libdeflate's a fraction of one.
struct PackedPart {
    QByteArray packed;
    zip_uint64_t size = 0;
    zip_uint32_t crc = 0;
    zip_uint64_t pos = 0;
    zip_error_t error;
};

zip_int64_t packedPartSource(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *p = static_cast<PackedPart *>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        p->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_uint64_t n = std::min<zip_uint64_t>(len, zip_uint64_t(p->packed.size()) - p->pos);
        std::memcpy(data, p->packed.constData() + p->pos, std::size_t(n));
        p->pos += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        st->size = p->size;
        st->comp_size = zip_uint64_t(p->packed.size());
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = p->crc;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&p->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&p->error);
        delete p;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// `bytes` packed at libdeflate's fastest level; nullptr when memory runs out.
PackedPart *packPart(const QByteArray &bytes)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(1);
    if (!c)
        return nullptr;
    auto *p = new PackedPart;
    zip_error_init(&p->error);
    p->size = zip_uint64_t(bytes.size());
    p->crc = libdeflate_crc32(0, bytes.constData(), std::size_t(bytes.size()));
    p->packed.resize(qsizetype(libdeflate_deflate_compress_bound(c, std::size_t(bytes.size()))));
    const std::size_t n = libdeflate_deflate_compress(c, bytes.constData(), std::size_t(bytes.size()), p->packed.data(),
                                                      std::size_t(p->packed.size()));
    libdeflate_free_compressor(c);
    p->packed.truncate(qsizetype(n));
    return p;
}

// The package with one part replaced; every other entry is copied as it was. libzip
// rewrites an archive it has on disk (its in-memory writing is not sound in every version),
// so the work happens on a private copy.
QByteArray replacePart(const QByteArray &file, const QString &part, const QByteArray &bytes)
{
    auto cannot = [](const QString &why) {
        return Error(Error::Kind::Io, QStringLiteral("The workbook package cannot be rewritten (%1); nothing was saved").arg(why));
    };
    QTemporaryDir dir;
    if (!dir.isValid())
        throw cannot(dir.errorString());
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size() || !f.flush())
            throw cannot(f.errorString());
    }
    int code = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), 0, &code);
    if (!z)
        throw cannot(QStringLiteral("libzip error %1").arg(code));
    const zip_int64_t index = zip_name_locate(z, part.toUtf8().constData(), ZIP_FL_NOCASE);
    PackedPart *packed = packPart(bytes);
    zip_source_t *src = packed ? zip_source_function(z, packedPartSource, packed) : nullptr;
    if (!src && packed) {
        zip_error_fini(&packed->error);
        delete packed;
    }
    if (index < 0 || !src || zip_file_replace(z, zip_uint64_t(index), src, 0) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        if (src)
            zip_source_free(src);
        zip_discard(z);
        throw cannot(why);
    }
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        throw cannot(why);
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw cannot(f.errorString());
    return f.readAll();
}

QByteArray writeSheet(const QByteArray &file, int sheet, const std::vector<CellChange> &numbers, Recalculation &r,
                      const Workbook *given)
{
    const zip::Package package(file);
    const Layout lay = layout(package);
    if (sheet < 0 || std::size_t(sheet) >= lay.sheets.size() || lay.sheets[std::size_t(sheet)].kind != SheetKind::Worksheet
        || lay.sheets[std::size_t(sheet)].part.isEmpty())
        throw Error(Error::Kind::Refused, QStringLiteral("The workbook has no such worksheet"));
    const QString part = lay.sheets[std::size_t(sheet)].part;
    // Inflated in one go (a big sheet's part several times sooner than in pieces) and read
    // where it lies.
    const zip::PartData whole = package.readWhole(part);
    const QByteArray xmlBytes = QByteArray::fromRawData(whole.data(), whole.size());

    std::vector<std::pair<int, int>> targets;
    for (const CellChange &c : numbers) {
        if (c.cell.row < 0 || c.cell.row >= int(MaxRows) || c.cell.col < 0 || c.cell.col >= int(MaxColumns))
            throw Error(Error::Kind::Refused, QStringLiteral("The cell is outside the sheet"));
        targets.emplace_back(c.cell.row, c.cell.col);
    }
    // Without formulas only the rows written to need reading: a margin in I1 is found at once.
    int lastTargetRow = -1;
    for (const auto &t : targets)
        lastTargetRow = std::max(lastTargetRow, t.first);
    const SheetScan scan = scanSheet(xmlBytes, part, targets,
                                     mayHoldFormulas(xmlBytes) ? -1 : scanEndAfterRow(xmlBytes, lastTargetRow));
    const QByteArray &p = scan.prefix;
    const bool calcChain = package.contains(QStringLiteral("xl/calcChain.xml"));

    std::vector<Edit> edits;
    int order = 0;
    int minRow = INT_MAX, minCol = INT_MAX, maxRow = -1, maxCol = -1;
    for (const CellChange &c : numbers) {
        const TargetCell &t = scan.targets.at(key(c.cell.row, c.cell.col));
        const QString name = cellRef(std::uint32_t(c.cell.row), std::uint32_t(c.cell.col));
        if (t.spanning)
            throw Error(Error::Kind::Refused, QStringLiteral("Cell %1 holds a formula that other cells share; change it in a "
                                                             "spreadsheet program. Nothing was saved").arg(name));
        if (t.formula && calcChain)
            throw Error(Error::Kind::Refused, QStringLiteral("Cell %1 holds a formula; change it in a spreadsheet program. "
                                                             "Nothing was saved").arg(name));
        const QByteArray cellXml = "<" + p + "c r=\"" + name.toLatin1() + "\"" + t.styleAttr + "><" + p + "v>"
                                   + numberText(c.value.num) + "</" + p + "v></" + p + "c>";
        const QByteArray rowStart = "<" + p + "row r=\"" + QByteArray::number(c.cell.row + 1) + "\">";
        const QByteArray rowEnd = "</" + p + "row>";
        if (t.begin >= 0) {
            edits.push_back({t.begin, t.end, cellXml, order++});
        } else if (t.how == TargetCell::InRow) {
            edits.push_back({t.insertAt, t.insertAt, cellXml, order++});
        } else if (t.how == TargetCell::NewRow) {
            edits.push_back({t.insertAt, t.insertAt, rowStart + cellXml + rowEnd, order++});
        } else if (t.how == TargetCell::NewRowInEmptyData) {
            edits.push_back({t.insertAt, t.rowBegin,
                             "<" + p + "sheetData>" + rowStart + cellXml + rowEnd + "</" + p + "sheetData>", order++});
        } else if (t.how == TargetCell::RowSelfClosing) {
            QByteArray open = xmlBytes.mid(t.rowBegin, t.rowStartEnd - t.rowBegin);
            if (t.spansBegin >= 0)
                open.replace(t.spansBegin - t.rowBegin, t.spansEnd - t.spansBegin, widenedSpans(t.rowSpans, c.cell.col));
            open.chop(2); // "/>"
            edits.push_back({t.rowBegin, t.rowStartEnd, open + ">" + cellXml + rowEnd, order++});
        }
        // A row that says which columns it spans is told of the new one.
        if (t.begin < 0 && t.spansBegin >= 0 && t.how == TargetCell::InRow)
            edits.push_back({t.spansBegin, t.spansEnd, widenedSpans(t.rowSpans, c.cell.col), order++});
        minRow = std::min(minRow, c.cell.row);
        maxRow = std::max(maxRow, c.cell.row);
        minCol = std::min(minCol, c.cell.col);
        maxCol = std::max(maxCol, c.cell.col);
    }
    if (scan.dimBegin >= 0) {
        QByteArray ref = widenedRef(scan.dimRef, minRow, minCol);
        ref = widenedRef(ref, maxRow, maxCol);
        if (ref != scan.dimRef)
            edits.push_back({scan.dimBegin, scan.dimEnd, ref, order++});
    }

    // The formulas of the sheet, as programs: a shared one takes its group's text, moved.
    std::vector<QString> names;
    for (const Layout::SheetPart &s : lay.sheets)
        names.push_back(s.name);
    QHash<QString, const FormulaCell *> masters;
    std::vector<formula::Formula> programs(scan.formulas.size());
    for (std::size_t i = 0; i < scan.formulas.size(); ++i) {
        const FormulaCell &f = scan.formulas[i];
        if (f.sharedMaster)
            masters.insert(f.sharedIndex, &f);
        if (f.other) {
            programs[i].supported = programs[i].knownRefs = false;
            continue;
        }
        const FormulaCell *from = &f;
        if (!f.sharedIndex.isEmpty() && !f.sharedMaster) {
            from = masters.value(f.sharedIndex);
            if (!from) {
                programs[i].supported = programs[i].knownRefs = false;
                continue;
            }
        }
        programs[i] = formula::parseText(from->text, names, sheet, f.row - from->row, f.col - from->col);
        if (f.array && f.refCells > 1)
            programs[i].supported = false; // its other cells' results cannot be written here
    }

    // The formulas read every cell of the workbook: the model read whole, unless there are none
    // to compute (a price list of a million rows and no formulas is not read again for them).
    std::optional<Workbook> own;
    if (!scan.formulas.empty() && (!given || !given->complete))
        own = readPackage(package, ReadOptions());
    else if (!given)
        own.emplace();
    Cells cells(own ? *own : *given);

    // Which formulas depend on the written cells, directly or through each other.
    std::vector<char> dirty(scan.formulas.size(), 0);
    std::vector<std::pair<int, int>> queue = targets;
    QHash<quint64, std::vector<std::size_t>> bySingle;
    std::vector<std::size_t> byRange;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (!programs[i].knownRefs) {
            dirty[i] = 1; // it may read anything
            queue.emplace_back(scan.formulas[i].row, scan.formulas[i].col);
            continue;
        }
        for (const formula::Area &a : programs[i].areas) {
            if (a.sheet != sheet)
                continue;
            // Small areas (a row's few cells) are indexed cell by cell; big ones are few.
            if (std::int64_t(a.row2 - a.row1 + 1) * (a.col2 - a.col1 + 1) <= 256) {
                for (int rr = a.row1; rr <= a.row2; ++rr)
                    for (int cc = a.col1; cc <= a.col2; ++cc)
                        bySingle[key(rr, cc)].push_back(i);
            } else {
                byRange.push_back(i);
            }
        }
    }
    std::sort(byRange.begin(), byRange.end());
    byRange.erase(std::unique(byRange.begin(), byRange.end()), byRange.end());
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const auto [row, col] = queue[q];
        auto mark = [&](std::size_t i) {
            if (!dirty[i]) {
                dirty[i] = 1;
                queue.emplace_back(scan.formulas[i].row, scan.formulas[i].col);
            }
        };
        const auto it = bySingle.constFind(key(row, col));
        if (it != bySingle.constEnd())
            for (std::size_t i : *it)
                mark(i);
        for (std::size_t i : byRange)
            if (!dirty[i])
                for (const formula::Area &a : programs[i].areas)
                    if (a.contains(sheet, row, col)) {
                        mark(i);
                        break;
                    }
    }

    // New values in dependency order: a formula waits for the dirty formulas it reads.
    for (const CellChange &c : numbers)
        cells.set(sheet, c.cell.row, c.cell.col, c.value);
    QHash<quint64, std::size_t> dirtyAt;
    for (std::size_t i = 0; i < dirty.size(); ++i)
        if (dirty[i])
            dirtyAt.insert(key(scan.formulas[i].row, scan.formulas[i].col), i);
    enum : char { Pending = 0, Busy = 1, Done = 2, Failed = 3 };
    std::vector<char> state(scan.formulas.size(), Pending);
    auto readsDirty = [&](std::size_t i, const std::function<bool(std::size_t)> &each) {
        for (const formula::Area &a : programs[i].areas) {
            if (a.sheet != sheet)
                continue;
            if (std::int64_t(a.row2 - a.row1 + 1) * (a.col2 - a.col1 + 1) <= std::int64_t(dirtyAt.size())) {
                for (int rr = a.row1; rr <= a.row2; ++rr)
                    for (int cc = a.col1; cc <= a.col2; ++cc) {
                        const auto it = dirtyAt.constFind(key(rr, cc));
                        if (it != dirtyAt.constEnd() && !each(*it))
                            return false;
                    }
            } else {
                for (auto it = dirtyAt.constBegin(); it != dirtyAt.constEnd(); ++it)
                    if (a.contains(sheet, int(it.key() >> 16), int(it.key() & 0xFFFF)) && !each(*it))
                        return false;
            }
        }
        return true;
    };
    for (std::size_t start = 0; start < dirty.size(); ++start) {
        if (!dirty[start] || state[start] != Pending)
            continue;
        // Depth first without recursion: long chains of formulas are common enough.
        std::vector<std::size_t> stack{start};
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            if (state[i] == Done || state[i] == Failed) {
                stack.pop_back();
                continue;
            }
            state[i] = Busy;
            std::size_t next = SIZE_MAX;
            bool failed = !programs[i].supported;
            if (!failed)
                readsDirty(i, [&](std::size_t j) {
                    if (state[j] == Failed || state[j] == Busy) { // Busy: a circle
                        failed = true;
                        return false;
                    }
                    if (state[j] == Pending) {
                        next = j;
                        return false;
                    }
                    return true;
                });
            if (failed) {
                state[i] = Failed;
                stack.pop_back();
                continue;
            }
            if (next != SIZE_MAX) {
                stack.push_back(next);
                continue;
            }
            const FormulaCell &f = scan.formulas[i];
            formula::Host host;
            host.sheet = sheet;
            host.row = f.row;
            host.col = f.col;
            cells.set(sheet, f.row, f.col, formula::evaluate(programs[i], cells, host));
            state[i] = Done;
            stack.pop_back();
        }
    }
    for (std::size_t i = 0; i < dirty.size(); ++i) {
        if (!dirty[i])
            continue;
        const FormulaCell &f = scan.formulas[i];
        const CellAddress at{sheet, f.row, f.col};
        if (state[i] == Done) {
            const Value v = cells.cell(sheet, f.row, f.col);
            r.changed.push_back({at, v});
            const QByteArray start = xmlBytes.mid(f.cBegin, f.cStartEnd - f.cBegin);
            edits.push_back({f.cBegin, f.cStartEnd, retyped(start, v), order++});
            const QByteArray vXml = "<" + p + "v>" + valueText(v) + "</" + p + "v>";
            if (f.vBegin >= 0)
                edits.push_back({f.vBegin, f.vEnd, vXml, order++});
            else
                edits.push_back({f.cEndTag, f.cEndTag, vXml, order++});
        } else {
            // Not computed here: its old result would be wrong, so it goes and a spreadsheet
            // program computes the formula afresh.
            r.unsupported.push_back(at);
            if (f.vBegin >= 0)
                edits.push_back({f.vBegin, f.vEnd, QByteArray(), order++});
        }
    }
    // Formulas of other sheets that read the changed cells keep their results: their parts
    // are not rewritten. They are reported, as those a spreadsheet program must recalculate.
    auto changedHere = [&](const formula::Area &a) {
        if (a.sheet != sheet)
            return false;
        if (a.single() && dirtyAt.contains(key(a.row1, a.col1)))
            return true;
        for (const auto &[row, col] : targets)
            if (a.contains(sheet, row, col))
                return true;
        if (a.single())
            return false;
        for (const auto &[row, col] : targets)
            if (a.contains(sheet, row, col))
                return true;
        for (auto it = dirtyAt.constBegin(); it != dirtyAt.constEnd(); ++it)
            if (a.contains(sheet, int(it.key() >> 16), int(it.key() & 0xFFFF)))
                return true;
        return false;
    };
    for (std::size_t other = 0; other < lay.sheets.size(); ++other) {
        const Layout::SheetPart &sp = lay.sheets[other];
        if (int(other) == sheet || sp.kind != SheetKind::Worksheet || sp.part.isEmpty() || !package.contains(sp.part))
            continue;
        const SheetScan o = scanSheet(package.read(sp.part), sp.part, {});
        QHash<QString, const FormulaCell *> groups;
        std::vector<std::vector<formula::Area>> reads(o.formulas.size());
        for (std::size_t i = 0; i < o.formulas.size(); ++i) {
            const FormulaCell &f = o.formulas[i];
            if (f.sharedMaster)
                groups.insert(f.sharedIndex, &f);
            const FormulaCell *from = f.sharedIndex.isEmpty() || f.sharedMaster ? &f : groups.value(f.sharedIndex);
            if (from && !f.other)
                reads[i] = formula::parseText(from->text, names, int(other), f.row - from->row, f.col - from->col).areas;
        }
        // Directly, or through formulas of the same sheet (a few passes cover real chains).
        std::vector<char> stale(o.formulas.size(), 0);
        QSet<quint64> staleCells;
        std::vector<std::pair<int, int>> staleList;
        auto readsStale = [&](const formula::Area &a) {
            if (a.sheet != int(other))
                return false;
            if (a.single())
                return staleCells.contains(key(a.row1, a.col1));
            return std::any_of(staleList.begin(), staleList.end(),
                               [&](const auto &c) { return a.contains(int(other), c.first, c.second); });
        };
        for (int pass = 0, grew = 1; grew && pass < 20; ++pass) {
            grew = 0;
            for (std::size_t i = 0; i < o.formulas.size(); ++i) {
                if (stale[i])
                    continue;
                const bool hit = std::any_of(reads[i].begin(), reads[i].end(), changedHere)
                                 || (!staleList.empty() && std::any_of(reads[i].begin(), reads[i].end(), readsStale));
                if (hit) {
                    stale[i] = 1;
                    grew = 1;
                    staleCells.insert(key(o.formulas[i].row, o.formulas[i].col));
                    staleList.emplace_back(o.formulas[i].row, o.formulas[i].col);
                    r.unsupported.push_back({int(other), o.formulas[i].row, o.formulas[i].col});
                }
            }
        }
    }
    return replacePart(file, part, applyEdits(xmlBytes, std::move(edits)));
}

} // namespace

QByteArray writeNumbers(const QByteArray &file, const std::vector<CellChange> &numbers, Recalculation &r,
                        const Workbook *book)
{
    r = Recalculation();
    for (const CellChange &c : numbers)
        if (c.value.type != Value::Number || !std::isfinite(c.value.num))
            throw Error(Error::Kind::Refused, QStringLiteral("Only numbers can be written into a cell"));
    // Sheet by sheet: each is one part.
    std::map<int, std::vector<CellChange>> bySheet;
    for (const CellChange &c : numbers) {
        auto &list = bySheet[c.cell.sheet];
        std::erase_if(list, [&](const CellChange &o) { return o.cell == c.cell; }); // the last write wins
        list.push_back(c);
    }
    QByteArray out = file;
    for (const auto &[sheet, list] : bySheet) {
        Recalculation one;
        // After the first sheet the model no longer matches the bytes: each later one reads its own.
        out = writeSheet(out, sheet, list, one, sheet == bySheet.begin()->first ? book : nullptr);
        r.changed.insert(r.changed.end(), one.changed.begin(), one.changed.end());
        r.unsupported.insert(r.unsupported.end(), one.unsupported.begin(), one.unsupported.end());
    }
    return out;
}

Recalculation writeNumbersToFile(const QString &path, const std::vector<CellChange> &numbers,
                                 const std::optional<headcache::FileId> &expected, const Workbook *book)
{
    // A file changed since the caller read it is refused before anything else is said of it.
    if (QFileInfo::exists(path))
        checkUnchanged(path, expected);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(Error::Kind::Io, QStringLiteral("Cannot open %1: %2").arg(path, f.errorString()));
    if (f.size() > (qint64(1) << 30))
        throw Error(Error::Kind::Damaged, QStringLiteral("The file is too large to be a workbook (%1 bytes)").arg(f.size()));
    const QByteArray bytes = f.readAll();
    f.close();
    Recalculation r;
    const QByteArray out = writeNumbers(bytes, numbers, r, book);
    saveAtomically(path, out, expected);
    return r;
}

} // namespace xls::xlsx
