#include "xlsxreader.h"

#include "bytexml.h"
#include "largememory.h"
#include "numberformat.h"

#include <QDate>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <QDateTime>
#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <functional>
#include <charconv>
#include <cmath>
#include <limits>

namespace xls::xlsx {

qint64 streamPartsAbove = qint64(128) << 20;
qsizetype streamPiece = qsizetype(1) << 20;

// ---- XML ----

bool SafeXml::next()
{
    if (m_ended)
        return false;
    switch (m_xml.readNext()) {
    case QXmlStreamReader::Invalid:
        if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            return false;
        throw Error(Error::Kind::Damaged, QStringLiteral("The workbook is damaged (part %1 is not well-formed XML: %2, "
                                                         "line %3)")
                                              .arg(m_part, m_xml.errorString())
                                              .arg(m_xml.lineNumber()));
    case QXmlStreamReader::DTD:
        // A workbook part never needs one; refusing it means no entity can be declared at all.
        throw Error(Error::Kind::Damaged, QStringLiteral("The workbook package is damaged or unsafe (part %1 holds a "
                                                         "document type declaration, which workbooks never have)")
                                              .arg(m_part));
    case QXmlStreamReader::StartElement:
        if (++m_depth > MaxDepth)
            throw Error(Error::Kind::Damaged, QStringLiteral("The workbook package is damaged or unsafe (part %1 nests "
                                                             "its XML more than %2 levels deep)")
                                                  .arg(m_part)
                                                  .arg(MaxDepth));
        break;
    case QXmlStreamReader::EndElement:
        --m_depth;
        break;
    case QXmlStreamReader::EndDocument:
        m_ended = true;
        break;
    default:
        break;
    }
    return true;
}

void SafeXml::finish()
{
    while (next()) {
    }
    if (!m_ended)
        throw Error(Error::Kind::Damaged,
                    QStringLiteral("The workbook is damaged (part %1 ends before its XML does)").arg(m_part));
}

namespace {

template <class OnToken>
void parsePart(const zip::Package &package, const QString &part, OnToken &&onToken)
{
    SafeXml xml(part);
    package.stream(part, [&](const char *p, qsizetype n) {
        xml.addData(QByteArray(p, n));
        while (xml.next())
            onToken(xml);
        return true;
    });
    xml.finish();
}

QString folderOf(const QString &part)
{
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash + 1);
}

// A relationship target, relative to the folder of the part that names it, as a part name
// without a leading slash.
QString resolveTarget(const QString &sourcePart, const QString &target)
{
    QString t = target;
    t.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString joined = t.startsWith(QLatin1Char('/')) ? t.mid(1) : folderOf(sourcePart) + t;
    QStringList out;
    for (const QString &seg : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (seg == QLatin1String("."))
            continue;
        if (seg == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << seg;
    }
    return out.join(QLatin1Char('/'));
}

QString relsPartOf(const QString &part)
{
    return folderOf(part) + QStringLiteral("_rels/") + part.mid(part.lastIndexOf(QLatin1Char('/')) + 1)
           + QStringLiteral(".rels");
}

struct Relationship {
    QString type;   // the last segment of the type URI: "worksheet", "sharedStrings", ...
    QString target; // resolved part name
};

QHash<QString, Relationship> readRels(const zip::Package &package, const QString &sourcePart)
{
    QHash<QString, Relationship> rels;
    const QString relsPart = relsPartOf(sourcePart);
    if (!package.contains(relsPart))
        return rels;
    parsePart(package, relsPart, [&](SafeXml &xml) {
        if (xml->tokenType() != QXmlStreamReader::StartElement || xml->name() != u"Relationship")
            return;
        const QXmlStreamAttributes a = xml->attributes();
        if (a.value(QLatin1String("TargetMode")).compare(u"External", Qt::CaseInsensitive) == 0)
            return;
        const QString type = a.value(QLatin1String("Type")).toString();
        rels.insert(a.value(QLatin1String("Id")).toString(),
                    {type.mid(type.lastIndexOf(QLatin1Char('/')) + 1), resolveTarget(sourcePart, a.value(QLatin1String("Target")).toString())});
    });
    return rels;
}

bool truthy(QStringView v)
{
    return v == u"1" || v.compare(u"true", Qt::CaseInsensitive) == 0;
}

// Text as stored: _xHHHH_ stands for a character XML cannot carry (a carriage return, a control).
QString unescapeText(QString s)
{
    if (!s.contains(QLatin1String("_x")))
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const ushort code = QStringView(s).mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

int errorCode(QStringView text)
{
    static const struct { const char16_t *text; int code; } codes[] = {
        {u"#NULL!", 0x00}, {u"#DIV/0!", 0x07}, {u"#VALUE!", 0x0F}, {u"#REF!", 0x17},
        {u"#NAME?", 0x1D}, {u"#NUM!", 0x24}, {u"#N/A", 0x2A}};
    for (const auto &c : codes)
        if (text == QStringView(c.text))
            return c.code;
    return -1;
}

bool parseDouble(QStringView s, double &out)
{
    char buf[64];
    s = s.trimmed();
    if (s.isEmpty() || s.size() >= qsizetype(sizeof buf))
        return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].unicode() > 0x7F)
            return false;
        buf[i] = char(s[i].unicode());
    }
    const char *b = buf, *e = buf + s.size();
    if (*b == '+')
        ++b;
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && std::isfinite(out);
}

