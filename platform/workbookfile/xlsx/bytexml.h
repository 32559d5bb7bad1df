#pragma once
// A small XML tokenizer over UTF-8 bytes for the big parts of a package (sheets, shared
// strings), where QXmlStreamReader's per-token cost dominates opening a workbook. It keeps
// the same refusals: any document type declaration, nesting deeper than MaxDepth, end tags
// that do not match, references to entities other than the five predefined ones.

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace xls::xlsx {

struct XmlToken {
    enum Kind { Start, End, Text } kind = Text;
    std::string_view name;   // local name (prefix dropped), for Start and End
    std::string_view attrs;  // the raw attributes of a Start tag
    std::string_view text;   // raw text (entities not yet replaced), for Text
    bool cdata = false;      // text of a CDATA section: taken as it is
    // Where the token lies in the bytes fed so far (from '<' to just past '>' for tags; a
    // self-closing tag's end has the same span as its start). Positions of the whole
    // document when it was fed in one piece.
    qsizetype begin = 0, end = 0;
};

class ByteXml {
public:
    static constexpr int MaxDepth = 256;
    explicit ByteXml(QString part) : m_part(std::move(part)) {}

    // Adds bytes and hands every token they complete to `sink`.
    template <class Sink>
    void feed(const char *data, qsizetype size, Sink &&sink)
    {
        if (m_pos > 0 && m_pos == qsizetype(m_buf.size())) {
            m_buf.clear();
            m_consumed += m_pos;
            m_pos = 0;
        } else if (m_pos > 0) {
            m_buf.erase(0, std::size_t(m_pos));
            m_consumed += m_pos;
            m_pos = 0;
        }
        m_buf.append(data, std::size_t(size));
        m_data = m_buf.data();
        m_size = qsizetype(m_buf.size());
        XmlToken t;
        while (nextToken(t, false))
            sink(t);
    }
    // The whole document at once, read where it lies (no copy): every token, then the check
    // that the document is whole. `data` must outlive the calls to `sink`.
    template <class Sink>
    void parseWhole(const char *data, qsizetype size, Sink &&sink)
    {
        m_buf.clear();
        m_consumed = 0;
        m_pos = 0;
        m_data = data;
        m_size = size;
        XmlToken t;
        while (nextToken(t, true))
            sink(t);
        checkEnded();
    }
    // After the last bytes: the rest, and a check that the document is whole.
    template <class Sink>
    void finish(Sink &&sink)
    {
        XmlToken t;
        while (nextToken(t, true))
            sink(t);
        checkEnded();
    }

    int depth() const { return int(m_stack.size()); }
    // Whether text made only of blanks (the indentation between elements) is reported; a
    // reader turns it on while it collects an element's text and saves the tokens otherwise.
    void setKeepBlankText(bool keep) { m_keepBlank = keep; }
    // Position in the bytes fed so far of a view into a token (an attribute value, say).
    qsizetype offsetOf(const char *p) const { return m_consumed + qsizetype(p - m_data); }

    // The common shape of a big part read in one step. Called right after the start tag of
    // `parent` (its name as written) was reported: when the element holds, apart from blanks,
    // only the nested elements `path` (no attributes) with plain text in the innermost (no
    // references, no carriage returns, no CDATA) and then ends, that text (a view into the
    // bytes fed) is given and the tokenizer moves past the parent's end tag, as if it had
    // reported each token. Otherwise nothing moves and the caller reads the tokens as usual.
    bool simpleContent(std::string_view parent, std::initializer_list<std::string_view> path, std::string_view &text);
    // When the next thing, after blanks at most, is a start tag of `name` (as written), passes
    // it as if it had been reported and gives its attributes; an empty element's end is passed
    // with it. Otherwise nothing moves. For a reader that skips blank text at that point.
    bool nextStart(std::string_view name, std::string_view &attrs, bool &selfClosing);

    // The value of attribute `name` (qualified name as written) or false.
    static bool attribute(std::string_view attrs, std::string_view name, std::string_view &value);
    // Text with its entity and character references replaced, as UTF-8 appended to `out`.
    void appendText(const XmlToken &t, std::string &out) const;

private:
    bool nextToken(XmlToken &t, bool final);
    void checkEnded() const;
    [[noreturn]] void fail(const QString &why) const;

    QString m_part;
    std::string m_buf;            // bytes fed in pieces, kept until their tokens are whole
    const char *m_data = nullptr; // what is read: m_buf's bytes, or a whole document's
    qsizetype m_size = 0;
    qsizetype m_pos = 0;
    std::vector<std::uint64_t> m_stack; // open elements, by a hash of their qualified names
    bool m_rootSeen = false;
    bool m_keepBlank = true;
    bool m_pendingEnd = false;   // a self-closing tag's end, reported next
    std::string_view m_pendingName;
    qsizetype m_pendingBegin = 0, m_pendingEnd2 = 0;
    qsizetype m_consumed = 0;     // bytes dropped from the front of m_buf
};

} // namespace xls::xlsx
