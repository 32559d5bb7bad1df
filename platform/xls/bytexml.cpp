#include "bytexml.h"

#include "xlsworkbook.h"

#include <cstring>

namespace xls::xlsx {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Start tags push this hash of the qualified name and end tags compare against it, so the stack
// holds plain integers and no views into m_buf, whose front feed erases. Both sides must go
// through this function.
std::uint64_t nameHash(std::string_view name)
{
    std::uint64_t h = 1469598103934665603ull;
    for (char c : name)
        h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    return h;
}

std::string_view localName(std::string_view qualified)
{
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Expects c up to 0x10FFFF, which appendText checks first. The lead byte carries the length and
// the top bits, the following bytes six bits apiece: 0xE9 becomes C3 A9 and 0x20AC becomes E2 82
// AC.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

void ByteXml::fail(const QString &why) const
{
    throw Error(Error::Kind::Damaged, QStringLiteral("The workbook is damaged (part %1 is not well-formed XML: %2)").arg(m_part, why));
}

// Walks the name="value" pairs from the left and compares whole names: looking for s in r="B2"
// s="1" passes r and yields 1. Input that breaks this form before the match ends the search with
// false, and value is then left as it was. The view given is raw, with its references still in
// place.
bool ByteXml::attribute(std::string_view attrs, std::string_view name, std::string_view &value)
{
    std::size_t i = 0;
    const std::size_t n = attrs.size();
    while (i < n) {
        while (i < n && isSpace(attrs[i]))
            ++i;
        const std::size_t nameStart = i;
        while (i < n && attrs[i] != '=' && !isSpace(attrs[i]))
            ++i;
        const std::string_view key = attrs.substr(nameStart, i - nameStart);
        // Blanks on both sides of the '=' are passed here, so a = "x" reads like a="x".
        while (i < n && (isSpace(attrs[i]) || attrs[i] == '='))
            ++i;
        if (i >= n)
            return false;
        const char q = attrs[i];
        if (q != '"' && q != '\'')
            return false;
        const std::size_t close = attrs.find(q, i + 1);
        if (close == std::string_view::npos)
            return false;
        if (key == name) {
            value = attrs.substr(i + 1, close - i - 1);
            return true;
        }
        i = close + 1;
    }
    return false;
}

void ByteXml::appendText(const XmlToken &t, std::string &out) const
{
    const std::string_view s = t.text;
    // Without references and carriage returns the bytes are already final and go over in one
    // append. In a CDATA section an '&' is plain text, but carriage returns still need the loop.
    const bool plain = s.find('&') == std::string_view::npos, noReturns = s.find('\r') == std::string_view::npos;
    if (noReturns && (t.cdata || plain)) {
        out.append(s);
        return;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') { // line ends read as one line feed, as every XML reader gives them
            // In a CR LF pair the CR adds nothing and the next round copies the LF.
            if (i + 1 >= s.size() || s[i + 1] != '\n')
                out += '\n';
            continue;
        }
        if (s[i] != '&' || t.cdata) {
            out += s[i];
            continue;
        }
        // The distance limit bounds the length of a reference. &#x10FFFF; fits, with its ';' 9
        // bytes behind the '&'.
        const std::size_t semi = s.find(';', i);
        if (semi == std::string_view::npos || semi - i > 12)
            fail(QStringLiteral("a stray '&'"));
        const std::string_view ref = s.substr(i + 1, semi - i - 1);
        if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "amp") out += '&';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            // The value builds up digit by digit: &#233; goes 2, 23, 233 and &#xE9; goes 14, 233.
            char32_t c = 0;
            const bool hex = ref[1] == 'x';
            for (std::size_t k = hex ? 2 : 1; k < ref.size(); ++k) {
                const char d = ref[k];
                const int v = d >= '0' && d <= '9' ? d - '0'
                            : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                            : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
                if (v < 0)
                    fail(QStringLiteral("a bad character reference"));
                c = c * (hex ? 16 : 10) + char32_t(v);
                // Checked after each digit, so c cannot wrap around: one more step from 0x10FFFF
                // still fits easily in 32 bits.
                if (c > 0x10FFFF)
                    fail(QStringLiteral("a bad character reference"));
            }
            appendUtf8(out, c);
        } else {
            // No document type declaration is accepted, so no other entity can exist.
            fail(QStringLiteral("a reference to the undeclared entity %1").arg(QString::fromUtf8(ref.data(), qsizetype(ref.size()))));
        }
        // The loop's ++i then steps over the ';'.
        i = semi;
    }
}

