/*
 * Text operations behind an editor, written as functions from strings and positions to new strings
 * and selections, with no state between calls. The public functions, apart from ToProperCase,
 * first bring their input into editor form with ToEditorText, where "\n" is the only line break;
 * positions are UTF-16 units in that form. The four indent tools share RunLineTool, which clamps
 * the selection, splits the text into lines, changes them one by one and joins them again. Search
 * and replace work on the whole text or on a selected stretch.
 */
#include "texttools.h"

#include <QList>

#include <algorithm>

namespace texttools {

namespace {

constexpr QChar LineBreak = u'\n';
const QString DashPrefix = QStringLiteral(" - ");
const QString IndentPrefix = QStringLiteral("   ");
// Both prefixes must have exactly this length, as ChangeLine uses it for cutting and for moving
// the selection end.
constexpr int PrefixLength = 3;
constexpr int UnIndentKeep = 4000; // at most this many units after a removed prefix

// Covers the blank, tabs, line breaks and other control characters, but not the no-break space
// (160).
bool IsWhite(QChar c) { return c.unicode() <= 32; }

QString TrimLeftWhite(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && IsWhite(s.at(i)))
        ++i;
    return s.mid(i);
}

QString TrimRightWhite(const QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && IsWhite(s.at(n - 1)))
        --n;
    return s.left(n);
}

QString TrimWhite(const QString &s) { return TrimLeftWhite(TrimRightWhite(s)); }

bool IsBlank(const QString &line) { return TrimRightWhite(line).isEmpty(); }

// Changes a to z only and keeps the length, so a position found in the result is valid in the
// original too. FindInRegion depends on that.
QString AsciiUpper(QString s)
{
    for (QChar &c : s)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return s;
}

QString AsciiLower(QString s)
{
    for (QChar &c : s)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return s;
}

// The lines of a text in editor form: a final line break opens no further line, and an empty
// text has no lines.
struct Lines {
    QList<QString> lines;
    bool finalBreak = false;
};

Lines SplitLines(const QString &text)
{
    Lines result;
    if (text.isEmpty())
        return result;
    result.lines = text.split(LineBreak);
    // "a\nb\n" splits into "a", "b" and an empty string; the last one is dropped and remembered as
    // finalBreak, from which JoinLines restores the break.
    if (text.endsWith(LineBreak)) {
        result.finalBreak = true;
        result.lines.removeLast();
    }
    return result;
}

QString JoinLines(const Lines &l)
{
    QString out = l.lines.join(LineBreak);
    if (l.finalBreak)
        out += LineBreak;
    return out;
}

// The line of a position: the number of line breaks before it, at most the last line (a
// position after a final line break belongs to the last line). text is not empty.
int LineOf(const QString &text, int pos, int lineCount)
{
    const int breaks = int(QStringView(text).left(pos).count(LineBreak));
    return std::min(breaks, lineCount - 1);
}

struct Span {
    int start = 0;
    int length = 0;
};

Span ClampSelection(const QString &text, int selStart, int selLength)
{
    const int len = int(text.size());
    Span s;
    s.start = std::clamp(selStart, 0, len);
    // Limiting the length to what follows the start avoids adding two unchecked numbers. In a text
    // of 10 units, start 8 and length 5 become 8 and 2.
    s.length = std::clamp(selLength, 0, len - s.start);
    return s;
}

enum class LineTool { DashIndent, Indent, DashUnIndent, UnIndent };

// Changes one line of the range; answers the move of the selection end (+3, -3 or 0).
int ChangeLine(LineTool tool, QString &line)
{
    switch (tool) {
    case LineTool::DashIndent:
        // A line starting with a parenthesis gets three blanks in place of the dash. DashUnIndent
        // does not take these off again; UnIndent does.
        if (line.startsWith(u'(')) {
            line.prepend(IndentPrefix);
            return PrefixLength;
        }
        // A blank line gets no prefix and loses the white space it had.
        if (IsBlank(line)) {
            line.clear();
            return 0;
        }
        line.prepend(DashPrefix);
        return PrefixLength;
    case LineTool::Indent:
        if (IsBlank(line)) {
            line.clear();
            return 0;
        }
        line.prepend(IndentPrefix);
        return PrefixLength;
    case LineTool::DashUnIndent:
    case LineTool::UnIndent: {
        const QString &prefix = tool == LineTool::DashUnIndent ? DashPrefix : IndentPrefix;
        // A line without the tool's own prefix stays as it is, so the tools can run over mixed
        // lines.
        if (!line.startsWith(prefix))
            return 0;
        QString rest = line.mid(PrefixLength);
        if (rest.size() > UnIndentKeep) {
            // Keep at most 4000 units; never keep half of a surrogate pair.
            qsizetype keep = UnIndentKeep;
            // Reading at index keep is valid because rest is longer than that. If a pair occupies
            // units 3999 and 4000, 3999 units are kept.
            if (rest.at(keep - 1).isHighSurrogate() && rest.at(keep).isLowSurrogate())
                --keep;
            rest.truncate(keep);
        }
        line = rest;
        return -PrefixLength;
    }
    }
    return 0;
}