// An ISO 8601 date or date-time of a t="d" cell as a serial of the 1900 date system.
bool isoSerial(QStringView s, int dateMode, double &out)
{
    QDateTime dt = QDateTime::fromString(s.toString(), Qt::ISODateWithMs);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(s.toString(), Qt::ISODate);
        if (!d.isValid())
            return false;
        dt = QDateTime(d, QTime(0, 0));
    }
    const QDateTime stamp(dt.date(), dt.time(), Qt::UTC);
    const QDateTime base(dateMode ? QDate(1904, 1, 1) : QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    out = double(base.msecsTo(stamp)) / 86400000.0;
    if (!dateMode && out < 61) // before 1 March 1900 there is no 29 February 1900 to count
        out -= 1;
    return true;
}

// Sheet area of a defined name: "Prices!$A$1:$F$90", "'It''s'!$B:$B", "Prices!$3:$3".
bool parseNameArea(const QString &formula, const std::vector<Sheet> &sheets, DefinedName &n)
{
    QString f = formula.trimmed();
    if (f.startsWith(QLatin1Char('=')))
        f.remove(0, 1);
    const qsizetype bang = f.lastIndexOf(QLatin1Char('!'));
    if (bang <= 0)
        return false;
    QString sheet = f.left(bang);
    if (sheet.size() >= 2 && sheet.startsWith(QLatin1Char('\'')) && sheet.endsWith(QLatin1Char('\'')))
        sheet = sheet.mid(1, sheet.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    else if (sheet.contains(QLatin1Char('\'')) || sheet.contains(QLatin1Char('[')))
        return false;
    int index = -1;
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].name == sheet)
            index = int(i);
    if (index < 0)
        return false;
    const QStringList ends = f.mid(bang + 1).remove(QLatin1Char('$')).split(QLatin1Char(':'));
    if (ends.size() > 2)
        return false;
    std::uint32_t r[2], c[2];
    for (qsizetype k = 0; k < ends.size(); ++k) {
        const QString &e = ends[k];
        bool digitsOnly = !e.isEmpty(), lettersOnly = !e.isEmpty();
        for (QChar ch : e) {
            digitsOnly = digitsOnly && ch.isDigit();
            lettersOnly = lettersOnly && ch.isLetter();
        }
        if (digitsOnly) { // whole rows
            r[k] = e.toUInt() - 1;
            c[k] = k == 0 ? 0 : MaxColumns - 1;
        } else if (lettersOnly) { // whole columns
            if (!parseCellRef(QString(e + QStringLiteral("1")), r[k], c[k]))
                return false;
            r[k] = k == 0 ? 0 : MaxRows - 1;
        } else if (!parseCellRef(e, r[k], c[k])) {
            return false;
        }
    }
    if (ends.size() == 1) {
        if (!parseCellRef(ends[0], r[0], c[0]))
            return false;
        r[1] = r[0];
        c[1] = c[0];
    }
    n.sheet = index;
    n.firstRow = r[0];
    n.lastRow = r[1];
    n.firstCol = std::uint16_t(c[0]);
    n.lastCol = std::uint16_t(c[1]);
    return true;
}

// The part in pieces, inflated on a worker thread while `take` reads the pieces before: the
// two take about as long, so side by side they take about half. Errors of either side are
// thrown here, after the worker has stopped.
void inflateAside(const zip::Package &package, const QString &part, const std::function<void(const QByteArray &)> &take)
{
    constexpr std::size_t Ahead = 8; // pieces inflated and not yet read, at most
    std::mutex lock;
    std::condition_variable changed;
    std::deque<QByteArray> pieces;
    bool done = false, stop = false;
    std::exception_ptr failed;
    std::thread worker([&] {
        try {
            package.stream(part, [&](const char *p, qsizetype n) {
                QByteArray piece(p, n);
                std::unique_lock<std::mutex> l(lock);
                changed.wait(l, [&] { return pieces.size() < Ahead || stop; });
                if (stop)
                    return false;
                pieces.push_back(std::move(piece));
                changed.notify_all();
                return true;
            }, streamPiece);
        } catch (...) {
            failed = std::current_exception();
        }
        std::lock_guard<std::mutex> l(lock);
        done = true;
        changed.notify_all();
    });
    const auto halt = [&] {
        {
            std::lock_guard<std::mutex> l(lock);
            stop = true;
            changed.notify_all();
        }
        worker.join();
    };
    try {
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock<std::mutex> l(lock);
                changed.wait(l, [&] { return !pieces.empty() || done; });
                if (pieces.empty())
                    break;
                piece = std::move(pieces.front());
                pieces.pop_front();
                changed.notify_all();
            }
            take(piece);
        }
    } catch (...) {
        halt();
        throw;
    }
    halt();
    if (failed)
        std::rethrow_exception(failed);
}

