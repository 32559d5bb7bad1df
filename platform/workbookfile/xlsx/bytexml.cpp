/*
 * Reads the XML of a workbook part token by token from a byte buffer. nextToken is the general
 * path; simpleContent and nextStart are shortcuts for expected shapes that either take the whole
 * shape or return false with nothing changed, so that nextToken can read the same bytes. All three
 * share the read position m_pos and m_stack, the hashes of the open elements' names, and must keep
 * both in step. Token text and attributes are views into the buffer, still escaped; appendText
 * decodes text, and checkEnded tells at the end whether the document was complete.
 */
#include "bytexml.h"

#include "workbook.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace xls::xlsx {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// m_stack keeps this number for an open element instead of its name. It is taken over the name as
// written, prefix included, so "</a>" does not close "<x:a>".
std::uint64_t nameHash(std::string_view name)
{
    std::uint64_t h = 1469598103934665603ull;
    for (char c : name)
        h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    return h;
}

// Names are short: a plain loop beats a call to memchr.
std::string_view localName(std::string_view qualified)
{
    for (std::size_t i = 0; i < qualified.size(); ++i)
        if (qualified[i] == ':')
            return qualified.substr(i + 1);
    return qualified;
}

#ifdef __SSE2__
// Bit i of the result is set when byte i of the 16 is a blank.
inline unsigned blankMask(__m128i v)
{
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    return unsigned(_mm_movemask_epi8(blank));
}
#endif

// The first byte in [p, end) that is no blank, or end.
inline const char *skipBlanks(const char *p, const char *end)
{
#ifdef __SSE2__
    // Whole blocks only, so a load never reads past end; the loop below takes the last bytes, or
    // all of them without SSE2.
    for (; end - p >= 16; p += 16) {
        // The complement also sets the 16 bits above the block's, so they are masked off. With two
        // blanks before a '<', bit 2 is the lowest one set and the result is p + 2. The test for
        // zero must come first, as __builtin_ctz is undefined for 0.
        const unsigned other = ~blankMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))) & 0xFFFFu;
        if (other)
            return p + __builtin_ctz(other);
    }
#endif
    while (p < end && isSpace(*p))
        ++p;
    return p;
}

// The first `c` in [p, end), or end.
inline const char *findByte(const char *p, const char *end, char c)
{
#ifdef __SSE2__
    const __m128i want = _mm_set1_epi8(c);
    for (; end - p >= 16; p += 16) {
        const unsigned hit = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), want)));
        if (hit)
            return p + __builtin_ctz(hit);
    }
#endif
    while (p < end && *p != c)
        ++p;
    return p;
}

// The first of the bytes a, b, c in [p, end), or end.
template <char a, char b, char c>
inline const char *findAnyOf(const char *p, const char *end)
{
#ifdef __SSE2__
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(b)), _mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
        const unsigned hit = unsigned(_mm_movemask_epi8(stop));
        if (hit)
            return p + __builtin_ctz(hit);
    }
#endif
    // Finishes the tail shorter than 16 bytes; p reaches end when none of the three bytes occurs.
    while (p < end && *p != a && *p != b && *p != c)
        ++p;
    return p;
}

// Where plain text stops.
inline const char *findTextStop(const char *p, const char *end) { return findAnyOf<'<', '&', '\r'>(p, end); }
// Where a tag ends or a quoted value starts.
inline const char *findTagStop(const char *p, const char *end) { return findAnyOf<'>', '"', '\''>(p, end); }

// The '>' that ends a tag, read from p (inside the tag) on, outside quoted attribute values;
// end when there is none.
inline const char *findTagEnd(const char *p, const char *end)
{
    for (;;) {
        p = findTagStop(p, end);
        if (p == end || *p == '>')
            return p;
        // Only the same quote character closes the value, so in a="it's > b"> both the apostrophe
        // and the first '>' are passed over and the last '>' is returned.
        const char quote = *p++;
        while (p < end && *p != quote)
            ++p;
        if (p == end)
            return end;
        ++p;
    }
}

// Expects c to be at most 0x10FFFF, which appendText checks before calling. For example, 0x20AC
// takes the three-byte branch and gives E2 82 AC.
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