TextResult RunLineTool(LineTool tool, const QString &input, int selStart, int selLength)
{
    TextResult result;
    result.text = ToEditorText(input);
    if (result.text.isEmpty())
        return result;

    const Span sel = ClampSelection(result.text, selStart, selLength);
    const bool selectionUsed = sel.length > 0;
    const int csStart = sel.start;
    const int csEnd = sel.start + sel.length;
    Lines l = SplitLines(result.text);
    const int n = int(l.lines.size());

    int firstL = 1;
    int lastL = n - 1;
    if (selectionUsed) {
        firstL = std::max(1, LineOf(result.text, csStart, n));
        // A selection ending just after a line break includes the line that starts there, even
        // though none of its characters are selected.
        lastL = LineOf(result.text, csEnd, n);
        if (lastL == 0)
            return result; // the selection lies within line 0: left alone
    }

    int endMove = 0;
    for (int i = firstL; i <= lastL; ++i)
        endMove += ChangeLine(tool, l.lines[i]);
    result.text = JoinLines(l);

    // The start stays and the end moves by the sum of the prefixes. In "top\na\nb" with 4 to 7
    // selected, DashIndentLines changes two lines, so the end goes from 7 to 13 and the length
    // becomes 9.
    if (selectionUsed) {
        const int newLen = int(result.text.size());
        result.hasSelection = true;
        // Must come before the clamp of the end, which needs its lower bound to be no greater than
        // newLen.
        result.selStart = std::min(csStart, newLen);
        const int end = std::clamp(csEnd + endMove, result.selStart, newLen);
        result.selLength = end - result.selStart;
    }
    return result;
}

// One replacement pass of ReplaceFound over s.
QString ReplaceIn(QString s, const QString &find, const QString &replacement,
                  Qt::CaseSensitivity cs, Occurrences occurrences)
{
    // An empty search text would match at every position, so it replaces nothing.
    if (find.isEmpty())
        return s;
    // The search goes on behind each inserted text, so a replacement that contains find is not
    // replaced again.
    if (occurrences == Occurrences::All)
        return s.replace(find, replacement, cs);
    const qsizetype at = s.indexOf(find, 0, cs);
    if (at >= 0)
        s.replace(at, find.size(), replacement);
    return s;
}

} // namespace

QString ToEditorText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            // Skips the "\n" of a "\r\n" pair so that it makes one break: "a\r\nb\rc" becomes
            // "a\nb\nc". Text already in editor form comes out unchanged, so converting twice does
            // no harm.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out += LineBreak;
        } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            out += LineBreak;
        } else {
            out += c;
        }
    }
    return out;
}

bool LineToolApplies(const QString &text, int selStart, int selLength)
{
    const QString t = ToEditorText(text);
    if (t.isEmpty())
        return false;
    const Span sel = ClampSelection(t, selStart, selLength);
    if (sel.length == 0)
        return true;
    return LineOf(t, sel.start + sel.length, int(SplitLines(t).lines.size())) > 0;
}

TextResult DashIndentLines(const QString &text, int selStart, int selLength)
{
    return RunLineTool(LineTool::DashIndent, text, selStart, selLength);
}

TextResult IndentLines(const QString &text, int selStart, int selLength)
{
    return RunLineTool(LineTool::Indent, text, selStart, selLength);
}

TextResult DashUnIndentLines(const QString &text, int selStart, int selLength)
{
    return RunLineTool(LineTool::DashUnIndent, text, selStart, selLength);
}

TextResult UnIndentLines(const QString &text, int selStart, int selLength)
{
    return RunLineTool(LineTool::UnIndent, text, selStart, selLength);
}

QString ConvertToLineBreaks(const QString &text, QChar separator)
{
    QString t = ToEditorText(text);
    return t.replace(separator, LineBreak);
}

QString RemoveBlankLines(const QString &text)
{
    const QString t = ToEditorText(text);
    if (t.isEmpty())
        return t;
    QString out;
    for (const QString &line : SplitLines(t).lines) {
        // Trims only the right side, so the indentation of the lines that are kept survives.
        const QString kept = TrimRightWhite(line);
        if (!kept.isEmpty())
            out += kept + LineBreak;
    }
    // Adds one break beyond that of the last line: "a\n\nb" becomes "a\nb\n\n", and a text of
    // blank lines only becomes "\n".
    return out + LineBreak;
}