// The big parts (sheets, shared strings) go through the byte tokenizer, inflated whole and
// read where they lie. Excel writes UTF-8; a part in UTF-16 (it says so by its byte order
// mark) is turned into UTF-8 first.
// `buffer`: the block of the part read before, taken again when large enough, and left
// holding this part's for the next.
template <class OnToken>
void scanPart(const zip::Package &package, const QString &part, zip::PartData &buffer, OnToken &&onToken)
{
    ByteXml xml(part);
    // What lies well behind the token being read is needed no more: its memory goes back as
    // the reading moves on, so that a big sheet's text and its cells are not held together.
    constexpr qsizetype ReleaseStep = qsizetype(16) << 20;
    qsizetype released = 0;
    auto sink = [&](const XmlToken &t) {
        onToken(xml, t);
        if (t.begin - released >= 2 * ReleaseStep) {
            released = t.begin - ReleaseStep;
            buffer.releaseBefore(released);
        }
    };
    const auto utf16 = [](const char *p, qsizetype n) {
        return n >= 2 && ((uchar(p[0]) == 0xFF && uchar(p[1]) == 0xFE) || (uchar(p[0]) == 0xFE && uchar(p[1]) == 0xFF));
    };
    const auto parseUtf16 = [&](const char *p, qsizetype n) {
        QStringDecoder decode(QStringConverter::Utf16);
        const QByteArray bytes = QString(decode(QByteArrayView(p, n))).toUtf8();
        xml.parseWhole(bytes.constData(), bytes.size(), sink);
    };
    // A part too big to hold whole beside the cells it makes (a sheet of a million rows) is
    // read in pieces as it inflates.
    if (package.declaredSize(part) > streamPartsAbove) {
        buffer = zip::PartData(); // the part before's block is not needed for this one
        QByteArray wide; // a part in UTF-16, gathered to be turned into UTF-8 first
        bool first = true, isWide = false;
        inflateAside(package, part, [&](const QByteArray &piece) {
            const char *p = piece.constData();
            const qsizetype n = piece.size();
            if (first)
                isWide = utf16(p, n);
            first = false;
            if (isWide)
                wide.append(p, n);
            else
                xml.feed(p, n, sink);
        });
        if (isWide)
            parseUtf16(wide.constData(), wide.size());
        else
            xml.finish(sink);
        return;
    }
    buffer = package.readWhole(part, std::move(buffer));
    const zip::PartData &data = buffer;
    const char *p = data.data();
    const qsizetype n = data.size();
    if (utf16(p, n)) {
        parseUtf16(p, n);
        return;
    }
    xml.parseWhole(p, n, sink);
}

template <class Int>
bool parseUInt(std::string_view s, Int &out)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Digits with one point or none and no exponent, as sheets store most numbers. Exact when
// the digits fit in 2^53 and the scale is a power of ten a double holds exactly: one
// division then rounds correctly, which gives what from_chars gives.
bool plainDecimal(std::string_view s, double &out)
{
    static constexpr double Scale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char *p = s.data(), *const e = p + s.size();
    const bool negative = p < e && *p == '-';
    if (negative)
        ++p;
    std::uint64_t m = 0;
    int digits = 0, whole = 0;
    const char *point = nullptr;
    for (; p < e; ++p) {
        const unsigned d = unsigned(*p - '0');
        if (d < 10) {
            if (++digits > 15)
                return false;
            m = m * 10 + d;
        } else if (*p == '.' && !point) {
            point = p;
            whole = digits;
        } else {
            return false;
        }
    }
    // "5." and ".5" are left to from_chars.
    if (point ? whole == 0 || whole == digits : digits == 0)
        return false;
    const double v = point ? double(m) / Scale[digits - whole] : double(m);
    out = negative ? -v : v;
    return true;
}

bool parseDoubleBytes(std::string_view s, double &out)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t' || s.front() == '+'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    if (plainDecimal(s, out))
        return true;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

QString utf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// UTF-8 into `out`, which has room for s.size() characters; the end of what was written.
// Most text is ASCII, widened directly, faster than the decoder's general path.
QChar *decodeInto(QStringDecoder &decode, QChar *out, std::string_view s)
{
    unsigned char any = 0;
    for (const char c : s)
        any |= uchar(c);
    if (any & 0x80)
        return decode.appendToBuffer(out, QByteArrayView(s.data(), qsizetype(s.size())));
    char16_t *w = reinterpret_cast<char16_t *>(out);
    for (const char c : s)
        *w++ = char16_t(uchar(c));
    return reinterpret_cast<QChar *>(w);
}

// Appends a text and gives its index; a cell holds at most MaxStrings of them.
std::int32_t addString(Workbook &wb, QString s)
{
    const std::int32_t i = cellTextIndex(std::int64_t(wb.strings.size()));
    wb.strings.push_back(std::move(s));
    return i;
}