// Always throws. Callers go straight on after it as if their check had passed, for instance
// popping m_stack, so it must never return.
void ByteXml::fail(const QString &why) const
{
    throw Error(Error::Kind::Damaged, QStringLiteral("The workbook is damaged (part %1 is not well-formed XML: %2)").arg(m_part, why));
}

// Walks the attributes in order, stepping over each quoted value whole, so text inside a value is
// never mistaken for a name. In r="A1" s="3", asking for s passes r and its value, then gives 3.
// Names are compared with their prefix, and the value comes back with its references undecoded. An
// absent name and malformed text before it both return false and leave `value` alone.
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
        // Goes on after the closing quote, where the next name or the blanks before it begin.
        i = close + 1;
    }
    return false;
}

void ByteXml::appendText(const XmlToken &t, std::string &out) const
{
    const std::string_view s = t.text;
    const bool plain = s.find('&') == std::string_view::npos, noReturns = s.find('\r') == std::string_view::npos;
    // Text with nothing to translate is copied in one go. An '&' inside CDATA is an ordinary
    // character, so only a '\r' sends CDATA through the loop below.
    if (noReturns && (t.cdata || plain)) {
        out.append(s);
        return;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') { // line ends read as one line feed, as every XML reader gives them
            // Of "\r\n" the '\r' is dropped and the '\n' copied on the next turn; a lone '\r'
            // becomes '\n'. So "a\r\nb\rc" gives "a\nb\nc".
            if (i + 1 >= s.size() || s[i + 1] != '\n')
                out += '\n';
            continue;
        }
        if (s[i] != '&' || t.cdata) {
            out += s[i];
            continue;
        }
        const std::size_t semi = s.find(';', i);
        // The ';' must come within 12 bytes of the '&'. The longest reference to a valid character
        // without leading zeros, "&#x10FFFF;", has it 9 bytes on.
        if (semi == std::string_view::npos || semi - i > 12)
            fail(QStringLiteral("a stray '&'"));
        const std::string_view ref = s.substr(i + 1, semi - i - 1);
        if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "amp") out += '&';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            // Decimal, or hexadecimal after "#x": for "#x41" c goes 4, then 4 * 16 + 1 = 65, the
            // letter A. The result is appended directly, so a '\r' written as "&#13;" stays a
            // '\r'.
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
                // Checked after each digit rather than at the end, so c cannot overflow however
                // many digits there are.
                if (c > 0x10FFFF)
                    fail(QStringLiteral("a bad character reference"));
            }
            appendUtf8(out, c);
        } else {
            // No document type declaration is accepted, so no other entity can exist.
            fail(QStringLiteral("a reference to the undeclared entity %1").arg(QString::fromUtf8(ref.data(), qsizetype(ref.size()))));
        }
        // Stops on the ';', which the loop's own increment then passes.
        i = semi;
    }
}