bool ByteXml::nextToken(XmlToken &t, bool final)
{
    if (m_pendingEnd) {
        m_pendingEnd = false;
        t.kind = XmlToken::End;
        t.name = m_pendingName;
        t.begin = m_pendingBegin;
        t.end = m_pendingEnd2;
        return true;
    }
    const char *buf = m_buf.data();
    const qsizetype size = qsizetype(m_buf.size());
    while (m_pos < size) {
        const char *p = buf + m_pos;
        if (*p != '<') {
            // Text between tags is mostly a few blanks: looked at directly before memchr.
            const void *lt = nullptr;
            const qsizetype near = std::min<qsizetype>(size - m_pos, 16);
            for (qsizetype k = 1; k < near; ++k)
                if (p[k] == '<') {
                    lt = p + k;
                    break;
                }
            if (!lt && near < size - m_pos)
                lt = std::memchr(p + near, '<', std::size_t(size - m_pos - near));
            if (!lt && !final)
                return false; // the text may go on in the next bytes
            const qsizetype end = lt ? qsizetype(static_cast<const char *>(lt) - buf) : size;
            if (!m_keepBlank) {
                bool blank = true;
                for (const char *q = p; blank && q < buf + end; ++q)
                    blank = isSpace(*q);
                if (blank) {
                    m_pos = end;
                    continue;
                }
            }
            t.kind = XmlToken::Text;
            t.cdata = false;
            t.text = std::string_view(p, std::size_t(end - m_pos));
            t.begin = m_consumed + m_pos;
            t.end = m_consumed + end;
            m_pos = end;
            return true;
        }
        const qsizetype left = size - m_pos;
        if (left >= 2 && p[1] == '!') {
            if (left >= 4 && std::memcmp(p, "<!--", 4) == 0) {
                const std::size_t close = std::string_view(p, std::size_t(left)).find("-->", 4);
                if (close == std::string_view::npos)
                    return false;
                m_pos += qsizetype(close) + 3;
                continue;
            }
            if (left >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) {
                const std::size_t close = std::string_view(p, std::size_t(left)).find("]]>", 9);
                if (close == std::string_view::npos)
                    return false;
                t.kind = XmlToken::Text;
                t.cdata = true;
                t.text = std::string_view(p + 9, close - 9);
                t.begin = m_consumed + m_pos;
                m_pos += qsizetype(close) + 3;
                t.end = m_consumed + m_pos;
                return true;
            }
            if (left < 9 && !final)
                return false;
            throw Error(Error::Kind::Damaged, QStringLiteral("The workbook package is damaged or unsafe (part %1 holds a "
                                                             "document type declaration, which workbooks never have)")
                                                  .arg(m_part));
        }
        if (left >= 2 && p[1] == '?') {
            const std::size_t close = std::string_view(p, std::size_t(left)).find("?>", 2);
            if (close == std::string_view::npos)
                return false;
            m_pos += qsizetype(close) + 2;
            continue;
        }
        // A tag: up to the '>' outside quoted attribute values.
        qsizetype i = m_pos + 1;
        char quote = 0;
        for (; i < size; ++i) {
            const char c = buf[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (i >= size)
            return false;
        const std::string_view tag(p + 1, std::size_t(i - m_pos - 1));
        t.begin = m_consumed + m_pos;
        t.end = m_consumed + i + 1;
        m_pos = i + 1;
        if (!tag.empty() && tag[0] == '/') {
            std::string_view name = tag.substr(1);
            while (!name.empty() && isSpace(name.back()))
                name.remove_suffix(1);
            if (m_stack.empty() || m_stack.back() != nameHash(name))
                fail(QStringLiteral("end tag </%1> does not match").arg(QString::fromUtf8(name.data(), qsizetype(name.size()))));
            m_stack.pop_back();
            t.kind = XmlToken::End;
            t.name = localName(name);
            return true;
        }
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        const std::string_view body = selfClosing ? tag.substr(0, tag.size() - 1) : tag;
        std::size_t nameEnd = 0;
        while (nameEnd < body.size() && !isSpace(body[nameEnd]))
            ++nameEnd;
        const std::string_view name = body.substr(0, nameEnd);
        if (name.empty())
            fail(QStringLiteral("a tag without a name"));
        if (m_stack.empty() && m_rootSeen)
            fail(QStringLiteral("a second root element"));
        m_rootSeen = true;
        if (int(m_stack.size()) >= MaxDepth)
            throw Error(Error::Kind::Damaged, QStringLiteral("The workbook package is damaged or unsafe (part %1 nests "
                                                             "its XML more than %2 levels deep)")
                                                  .arg(m_part)
                                                  .arg(MaxDepth));
        t.kind = XmlToken::Start;
        t.name = localName(name);
        t.attrs = body.substr(nameEnd);
        if (selfClosing) {
            // Reported as a start and an end: the caller sees no difference.
            m_pendingEnd = true;
            m_pendingName = t.name;
            m_pendingBegin = t.begin;
            m_pendingEnd2 = t.end;
        } else {
            m_stack.push_back(nameHash(name));
        }
        return true;
    }
    return false;
}

// An unfinished tag inside the root shows up here too: nextToken stops before it, and the root is
// still open.
void ByteXml::checkEnded() const
{
    if (!m_stack.empty() || !m_rootSeen)
        throw Error(Error::Kind::Damaged,
                    QStringLiteral("The workbook is damaged (part %1 ends before its XML does)").arg(m_part));
}

} // namespace xls::xlsx