class SheetReader {
public:
    // `partSize`: what the part unpacks to, which bounds how many cells it can hold.
    SheetReader(Workbook &wb, Sheet &sheet, const std::vector<std::uint8_t> &dateStyles, std::size_t sharedCount,
                std::uint32_t rowLimit, qint64 partSize, StringPool &pool)
        : m_wb(wb), m_sheet(sheet), m_dateStyles(dateStyles), m_sharedCount(sharedCount), m_rowLimit(rowLimit),
          m_partSize(partSize), m_pool(pool) {}

    void token(ByteXml &xml, const XmlToken &t)
    {
        switch (t.kind) {
        case XmlToken::Text:
            if (m_collect)
                xml.appendText(t, m_text);
            return;
        case XmlToken::Start: {
            const std::string_view name = t.name;
            if (!m_inData) {
                if (name == "sheetData")
                    m_inData = true;
                else if (name == "dimension")
                    reserveCells(t.attrs);
                return;
            }
            if (name == "c") {
                startCell(t.attrs);
                if (simpleCell(xml))
                    readCells(xml);
            } else if (name == "v") {
                m_collect = m_inCell;
                m_text.clear();
            } else if (name == "f") {
                m_formula = true;
            } else if (name == "t") {
                m_collect = m_inInline && !m_inPhonetic;
            } else if (name == "rPh") {
                m_inPhonetic = true;
            } else if (name == "is") {
                m_inInline = m_inCell;
                m_text.clear();
            } else if (name == "row") {
                std::string_view r;
                std::uint32_t row = m_row + 1;
                if (ByteXml::attribute(t.attrs, "r", r)) {
                    if (!parseUInt(r, row) || row == 0 || row > 1048576)
                        damaged(QStringLiteral("row number %1").arg(utf8(r)));
                    --row;
                }
                m_row = row;
                m_col = std::uint32_t(-1);
                readCells(xml);
            }
            return;
        }
        case XmlToken::End: {
            if (!m_inData)
                return;
            const std::string_view name = t.name;
            if (name == "c") {
                endCell();
                readCells(xml);
            } else if (name == "v") {
                if (m_collect) {
                    m_valueText.swap(m_text);
                    m_value = m_valueText;
                    m_hasValue = true;
                }
                m_collect = false;
            } else if (name == "t") {
                m_collect = false;
            } else if (name == "rPh") {
                m_inPhonetic = false;
            } else if (name == "is") {
                if (m_inInline) {
                    m_valueText.swap(m_text);
                    m_value = m_valueText;
                    m_hasValue = true;
                }
                m_inInline = false;
            } else if (name == "sheetData") {
                m_inData = false;
            }
            return;
        }
        }
    }

    bool collecting() const { return m_collect; }

    void finish()
    {
        std::vector<Cell> &cells = m_sheet.cells;
        orderCells(cells);
        // A dimension far larger than the cells held gives its room back; a close one keeps it
        // (the copy would cost more than the room).
        if (cells.capacity() > cells.size() + cells.size() / 2 + 1024)
            cells.shrink_to_fit();
        std::uint32_t maxCol = 0;
        for (const Cell &c : cells)
            maxCol = std::max<std::uint32_t>(maxCol, c.col);
        m_sheet.nrows = cells.empty() ? 0 : cells.back().row + 1u;
        m_sheet.ncols = cells.empty() ? 0 : maxCol + 1;
        if (m_dropped)
            m_wb.complete = false;
    }

private:
    [[noreturn]] void damaged(const QString &what)
    {
        throw Error(Error::Kind::Damaged, QStringLiteral("The workbook is damaged (sheet %1: %2)").arg(m_sheet.name, what));
    }

    // Most cells are a value alone or an inline string alone: such a cell, its start tag just
    // read, is read to its end in one step.
    bool simpleCell(ByteXml &xml)
    {
        std::string_view v;
        if (!xml.simpleContent("c", {"v"}, v) && !(m_type == 'i' && xml.simpleContent("c", {"is", "t"}, v)))
            return false;
        m_value = v;
        m_hasValue = true;
        endCell();
        return true;
    }

    // Cells one after another, as long as each is simple (or empty), without a token each.
    // Stops before anything else, or inside a cell of another shape, whose tokens then
    // come as usual.
    void readCells(ByteXml &xml)
    {
        if (m_collect)
            return;
        std::string_view attrs;
        bool empty = false;
        while (xml.nextStart("c", attrs, empty)) {
            startCell(attrs);
            if (empty)
                endCell();
            else if (!simpleCell(xml))
                return;
        }
    }