QString TrimLines(const QString &text)
{
    const QString t = ToEditorText(text);
    if (t.isEmpty())
        return t;
    QString out;
    // Blank lines are emptied but keep their place, unlike in RemoveBlankLines.
    for (const QString &line : SplitLines(t).lines)
        out += TrimWhite(line) + LineBreak;
    return out + LineBreak;
}

QString ToProperCase(const QString &phrase)
{
    // With 0-based indexes: m is the index just after the last split blank.
    QString r;
    qsizetype m = 0;
    for (qsizetype i = 0; i < phrase.size(); ++i) {
        if (phrase.at(i) != u' ')
            continue;
        const QString w = TrimWhite(phrase.mid(m, i - m));
        // Each word is added with a blank in front, and two blanks in a row give an empty word, so
        // inner blanks keep their number. Only blanks separate words: "one\ntwo" becomes
        // "One\ntwo".
        r += u' ' + AsciiUpper(w.left(1)) + AsciiLower(w.mid(1));
        m = i + 1;
    }
    // The last word has no blank after it, so the loop does not reach it. For "hello WORLD" m is 6
    // here and "World" is added; the final trim removes the leading blank.
    r += u' ' + AsciiUpper(phrase.mid(m, 1)) + AsciiLower(phrase.mid(m + 1));
    return TrimWhite(r);
}

QString ProperCaseSelection(const QString &text, int selStart, int selLength)
{
    QString t = ToEditorText(text);
    const Span sel = ClampSelection(t, selStart, selLength);
    if (sel.length == 0)
        return t;
    const QString s = TrimWhite(t.mid(sel.start, sel.length));
    if (s.isEmpty())
        return t;
    // Applies to the whole text and ignores case, also within longer words: selecting "red" turns
    // "RED hundred" into "Red hundRed".
    return t.replace(s, ToProperCase(s), Qt::CaseInsensitive);
}

FindResult FindInRegion(const QString &text, int currentSelStart, int userSS, int userSL,
                        const QString &findText)
{
    const QString t = ToEditorText(text);
    const QString find = ToEditorText(findText);
    FindResult result;
    result.userSL = userSL;
    // Start and length both zero mean that no region was chosen, so the region becomes the whole
    // text. The sum is taken in 64 bits so that it cannot overflow.
    if (qint64(userSS) + userSL == 0)
        result.userSL = int(t.size());
    const qint64 regionEnd = qint64(userSS) + result.userSL;

    // Starting one unit after the current selection start makes repeated calls move on: after a
    // match at 5 the next search begins at 6. A start of -1 searches from the beginning.
    const qint64 from = std::max<qint64>(0, qint64(currentSelStart) + 1);
    qsizetype at = -1;
    if (!find.isEmpty() && from <= t.size())
        at = AsciiUpper(t).indexOf(AsciiUpper(find), from);

    // Only the start of the match has to lie before the end of the region; the match itself may
    // reach beyond it.
    if (at >= 0 && at < regionEnd) {
        result.found = true;
        result.selStart = int(at);
        result.selLength = int(find.size());
    } else {
        result.message = QStringLiteral("Sorry, \"") + findText + QStringLiteral("\" not found...");
    }
    return result;
}

TextResult ReplaceFound(const QString &text, int selStart, int selLength, const QString &findText,
                        const QString &replaceText, Qt::CaseSensitivity matchCase,
                        Occurrences occurrences)
{
    const QString t = ToEditorText(text);
    const QString find = ToEditorText(findText);
    const QString replacement = ToEditorText(replaceText);
    const Span sel = ClampSelection(t, selStart, selLength);

    TextResult result;
    if (sel.length == 0) {
        result.text = ReplaceIn(t, find, replacement, matchCase, occurrences);
        return result;
    }
    // Works on a copy of the selected stretch, so a match crossing its edge is not found, and
    // Occurrences other than All replaces the first match within the stretch.
    const QString r = ReplaceIn(t.mid(sel.start, sel.length), find, replacement, matchCase,
                                occurrences);
    result.text = t.left(sel.start) + r + t.mid(sel.start + sel.length);
    result.hasSelection = true;
    result.selStart = sel.start;
    // The new selection covers the replaced stretch: with "a-b" selected in "a-b-c", replacing all
    // "-" by "--" gives "a--b-c" and a length of 4.
    result.selLength = int(r.size());
    return result;
}

} // namespace texttools