// Returns false when the buffer holds no further complete token. m_pos then still stands at the
// start of the unfinished piece, so a later call with more bytes reads it again from its
// beginning. `final` says that no more bytes will come, which lets text run up to the end of the
// buffer.
bool ByteXml::nextToken(XmlToken &t, bool final)
{
    // The end of a self-closing tag is delivered before more bytes are read, with the same begin
    // and end as its start token. That element was never put on m_stack, so nothing is popped.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        t.kind = XmlToken::End;
        t.name = m_pendingName;
        t.begin = m_pendingBegin;
        t.end = m_pendingEnd2;
        return true;
    }
    const char *buf = m_data;
    const char *const limit = buf + m_size;
    while (m_pos < m_size) {
        const char *p = buf + m_pos;
        if (*p != '<') {
            // Text between tags is mostly the blanks of indentation.
            const char *q = skipBlanks(p, limit);
            // Blanks alone between two tags give no token unless m_keepBlank is set; moving m_pos
            // past them also spares scanning them again.
            if (q < limit && *q == '<' && !m_keepBlank) {
                m_pos = q - buf;
                continue;
            }
            const char *lt = findByte(q, limit, '<');
            if (lt == limit) {
                if (!final)
                    return false; // the text may go on in the next bytes
                // Blanks at the very end of the part are dropped in the same way.
                if (q == limit && !m_keepBlank) {
                    m_pos = m_size;
                    continue;
                }
            }
            const qsizetype end = lt - buf;
            t.kind = XmlToken::Text;
            t.cdata = false;
            // The text begins at p, not q, so blanks in front of real text are kept.
            t.text = std::string_view(p, std::size_t(end - m_pos));
            t.begin = m_consumed + m_pos;
            t.end = m_consumed + end;
            m_pos = end;
            return true;
        }
        const qsizetype left = m_size - m_pos;
        if (left >= 2 && p[1] == '!') {
            if (left >= 4 && std::memcmp(p, "<!--", 4) == 0) {
                // The search starts after the opening "<!--", so its own dashes cannot count as
                // part of the closing "-->". Text before and after a comment comes out as separate
                // tokens.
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
                // begin and end take in the markers while the text does not: "<![CDATA[ab]]>"
                // spans 14 bytes and its text is "ab".
                t.begin = m_consumed + m_pos;
                m_pos += qsizetype(close) + 3;
                t.end = m_consumed + m_pos;
                return true;
            }
            // Too few bytes to rule out a comment or a CDATA section that is cut off at the end of
            // the buffer.
            if (left < 9 && !final)
                return false;
            throw Error(Error::Kind::Damaged, QStringLiteral("The workbook package is damaged or unsafe (part %1 holds a "
                                                             "document type declaration, which workbooks never have)")
                                                  .arg(m_part));
        }
        // Processing instructions, the leading "<?xml ...?>" among them, are skipped without a
        // token.
        if (left >= 2 && p[1] == '?') {
            const std::size_t close = std::string_view(p, std::size_t(left)).find("?>", 2);
            if (close == std::string_view::npos)
                return false;
            m_pos += qsizetype(close) + 2;
            continue;
        }
        // A tag: up to the '>' outside quoted attribute values.
        const char *gt = findTagEnd(p + 1, limit);
        if (gt == limit)
            return false;
        const qsizetype i = gt - buf;
        // The tag without its brackets: <c r="A1"/> gives c r="A1"/ and the slash at its end is
        // looked at below.
        const std::string_view tag(p + 1, std::size_t(i - m_pos - 1));
        t.begin = m_consumed + m_pos;
        t.end = m_consumed + i + 1;
        m_pos = i + 1;
        if (!tag.empty() && tag[0] == '/') {
            std::string_view name = tag.substr(1);
            while (!name.empty() && isSpace(name.back()))
                name.remove_suffix(1);
            // The hash compared is that of the whole written name; only the token's name loses its
            // prefix. An end tag with nothing open fails here too, before pop_back could run on an
            // empty stack.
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
        // An empty stack after the root was seen means that the root is already closed.
        if (m_stack.empty() && m_rootSeen)
            fail(QStringLiteral("a second root element"));
        m_rootSeen = true;
        // A self-closing tag counts against the limit as well, although it is never pushed.
        if (int(m_stack.size()) >= MaxDepth)
            throw Error(Error::Kind::Damaged, QStringLiteral("The workbook package is damaged or unsafe (part %1 nests "
                                                             "its XML more than %2 levels deep)")
                                                  .arg(m_part)
                                                  .arg(MaxDepth));
        t.kind = XmlToken::Start;
        t.name = localName(name);
        // Begins with the blank after the name, if there are attributes; attribute() skips it.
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
    // Everything in the buffer is used up. Whether the document is also complete is for checkEnded
    // to say.
    return false;
}

// Takes the rest of an open `parent` in one step when it is just the nested elements of `path`
// around plain text. With parent "c" and path {"v"}, the bytes <v>12</v></c> give "12". The
// parent's end tag is consumed too, so nextToken reports no End for it. All matching is done on
// the local p, so a false return changes nothing.
bool ByteXml::simpleContent(std::string_view parent, std::initializer_list<std::string_view> path, std::string_view &text)
{
    // Each element of `path` would be pushed in turn: none may pass the depth limit.
    if (m_pendingEnd || m_stack.empty() || m_stack.size() + path.size() > std::size_t(MaxDepth))
        return false;
    const char *p = m_data + m_pos;
    const char *const end = m_data + m_size;
    // "<name>" or "</name>" at p, passed.
    const auto tag = [&](std::string_view name, bool close) {
        // The name plus "<>" or "</>". Checking the whole length first keeps the byte reads below
        // inside the buffer.
        const std::size_t n = name.size() + (close ? 3 : 2);
        if (std::size_t(end - p) < n || p[0] != '<')
            return false;
        const char *q = p + 1;
        if (close && *q++ != '/')
            return false;
        for (const char c : name) // names of a letter or two: no call to memcmp
            if (*q++ != c)
                return false;
        if (*q != '>')
            return false;
        p += n;
        return true;
    };
    for (const std::string_view name : path) {
        p = skipBlanks(p, end);
        if (!tag(name, false))
            return false;
    }
    const char *const textBegin = p;
    p = findTextStop(p, end);
    // Text with an '&' or a '\r' needs appendText, and text cut off by the buffer's end may go on,
    // so both are left to nextToken. What is returned here needs no decoding.
    if (p == end || *p != '<')
        return false;
    const char *const textEnd = p;
    // The end tags come innermost first. Blanks are skipped before all but the innermost, where
    // they belong to the text and are already in it.
    for (auto it = path.end(); it != path.begin();) {
        --it;
        if (it + 1 != path.end())
            p = skipBlanks(p, end);
        if (!tag(*it, true))
            return false;
    }
    p = skipBlanks(p, end);
    // Matching bytes are not enough: `parent` must also be the element now open, or popping
    // m_stack would lose track of the nesting.
    if (!tag(parent, true) || m_stack.back() != nameHash(parent))
        return false;
    m_stack.pop_back();
    m_pos = p - m_data;
    text = std::string_view(textBegin, std::size_t(textEnd - textBegin));
    return true;
}

// Takes the next start tag if it is `name`, written exactly so; "row" does not match "<rows>". An
// element must be open already, so the root itself is read by nextToken. Unlike there, a
// self-closing tag brings no End token afterwards: the caller has to act on selfClosing.
bool ByteXml::nextStart(std::string_view name, std::string_view &attrs, bool &selfClosing)
{
    if (m_pendingEnd || m_stack.empty() || m_stack.size() >= std::size_t(MaxDepth))
        return false;
    const char *const end = m_data + m_size;
    const char *const lt = skipBlanks(m_data + m_pos, end);
    const char *p = lt + 1;
    // Room for '<', the name and one byte more, so the byte after the name can be read below. The
    // length is tested first because lt may be end.
    if (std::size_t(end - lt) < name.size() + 2 || *lt != '<')
        return false;
    for (const char c : name)
        if (*p++ != c)
            return false;
    // The name ends here, as the tokenizer reads it: at a blank, or at "/>" or ">".
    if (!isSpace(*p) && *p != '>' && !(*p == '/' && p + 1 < end && p[1] == '>'))
        return false;
    const char *const attrBegin = p;
    const char *gt = findTagEnd(p, end);
    if (gt == end)
        return false;
    // The second test keeps the slash within the part after the name. For "<c/>" the slash is at
    // attrBegin itself and attrs is empty.
    selfClosing = gt[-1] == '/' && gt - 1 >= attrBegin;
    attrs = std::string_view(attrBegin, std::size_t(gt - (selfClosing ? 1 : 0) - attrBegin));
    // Pushed only when an end tag is still to come, which nextToken or simpleContent then pops.
    if (!selfClosing)
        m_stack.push_back(nameHash(name));
    m_pos = gt + 1 - m_data;
    return true;
}

// Meant for when all bytes have been read: an element still open means the part was cut short, and
// no root seen means it held no element at all.
void ByteXml::checkEnded() const
{
    if (!m_stack.empty() || !m_rootSeen)
        throw Error(Error::Kind::Damaged,
                    QStringLiteral("The workbook is damaged (part %1 ends before its XML does)").arg(m_part));
}

} // namespace xls::xlsx