    // Room for the cells the sheet says it spans, as far as the part's size allows.
    void reserveCells(std::string_view attrs)
    {
        std::string_view ref;
        if (!ByteXml::attribute(attrs, "ref", ref))
            return;
        const std::size_t colon = ref.find(':');
        std::uint32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
        if (colon == std::string_view::npos || !parseCellRef(ref.substr(0, colon), r1, c1)
            || !parseCellRef(ref.substr(colon + 1), r2, c2) || r2 < r1 || c2 < c1)
            return;
        const std::uint64_t span = std::uint64_t(r2 - r1 + 1) * (c2 - c1 + 1);
        // The smallest cell element, <c><v>0</v></c>, takes 16 bytes.
        const std::uint64_t most = std::uint64_t(std::max<qint64>(m_partSize, 0)) / 16;
        if (m_sheet.cells.empty())
            reserveLarge(m_sheet.cells, std::size_t(std::min(span, most)), false);
    }

    void startCell(std::string_view attrs)
    {
        m_inCell = true;
        m_formula = false;
        m_hasValue = false;
        m_value = {};
        m_type = 'n';
        m_style = 0;
        bool haveRef = false;
        // One pass over the attributes: r, t and s are all a cell ever needs.
        std::size_t i = 0;
        const std::size_t n = attrs.size();
        while (i < n) {
            while (i < n && (attrs[i] == ' ' || attrs[i] == '\t' || attrs[i] == '\r' || attrs[i] == '\n'))
                ++i;
            const std::size_t keyStart = i;
            while (i < n && attrs[i] != '=' && attrs[i] != ' ')
                ++i;
            const std::string_view key = attrs.substr(keyStart, i - keyStart);
            while (i < n && attrs[i] != '"' && attrs[i] != '\'')
                ++i;
            if (i >= n)
                break;
            const std::size_t close = attrs.find(attrs[i], i + 1);
            if (close == std::string_view::npos)
                break;
            const std::string_view value = attrs.substr(i + 1, close - i - 1);
            i = close + 1;
            if (key == "r") {
                std::uint32_t row = 0, col = 0;
                if (!parseCellRef(value, row, col))
                    damaged(QStringLiteral("cell reference %1").arg(utf8(value)));
                m_row = row;
                m_col = col;
                haveRef = true;
            } else if (key == "t") {
                m_type = value == "n" ? 'n' : value == "s" ? 's' : value == "str" ? 'r' : value == "inlineStr" ? 'i'
                       : value == "b" ? 'b' : value == "e" ? 'e' : value == "d" ? 'd' : '?';
            } else if (key == "s") {
                if (!parseUInt(value, m_style))
                    m_style = 0;
            }
        }
        // Without a reference a cell follows the one before it in its row.
        if (!haveRef)
            ++m_col;
    }

    QString text()
    {
        if (m_value.find("_x") != std::string_view::npos)
            return unescapeText(utf8(m_value));
        // Many lists hold their texts inline: their characters go into the pool's blocks.
        QChar *out = m_pool.reserve(qsizetype(m_value.size()));
        QChar *end = decodeInto(m_decode, out, m_value);
        return m_pool.commit(end - out);
    }

    void endCell()
    {
        m_inCell = false;
        if (!m_hasValue)
            return;
        // A row or a cell without its reference follows the one before it: that may run past
        // the sheet's end, which no spreadsheet program writes.
        if (m_row >= MaxRows || m_col >= MaxColumns)
            damaged(QStringLiteral("cell %1 lies beyond row 1,048,576 or column XFD, the last an .xlsx sheet holds")
                        .arg(cellRef(m_row, m_col)));
        if (m_row >= m_rowLimit) {
            m_dropped = true;
            return;
        }
        Cell c;
        c.row = m_row;
        c.col = m_col;
        c.formula = m_formula;
        switch (m_type) {
        case 'n':
            if (!parseDoubleBytes(m_value, c.number)) {
                if (m_value.find_first_not_of(" \t\r\n") == std::string_view::npos)
                    return;
                damaged(QStringLiteral("cell %1 holds %2, not a number").arg(cellRef(m_row, m_col), utf8(m_value)));
            }
            c.type = m_style < m_dateStyles.size() && m_dateStyles[m_style] ? CellType::Date : CellType::Number;
            break;
        case 's': {
            std::uint64_t i = 0;
            if (!parseUInt(m_value, i) || i >= m_sharedCount)
                damaged(QStringLiteral("cell %1 names shared string %2 of %3").arg(cellRef(m_row, m_col), utf8(m_value)).arg(m_sharedCount));
            c.type = CellType::Text;
            c.text = std::int32_t(i);
            break;
        }
        case 'r':
        case 'i':
            c.type = CellType::Text;
            c.text = addString(m_wb, text());
            break;
        case 'b':
            c.type = CellType::Boolean;
            c.number = truthy(utf8(m_value).trimmed()) ? 1 : 0;
            break;
        case 'e': {
            const QString v = utf8(m_value).trimmed();
            const int code = errorCode(v);
            if (code >= 0) {
                c.type = CellType::Error;
                c.number = code;
            } else { // newer errors (#SPILL!, ...) show as their text
                c.type = CellType::Text;
                c.text = addString(m_wb, v);
            }
            break;
        }
        case 'd':
            if (!isoSerial(utf8(m_value).trimmed(), m_wb.dateMode, c.number))
                damaged(QStringLiteral("cell %1 holds %2, not a date").arg(cellRef(m_row, m_col), utf8(m_value)));
            c.type = CellType::Date;
            break;
        default:
            return; // an unknown type: nothing to show
        }
        m_sheet.cells.push_back(c);
    }

