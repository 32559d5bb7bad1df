#pragma once
// Description text tools: pure functions behind the description viewer's
// toolbar and its find-and-replace dialog. No widgets; Qt Core only.
//
// Editor form. The viewer's editor is a QTextEdit in plain-text mode; the viewer hands these
// functions the document's raw text with each paragraph break (U+2029) as "\n" -- not
// toPlainText(), which turns no-break spaces into blanks and U+FDD0/U+FDD1 into line breaks --
// and its cursor positions count UTF-16 code units with a line break as one position. Every
// function here works on, and returns, text in that form: it first passes each text it is given
// (text, find text, replace text) through ToEditorText, which turns CR LF, a lone CR, U+2028 and
// U+2029 into one "\n" each -- exactly what QTextEdit::setPlainText does -- and changes nothing
// else. Positions and lengths, given and returned, always count UTF-16 code
// units of the text in editor form (so "a\r\nb" has "b" at position 2). Positions out of range
// are clamped to the text, a negative length counts as 0.
//
// Reading the editor back: QTextEdit::toPlainText() is not the editor's text. It turns every
// no-break space (U+00A0) into a blank and U+FDD0/U+FDD1 into line breaks, so a description's
// no-break spaces would count as white space here. The viewer hands these functions the raw
// text instead -- document()->toRawText() with each U+2029 (the document's block separator)
// mapped to "\n" -- and sets the results back with setPlainText.
//
// White space is every character with code 32 or lower; trimming removes only those (a no-break
// space is not white space). Upper/lower-casing in ToProperCase and the case folding of
// FindInRegion touch only the ASCII letters. ProperCaseSelection and ReplaceFound (without match
// case) compare "without regard to letter case" by Qt's Unicode case folding, as the original's
// locale-aware replace did; the ASCII-only folding is for FindInRegion alone.

#include <QString>

namespace texttools {

// The result of a tool that may set a selection. `text` is always the whole new text (the viewer
// replaces the editor's text with it); when hasSelection is true the viewer then selects
// selLength units from selStart, otherwise it sets no selection.
struct TextResult {
    QString text;
    bool hasSelection = false;
    int selStart = 0;
    int selLength = 0;
};

// The result of FindInRegion: either the match to select or the message to show.
struct FindResult {
    bool found = false;
    int selStart = 0;     // start of the match, when found
    int selLength = 0;    // length of the find text (editor form), when found
    QString message;      // "Sorry, \"<find text>\" not found...", when not found
    int userSL = 0;       // the UserSL to keep: the text's length when UserSS + UserSL was 0
};

enum class Occurrences { First, All };

// Text in editor form (see above). Also for the viewer to bring stored text into that form.
QString ToEditorText(const QString &text);

// The viewer's "runs only when" test for the line tools: the text is not empty and a selection,
// if there is one, reaches beyond the first line.
bool LineToolApplies(const QString &text, int selStart, int selLength);

// Line tools ("lines 2+"): line 0 is never changed. With an empty selection the range is line 1 to
// the last line and no selection is returned; otherwise the range runs from the selection's start
// line (at least 1) to its end line, and the returned selection starts at selStart and ends 3
// units later (indent tools) or earlier (un-indent tools) per line that got or lost a prefix.
// When the selection lies within line 0, or the text is empty, the text comes back unchanged
// and no selection is returned.
TextResult DashIndentLines(const QString &text, int selStart, int selLength);
TextResult IndentLines(const QString &text, int selStart, int selLength);
TextResult DashUnIndentLines(const QString &text, int selStart, int selLength);
TextResult UnIndentLines(const QString &text, int selStart, int selLength);

// Every occurrence of separator becomes a line break; the viewer passes '|', ',' and '-'.
QString ConvertToLineBreaks(const QString &text, QChar separator);
// Lines right-trimmed, blank ones dropped, each followed by a line break, plus one more.
QString RemoveBlankLines(const QString &text);
// Lines trimmed at both ends, each followed by a line break, plus one more.
QString TrimLines(const QString &text);
// Proper case of a phrase, split only at blanks; works on the phrase as given.
QString ToProperCase(const QString &phrase);
// Every occurrence (any case, also inside words) of the trimmed selected text is replaced by
// its proper case. The whole new text; no selection.
QString ProperCaseSelection(const QString &text, int selStart, int selLength);

// Find Next: the first occurrence, ASCII letters compared without case, that starts at
// currentSelStart + 1 or later and before UserSS + UserSL (the whole text when both are 0).
FindResult FindInRegion(const QString &text, int currentSelStart, int userSS, int userSL,
                        const QString &findText);

// Replace / Replace All, within the selection when it is not empty (the result is then selected),
// otherwise in the whole text (no selection). An empty find text replaces nothing.
TextResult ReplaceFound(const QString &text, int selStart, int selLength, const QString &findText,
                        const QString &replaceText, Qt::CaseSensitivity matchCase,
                        Occurrences occurrences);

} // namespace texttools