    Workbook &m_wb;
    Sheet &m_sheet;
    const std::vector<std::uint8_t> &m_dateStyles;
    std::size_t m_sharedCount;
    std::uint32_t m_rowLimit;
    qint64 m_partSize;
    StringPool &m_pool;
    QStringDecoder m_decode{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    bool m_inData = false, m_inCell = false, m_inInline = false, m_inPhonetic = false;
    bool m_collect = false, m_formula = false, m_hasValue = false, m_dropped = false;
    std::uint32_t m_row = std::uint32_t(-1), m_col = std::uint32_t(-1);
    std::uint32_t m_style = 0;
    char m_type = 'n';
    std::string m_text, m_valueText;
    std::string_view m_value; // the cell's value: in m_valueText, or in the part's bytes
};

// `more`: how many strings the sheets may add, for one reservation of the list.
void readSharedStrings(const zip::Package &package, const QString &part, zip::PartData &buffer, std::size_t more,
                       Workbook &wb)
{
    std::string text;
    bool inItem = false, collect = false, phonetic = false;
    const qint64 partSize = package.declaredSize(part);
    // Characters go into large shared blocks rather than one allocation per string.
    StringPool pool(partSize);
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const auto add = [&](std::string_view s) {
        // Rich text: the runs joined.
        if (s.find("_x") != std::string_view::npos) {
            addString(wb, unescapeText(utf8(s)));
        } else {
            QChar *out = pool.reserve(qsizetype(s.size()));
            QChar *end = decodeInto(decode, out, s);
            addString(wb, pool.commit(end - out));
        }
    };
    scanPart(package, part, buffer, [&](ByteXml &xml, const XmlToken &t) {
        switch (t.kind) {
        case XmlToken::Start:
            if (t.name == "si") {
                // Most items are one plain run: read in one step.
                std::string_view plain;
                if (xml.simpleContent("si", {"t"}, plain)) {
                    add(plain);
                    break;
                }
                inItem = true;
                text.clear();
            } else if (t.name == "t") {
                collect = inItem && !phonetic;
            } else if (t.name == "rPh") {
                phonetic = true;
            } else if (t.name == "sst") {
                // The count it gives, as far as the part's size allows (<si/> takes 5 bytes).
                std::string_view unique;
                std::uint64_t n = 0;
                if (ByteXml::attribute(t.attrs, "uniqueCount", unique) && parseUInt(unique, n))
                    reserveLarge(wb.strings, std::size_t(std::min<std::uint64_t>(n, std::uint64_t(partSize) / 5)) + more, false);
            }
            break;
        case XmlToken::End:
            if (t.name == "si") {
                add(text);
                inItem = false;
            } else if (t.name == "t") {
                collect = false;
            } else if (t.name == "rPh") {
                phonetic = false;
            }
            break;
        case XmlToken::Text:
            if (collect)
                xml.appendText(t, text);
            break;
        }
    });
}

// For each cell style (index of cellXfs): whether it shows numbers as dates.
std::vector<std::uint8_t> readDateStyles(const zip::Package &package, const QString &part)
{
    QHash<std::uint32_t, QString> custom;
    std::vector<std::uint32_t> xfFormats;
    bool inCellXfs = false;
    parsePart(package, part, [&](SafeXml &xml) {
        if (xml->tokenType() == QXmlStreamReader::EndElement && xml->name() == u"cellXfs")
            inCellXfs = false;
        if (xml->tokenType() != QXmlStreamReader::StartElement)
            return;
        const QStringView n = xml->name();
        if (n == u"numFmt") {
            const QXmlStreamAttributes a = xml->attributes();
            custom.insert(a.value(QLatin1String("numFmtId")).toUInt(), a.value(QLatin1String("formatCode")).toString());
        } else if (n == u"cellXfs") {
            inCellXfs = true;
        } else if (n == u"xf" && inCellXfs && xml.depth() == 3) {
            xfFormats.push_back(xml->attributes().value(QLatin1String("numFmtId")).toUInt());
        }
    });
    std::vector<std::uint8_t> dates(xfFormats.size(), 0);
    for (std::size_t i = 0; i < xfFormats.size(); ++i) {
        const std::uint32_t id = xfFormats[i];
        const auto it = custom.constFind(id);
        dates[i] = it != custom.constEnd() ? isDateFormat(*it) : id < 0x10000 && isBuiltinDateFormat(std::uint16_t(id));
    }
    return dates;
}

[[noreturn]] void noWorkbook(const zip::Package &package)
{
    QString what;
    if (package.contains(QStringLiteral("word/document.xml")))
        what = QStringLiteral(" (it is a Word document)");
    else if (package.contains(QStringLiteral("ppt/presentation.xml")))
        what = QStringLiteral(" (it is a PowerPoint presentation)");
    else if (package.contains(QStringLiteral("content.xml")))
        what = QStringLiteral(" (it is an OpenDocument file)");
    throw Error(Error::Kind::NoWorkbook, QStringLiteral("The file is a zip package that holds no Excel workbook%1").arg(what));
}

} // namespace

namespace {
template <class View>
bool parseRef(View ref, std::uint32_t &row, std::uint32_t &col)
{
    std::size_t i = 0;
    const std::size_t n = std::size_t(ref.size());
    auto at = [&](std::size_t k) { return char16_t(ref[k]); };
    if (i < n && at(i) == u'$')
        ++i;
    std::uint32_t c = 0;
    int letters = 0;
    for (; i < n; ++i) {
        const char16_t ch = at(i);
        if (ch >= u'A' && ch <= u'Z')
            c = c * 26 + (ch - u'A' + 1);
        else if (ch >= u'a' && ch <= u'z')
            c = c * 26 + (ch - u'a' + 1);
        else
            break;
        if (++letters > 3)
            return false;
    }
    if (!letters)
        return false;
    if (i < n && at(i) == u'$')
        ++i;
    std::uint32_t r = 0;
    int digits = 0;
    for (; i < n; ++i) {
        const char16_t ch = at(i);
        if (ch < u'0' || ch > u'9' || ++digits > 7)
            return false;
        r = r * 10 + (ch - u'0');
    }
    if (!digits || r == 0 || r > 1048576 || c > 16384)
        return false;
    row = r - 1;
    col = c - 1;
    return true;
}
} // namespace

bool parseCellRef(QStringView ref, std::uint32_t &row, std::uint32_t &col)
{
    struct V {
        QStringView s;
        qsizetype size() const { return s.size(); }
        char16_t operator[](std::size_t k) const { return s[qsizetype(k)].unicode(); }
    };
    return parseRef(V{ref}, row, col);
}

bool parseCellRef(std::string_view ref, std::uint32_t &row, std::uint32_t &col)
{
    // Every cell of a sheet passes here: the same rules as parseRef, on bytes directly.
    const char *p = ref.data(), *const e = p + ref.size();
    if (p < e && *p == '$')
        ++p;
    std::uint32_t c = 0;
    const char *const letters = p;
    for (; p < e; ++p) {
        const unsigned up = unsigned(*p - 'A'), low = unsigned(*p - 'a');
        if (up < 26)
            c = c * 26 + up + 1;
        else if (low < 26)
            c = c * 26 + low + 1;
        else
            break;
        if (p - letters >= 3)
            return false;
    }
    if (p == letters)
        return false;
    if (p < e && *p == '$')
        ++p;
    if (p == e || e - p > 7)
        return false;
    std::uint32_t r = 0;
    for (; p < e; ++p) {
        const unsigned d = unsigned(*p - '0');
        if (d > 9)
            return false;
        r = r * 10 + d;
    }
    if (r == 0 || r > 1048576 || c > 16384)
        return false;
    row = r - 1;
    col = c - 1;
    return true;
}

QString cellRef(std::uint32_t row, std::uint32_t col)
{
    QString letters;
    for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

Layout layout(const zip::Package &package)
{
    Layout out;
    for (const Relationship &r : readRels(package, QString()))
        if (r.type == u"officeDocument" && package.contains(r.target))
            out.workbookPart = r.target;
    if (out.workbookPart.isEmpty() && package.contains(QStringLiteral("xl/workbook.xml")))
        out.workbookPart = QStringLiteral("xl/workbook.xml");
    if (out.workbookPart.isEmpty())
        noWorkbook(package);
    if (!out.workbookPart.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        throw Error(Error::Kind::NotCompound,
                    QStringLiteral("The workbook is an Excel binary workbook (.xlsb), which is not read; save it as .xlsx or .xls"));
    const QHash<QString, Relationship> rels = readRels(package, out.workbookPart);
    for (const Relationship &r : rels) {
        if (r.type == u"sharedStrings" && package.contains(r.target))
            out.sharedStringsPart = r.target;
        else if (r.type == u"styles" && package.contains(r.target))
            out.stylesPart = r.target;
    }
    parsePart(package, out.workbookPart, [&](SafeXml &xml) {
        if (xml->tokenType() != QXmlStreamReader::StartElement || xml->name() != u"sheet")
            return;
        Layout::SheetPart s;
        const QXmlStreamAttributes a = xml->attributes();
        s.name = a.value(QLatin1String("name")).toString();
        const QStringView state = a.value(QLatin1String("state"));
        s.visibility = state == u"hidden" ? Visibility::Hidden : state == u"veryHidden" ? Visibility::VeryHidden
                                                                                        : Visibility::Visible;
        QString id;
        for (const QXmlStreamAttribute &attr : a)
            if (attr.name() == u"id" && !attr.namespaceUri().isEmpty())
                id = attr.value().toString();
        const auto rel = rels.constFind(id);
        if (rel != rels.constEnd()) {
            s.kind = rel->type == u"worksheet" ? SheetKind::Worksheet
                   : rel->type == u"chartsheet" ? SheetKind::Chart
                   : rel->type == u"xlMacrosheet" || rel->type == u"xlIntlMacrosheet" ? SheetKind::Macro
                                                                                      : SheetKind::Unknown;
            s.part = rel->target;
        }
        out.sheets.push_back(std::move(s));
    });
    return out;
}

Workbook readPackage(const zip::Package &package, const ReadOptions &options)
{
    const Layout lay = layout(package);
    Workbook wb;
    wb.biffVersion = PackageVersion;
    wb.codepage = 65001;
    for (const Layout::SheetPart &sp : lay.sheets) {
        Sheet s;
        s.name = sp.name;
        s.kind = sp.kind;
        s.visibility = sp.visibility;
        wb.sheets.push_back(std::move(s));
    }
    // The workbook part once more for what needs the sheet list: the date system and names.
    QString nameText;
    DefinedName name;
    bool inName = false;
    parsePart(package, lay.workbookPart, [&](SafeXml &xml) {
        switch (xml->tokenType()) {
        case QXmlStreamReader::StartElement:
            if (xml->name() == u"workbookPr") {
                wb.dateMode = truthy(xml->attributes().value(QLatin1String("date1904"))) ? 1 : 0;
            } else if (xml->name() == u"definedName") {
                const QXmlStreamAttributes a = xml->attributes();
                name = DefinedName();
                name.name = a.value(QLatin1String("name")).toString();
                if (name.name.startsWith(QLatin1String("_xlnm."))) {
                    name.builtin = true;
                    name.name.remove(0, 6);
                }
                bool ok = false;
                const int local = a.value(QLatin1String("localSheetId")).toInt(&ok);
                name.scopeSheet = ok && local >= 0 && std::size_t(local) < wb.sheets.size() ? local : -1;
                name.hidden = truthy(a.value(QLatin1String("hidden")));
                name.macro = truthy(a.value(QLatin1String("function"))) || truthy(a.value(QLatin1String("vbProcedure")))
                             || truthy(a.value(QLatin1String("xlm")));
                nameText.clear();
                inName = true;
            }
            break;
        case QXmlStreamReader::Characters:
            if (inName)
                nameText += xml->text();
            break;
        case QXmlStreamReader::EndElement:
            if (inName && xml->name() == u"definedName") {
                inName = false;
                if (!parseNameArea(nameText, wb.sheets, name))
                    name.sheet = -1;
                wb.names.push_back(name);
            }
            break;
        default:
            break;
        }
    });
    // Room for the texts cells carry inline, as far as the sheets' sizes allow: a guess that
    // saves the vector's regrowth, whose copies and fresh pages cost more than the texts.
    qint64 sheetBytes = 0;
    for (const Layout::SheetPart &sp : lay.sheets)
        if (!sp.part.isEmpty() && sp.kind == SheetKind::Worksheet)
            sheetBytes += package.declaredSize(sp.part);
    const std::size_t inlineGuess = std::size_t(sheetBytes / 256);
    // One block for every big part in turn: its pages are faulted in once.
    zip::PartData buffer;
    if (!lay.sharedStringsPart.isEmpty())
        readSharedStrings(package, lay.sharedStringsPart, buffer, inlineGuess, wb);
    const std::size_t sharedCount = wb.strings.size();
    const std::vector<std::uint8_t> dateStyles =
        lay.stylesPart.isEmpty() ? std::vector<std::uint8_t>() : readDateStyles(package, lay.stylesPart);
    const std::uint32_t rowLimit = options.maxRows ? options.maxRows : std::numeric_limits<std::uint32_t>::max();
    // Sized by the sheets, so that their inline texts start in a block of huge pages; what
    // is never written costs no memory.
    StringPool pool(sheetBytes / 16);
    reserveLarge(wb.strings, sharedCount + inlineGuess, false);
    for (std::size_t i = 0; i < lay.sheets.size(); ++i) {
        const Layout::SheetPart &sp = lay.sheets[i];
        if (sp.part.isEmpty() || (sp.kind != SheetKind::Worksheet && sp.kind != SheetKind::Macro))
            continue;
        SheetReader reader(wb, wb.sheets[i], dateStyles, sharedCount, rowLimit, package.declaredSize(sp.part), pool);
        scanPart(package, sp.part, buffer, [&](ByteXml &xml, const XmlToken &t) {
            reader.token(xml, t);
            xml.setKeepBlankText(reader.collecting());
        });
        reader.finish();
    }
    return wb;
}

Workbook read(const QString &path, const ReadOptions &options)
{
    return readPackage(zip::Package(path), options);
}

Workbook readData(const QByteArray &data, const ReadOptions &options)
{
    return readPackage(zip::Package(data), options);
}

} // namespace xls::xlsx
