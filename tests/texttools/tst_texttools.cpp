// Table-driven tests of the description text tools. Texts are written in the
// editor's form ("\n" per line break) unless a row is about CRLF input; positions count UTF-16
// code units, a line break being one.
#include "texttools.h"

#include <QTest>

using namespace texttools;
using namespace Qt::Literals::StringLiterals;

// Lets Occurrences be stored in a column of a test table, as replaceFound_data() does.
Q_DECLARE_METATYPE(Occurrences)

namespace {

const QString Smile = u"\U0001F600"_s; // two UTF-16 code units
// One line of each kind the line tools tell apart: the first line, plain text, an opening bracket,
// blanks only, and plain text again.
const QString Five = u"Widget\nRed\n(optional)\n   \nNotes"_s;
// The bracket line gets three blanks instead of the dash, and the line of blanks becomes empty.
const QString FiveDashed = u"Widget\n - Red\n   (optional)\n\n - Notes"_s;
const QString T4 = u"Widget\nRed\nBlue\nGreen"_s;

QString xs(int n) { return QString(n, u'x'); }

// Rows name their tool as text, so one table and one test function serve all four tools. An
// unknown name ends the program through qFatal(), which does not return, so no result is needed
// after it.
TextResult runLineTool(const QString &tool, const QString &text, int ss, int sl)
{
    if (tool == u"DashIndentLines")
        return DashIndentLines(text, ss, sl);
    if (tool == u"IndentLines")
        return IndentLines(text, ss, sl);
    if (tool == u"DashUnIndentLines")
        return DashUnIndentLines(text, ss, sl);
    if (tool == u"UnIndentLines")
        return UnIndentLines(text, ss, sl);
    qFatal("unknown line tool");
}

// A row whose tool returns no selection.
void lineRow(const char *name, const QString &tool, const QString &text, int ss, int sl,
             const QString &expected)
{
    // The values must follow the order of the addColumn() calls in lineTools_data(). The two
    // closing zeros are fillers that lineTools() does not compare.
    QTest::newRow(name) << tool << text << ss << sl << expected << false << 0 << 0;
}

// A row whose tool returns a selection.
void lineSelRow(const char *name, const QString &tool, const QString &text, int ss, int sl,
                const QString &expected, int expSs, int expSl)
{
    // The last two values are the start and length of the selection in the changed text, not in
    // the original.
    QTest::newRow(name) << tool << text << ss << sl << expected << true << expSs << expSl;
}

} // namespace

// Most slots come in pairs: the one ending in _data fills a table and its partner runs once per
// row. fiveLinesChain() and findNextWalk() have no table because they feed each result into the
// next call.
class TestTextTools : public QObject {
    Q_OBJECT
private slots:
    void editorText_data();
    void editorText();
    void lineToolApplies_data();
    void lineToolApplies();
    void lineTools_data();
    void lineTools();
    void fiveLinesChain();
    void convertToLineBreaks_data();
    void convertToLineBreaks();
    void removeBlankLines_data();
    void removeBlankLines();
    void trimLines_data();
    void trimLines();
    void toProperCase_data();
    void toProperCase();
    void properCaseSelection_data();
    void properCaseSelection();
    void findInRegion_data();
    void findInRegion();
    void findNextWalk();
    void replaceFound_data();
    void replaceFound();
};

void TestTextTools::editorText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << u""_s << u""_s;
    QTest::newRow("LF kept") << u"a\nb\n"_s << u"a\nb\n"_s;
    QTest::newRow("CRLF") << u"a\r\nb\r\n"_s << u"a\nb\n"_s;
    QTest::newRow("lone CR") << u"a\rb"_s << u"a\nb"_s;
    // Only CR followed by LF makes one break. Here a lone LF stands before such a pair, so two
    // breaks come out.
    QTest::newRow("LF CRLF") << u"a\n\r\nb"_s << u"a\n\nb"_s;
    // The first CR stands alone and the second joins the LF, which again gives two breaks, not
    // three or one.
    QTest::newRow("CR CRLF") << u"a\r\r\nb"_s << u"a\n\nb"_s;
    // In the order LF, CR the two are separate breaks.
    QTest::newRow("LF CR") << u"a\n\rb"_s << u"a\n\nb"_s;
    // This and the next row cover the Unicode separators, which also become plain line breaks.
    QTest::newRow("paragraph separator") << u"a\u2029b"_s << u"a\nb"_s;
    QTest::newRow("line separator") << u"a\u2028b"_s << u"a\nb"_s;
    QTest::newRow("tab, nbsp and emoji kept") << (u"\t\u00a0"_s + Smile) << (u"\t\u00a0"_s + Smile);
}

void TestTextTools::editorText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ToEditorText(text), expected);
}

void TestTextTools::lineToolApplies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty text") << u""_s << 0 << 0 << false;
    // Without a selection the tool applies to the whole text, even if that is a single line; only
    // empty text says no.
    QTest::newRow("no selection, one line") << u"Widget"_s << 3 << 0 << true;
    QTest::newRow("no selection") << T4 << 0 << 0 << true;
    QTest::newRow("within line 0") << T4 << 1 << 3 << false;
    QTest::newRow("to the end of line 0") << T4 << 0 << 6 << false;
    QTest::newRow("just after the first break") << T4 << 0 << 7 << true;
    QTest::newRow("within line 1") << T4 << 8 << 1 << true;
    // The text counts as "Widget\nRed": position 7 is after the break although in the CRLF form it
    // would fall between CR and LF.
    QTest::newRow("CRLF, just after the first break") << u"Widget\r\nRed"_s << 0 << 7 << true;
    QTest::newRow("CRLF, to the end of line 0") << u"Widget\r\nRed"_s << 0 << 6 << false;
    // The emoji counts as two, so "<e> T" is 4 long and its break ends at 5.
    QTest::newRow("emoji, to the end of line 0") << (Smile + u" T\nA"_s) << 0 << 4 << false;
    QTest::newRow("emoji, just after the first break") << (Smile + u" T\nA"_s) << 0 << 5 << true;
}

void TestTextTools::lineToolApplies()
{
    QFETCH(QString, text);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(bool, expected);
    QCOMPARE(LineToolApplies(text, selStart, selLength), expected);
}

void TestTextTools::lineTools_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("hasSelection");
    QTest::addColumn<int>("expSelStart");
    QTest::addColumn<int>("expSelLength");

    const QString D = u"DashIndentLines"_s, I = u"IndentLines"_s, DU = u"DashUnIndentLines"_s,
                  U = u"UnIndentLines"_s;

    // Empty text: left alone.
    for (const QString &tool : {D, I, DU, U}) {
        // Even a selection length of 5 gives no selection back when there is no text.
        lineRow(qPrintable(u"empty text, "_s + tool), tool, u""_s, 0, 0, u""_s);
        lineRow(qPrintable(u"empty text with selection, "_s + tool), tool, u""_s, 0, 5, u""_s);
    }

    // Five sample lines, no selection.
    lineRow("five lines, DashIndentLines", D, Five, 0, 0, FiveDashed);
    // Only the dash prefix is taken off; the bracket line keeps its three blanks and needs
    // UnIndentLines as a second step.
    lineRow("five lines dashed, DashUnIndentLines", DU, FiveDashed, 0, 0,
            u"Widget\nRed\n   (optional)\n\nNotes"_s);
    lineRow("five lines un-dashed, UnIndentLines", U, u"Widget\nRed\n   (optional)\n\nNotes"_s, 0, 0,
            u"Widget\nRed\n(optional)\n\nNotes"_s);
    lineRow("five lines, IndentLines", I, Five, 0, 0,
            u"Widget\n   Red\n   (optional)\n\n   Notes"_s);
    // No line starts with the dash prefix, so even the line of three blanks stays as it is.
    lineRow("five lines, DashUnIndentLines leaves them", DU, Five, 0, 0, Five);
    // The line of three blanks is exactly one prefix long, so removing the prefix leaves it empty.
    lineRow("five lines, UnIndentLines empties only the three blanks", U, Five, 0, 0,
            u"Widget\nRed\n(optional)\n\nNotes"_s);

    // Line 0 is never changed.
    for (const QString &tool : {D, I}) {
        lineRow(qPrintable(u"one line, "_s + tool), tool, u"Widget"_s, 0, 0, u"Widget"_s);
        lineRow(qPrintable(u"one line with final break, "_s + tool), tool, u"Widget\n"_s, 0, 0,
                u"Widget\n"_s);
        // The selection takes in the final break, but no line follows it. Nothing changes and no
        // selection is returned.
        lineRow(qPrintable(u"one line selected, "_s + tool), tool, u"Widget\n"_s, 0, 7, u"Widget\n"_s);
    }
    lineRow("line 0 with a dash prefix, DashUnIndentLines", DU, u" - Widget\n - Red"_s, 0, 0,
            u" - Widget\nRed"_s);
    lineRow("line 0 with an indent prefix, UnIndentLines", U, u"   Widget\n   Red"_s, 0, 0,
            u"   Widget\nRed"_s);

    // The line range. T4 = Widget(0-5) \n(6) Red(7-9) \n(10) Blue(11-14) \n(15) Green(16-20).
    lineRow("selection within line 0, DashIndentLines", D, T4, 1, 3, T4);
    lineRow("selection within line 0, IndentLines", I, T4, 1, 3, T4);
    lineRow("selection within line 0, DashUnIndentLines", DU, u"Widget\n - Red"_s, 1, 3,
            u"Widget\n - Red"_s);
    lineRow("selection within line 0, UnIndentLines", U, u"Widget\n   Red"_s, 1, 3,
            u"Widget\n   Red"_s);
    lineRow("selection to the end of line 0, before its break", I, T4, 0, 6, T4);
    // The end at 7 is the start of "Red", so that line changes and the end moves by 3: the length
    // goes from 7 to 10.
    lineSelRow("selection ending just after the first break", I, T4, 0, 7,
               u"Widget\n   Red\nBlue\nGreen"_s, 0, 10);
    lineSelRow("selection from line 0 into line 2", I, T4, 2, 10,
               u"Widget\n   Red\n   Blue\nGreen"_s, 2, 16);
    // The end is 7 + 4 = 11, the first position of "Blue", so that line is taken too: 4 + 6 = 10.
    lineSelRow("selection ending just after a break takes the next line", I, T4, 7, 4,
               u"Widget\n   Red\n   Blue\nGreen"_s, 7, 10);
    // The end at 10 is still before the break after "Red", so one line changes: 3 + 3 = 6.
    lineSelRow("selection ending before a break", I, T4, 7, 3, u"Widget\n   Red\nBlue\nGreen"_s, 7, 6);
    // The start stays at 8 although the prefix goes in before it; only the end moves, so 1 becomes
    // 4.
    lineSelRow("selection within line 1, start does not move", D, T4, 8, 1,
               u"Widget\n - Red\nBlue\nGreen"_s, 8, 4);
    lineSelRow("selection over lines 2 and 3", I, T4, 12, 9, u"Widget\nRed\n   Blue\n   Green"_s, 12, 15);
    // The end is cut to the text's 15 positions first, leaving a length of 8 from 7. Two changed
    // lines add 6, which gives 14, the end of the new text.
    lineSelRow("selection length beyond the text", I, u"Widget\nRed\nBlue"_s, 7, 1000,
               u"Widget\n   Red\n   Blue"_s, 7, 14);
    lineRow("negative selection length counts as none", I, u"Widget\nRed"_s, 3, -2,
            u"Widget\n   Red"_s);

    // The prefix table.
    lineRow("dash: ( gets the indent prefix, blanks are emptied", D, u"Head\n (x)\n(\n\t\n"_s, 0, 0,
            u"Head\n -  (x)\n   (\n\n"_s);
    // The line starts with a bracket, so it is not blank. It gets the indent and keeps the blanks
    // at its end.
    lineRow("dash: ( followed by blanks is not blank", D, u"Head\n(  "_s, 0, 0, u"Head\n   (  "_s);
    // A line holding only a tab and a blank is emptied rather than indented, and an empty line
    // gets no prefix.
    lineRow("indent: tab-only line is blank, empty stays empty", I, u"Head\n\t \n\nx"_s, 0, 0,
            u"Head\n\n\n   x"_s);
    // A line with just a no-break space counts as text, so it is indented and not emptied.
    lineRow("indent: nbsp is not white space", I, u"Head\n\u00a0"_s, 0, 0, u"Head\n   \u00a0"_s);
    // The prefix must match in all three characters: " -x" lacks the blank after the hyphen and "-
    // no" the one before it.
    lineRow("dash un-indent: only blank-hyphen-blank", DU, u"Head\n -x\n  two\n - ok\n-  no\n   (x)"_s, 0, 0,
            u"Head\n -x\n  two\nok\n-  no\n   (x)"_s);
    // Exactly three blanks go: four leave one, two stay, and a tab does not stand for blanks.
    lineRow("un-indent: only three blanks", U, u"Head\n  two\n   three\n\tx\n    four\n - d"_s, 0, 0,
            u"Head\n  two\nthree\n\tx\n four\n - d"_s);
    lineRow("dash un-indent: a bare prefix empties the line", DU, u"Head\n - \nTail"_s, 0, 0,
            u"Head\n\nTail"_s);
    lineRow("un-indent: a bare prefix empties the line", U, u"Head\n   \nTail"_s, 0, 0,
            u"Head\n\nTail"_s);

    // The selection end moves by 3 per changed line.
    lineSelRow("three lines, IndentLines ends 9 later", I, u"Title\nA\nB\nC"_s, 6, 5,
               u"Title\n   A\n   B\n   C"_s, 6, 14);
    lineSelRow("three lines, DashIndentLines ends 9 later", D, u"Title\nA\nB\nC"_s, 6, 5,
               u"Title\n - A\n - B\n - C"_s, 6, 14);
    // The reverse of the indent rows: three lines lose 3 each, so 14 - 9 = 5.
    lineSelRow("three lines, UnIndentLines ends 9 earlier", U, u"Title\n   A\n   B\n   C"_s, 6, 14,
               u"Title\nA\nB\nC"_s, 6, 5);
    lineSelRow("three lines, DashUnIndentLines ends 9 earlier", DU, u"Title\n - A\n - B\n - C"_s, 6, 14,
               u"Title\nA\nB\nC"_s, 6, 5);
    // "B" has no prefix to lose, so only two of the three lines count: 11 - 6 = 5.
    lineSelRow("only lines that lose a prefix move the end", DU, u"Title\n - A\nB\n - C"_s, 6, 11,
               u"Title\nA\nB\nC"_s, 6, 5);
    // The ten blanks removed from the middle line are left out of the reckoning. Only "A" and the
    // last line gain a prefix, so the length is 14 + 6 = 20.
    lineSelRow("a blank line emptied does not move the end", I,
               u"Title\nA\n          \nBCDEFGHIJKLMNOP"_s, 6, 14,
               u"Title\n   A\n\n   BCDEFGHIJKLMNOP"_s, 6, 20);
    // The end at 12 would move by 6 to 18, but emptying the blank line leaves the new text just 16
    // long. The end is cut to 16, so the length from 6 is 10.
    lineSelRow("the moved end is clamped to the new text", I, u"Title\nA\n  \nB"_s, 6, 6,
               u"Title\n   A\n\n   B"_s, 6, 10);

    // The end of the text stays as it was.
    lineRow("final line break kept", I, u"Title\nA\nB\n"_s, 0, 0, u"Title\n   A\n   B\n"_s);
    lineRow("no final line break added", I, u"Title\nA\nB"_s, 0, 0, u"Title\n   A\n   B"_s);
    // The empty line before the end is neither dropped nor given a dash.
    lineRow("final empty line kept", D, u"Title\nA\n\n"_s, 0, 0, u"Title\n - A\n\n"_s);
    lineRow("un-indent keeps the final break", U, u"Title\n   A\n"_s, 0, 0, u"Title\nA\n"_s);
    lineRow("un-indent without final break", U, u"Title\n   A"_s, 0, 0, u"Title\nA"_s);
    // The end at 10 is the end of the text. Two lines change, and there is no further line after
    // the final break to add to the count: 10 + 6 = 16.
    lineSelRow("selection ending after the final break", I, u"Title\nA\nB\n"_s, 0, 10,
               u"Title\n   A\n   B\n"_s, 0, 16);

    // The 4000-character cap of the un-indent tools.
    lineRow("dash un-indent keeps 4000 of 4100", DU, u"Head\n - "_s + xs(4100), 0, 0, u"Head\n"_s + xs(4000));
    // The cap counts what is left after the prefix: the line is 4003 long before, and all 4000
    // characters behind the prefix stay.
    lineRow("dash un-indent keeps all of 4000", DU, u"Head\n - "_s + xs(4000), 0, 0, u"Head\n"_s + xs(4000));
    // The cap works on the line, not on the whole text, so the break and "Tail" survive the cut.
    lineRow("un-indent keeps 4000 of 4001, break kept", U, u"Head\n   "_s + xs(4001) + u"\nTail"_s, 0, 0,
            u"Head\n"_s + xs(4000) + u"\nTail"_s);
    // Cutting at 4000 would keep half of the emoji, which fills positions 3999 and 4000 of the
    // line. The whole emoji is dropped, and 3999 characters remain.
    lineRow("un-indent cap does not split an emoji", U, u"Head\n   "_s + xs(3999) + Smile + u"yz"_s, 0, 0,
            u"Head\n"_s + xs(3999));
    // Here the emoji ends exactly at 4000, so it stays and only "yz" is cut.
    lineRow("un-indent cap keeps a whole emoji", U, u"Head\n   "_s + xs(3998) + Smile + u"yz"_s, 0, 0,
            u"Head\n"_s + xs(3998) + Smile);
    // The end at 4108 would move back by 3 to 4105, but the cap leaves a text of 5 + 4000 = 4005.
    // The end is cut to that, which gives a length of 4000.
    lineSelRow("un-indent cap with selection, end clamped", U, u"Head\n   "_s + xs(4100), 5, 4103,
               u"Head\n"_s + xs(4000), 5, 4000);
    lineRow("indent has no cap", I, u"Head\n"_s + xs(4100), 0, 0, u"Head\n   "_s + xs(4100));

    // CRLF input comes back in the editor's form; positions count a break as one.
    lineRow("CRLF input, DashIndentLines", D, u"Widget\r\nRed\r\nBlue"_s, 0, 0, u"Widget\n - Red\n - Blue"_s);
    // In the editor's form "Red" is at 7; in the CRLF text it would be at 8. The tool has to
    // convert the text before it uses the positions.
    lineSelRow("CRLF input, selection of Red", I, u"Widget\r\nRed\r\nBlue\r\n"_s, 7, 3,
               u"Widget\n   Red\nBlue\n"_s, 7, 6);
    lineSelRow("CRLF input, selection ending just after the first break", I, u"Widget\r\nRed\r\nBlue"_s, 0, 7,
               u"Widget\n   Red\nBlue"_s, 0, 10);
    lineRow("CRLF input, selection ending before the first break", I, u"Widget\r\nRed"_s, 0, 6,
            u"Widget\nRed"_s);
    lineRow("CRLF input, UnIndentLines", U, u"Widget\r\n   Red\r\n"_s, 0, 0, u"Widget\nRed\n"_s);
    lineRow("lone CR input", D, u"A\rB"_s, 0, 0, u"A\n - B"_s);
    lineRow("paragraph separator input", I, u"A\u2029B"_s, 0, 0, u"A\n   B"_s);

    // Emoji: two positions each. "<e> Title"(0-7) \n(8) "<e> A"(9-12) \n(13) "B<e>"(14-16).
    const QString emo = Smile + u" Title\n"_s + Smile + u" A\nB"_s + Smile;
    lineSelRow("emoji, selection over lines 1 and 2", I, emo, 9, 8,
               Smile + u" Title\n   "_s + Smile + u" A\n   B"_s + Smile, 9, 14);
    lineRow("emoji, selection to the end of line 0", I, emo, 0, 8, emo);
    lineSelRow("emoji, selection just after the first break", I, emo, 0, 9,
               Smile + u" Title\n   "_s + Smile + u" A\nB"_s + Smile, 0, 12);
    // The prefix depends on the line's first character: the bracket line gets blanks, and the line
    // that starts with an emoji gets the dash.
    lineRow("emoji, dash indent", D, Smile + u"\n("_s + Smile + u")\n"_s + Smile, 0, 0,
            Smile + u"\n   ("_s + Smile + u")\n - "_s + Smile);
}

void TestTextTools::lineTools()
{
    QFETCH(QString, tool);
    QFETCH(QString, text);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, expected);
    QFETCH(bool, hasSelection);
    QFETCH(int, expSelStart);
    QFETCH(int, expSelLength);

    const TextResult r = runLineTool(tool, text, selStart, selLength);
    QCOMPARE(r.text, expected);
    QCOMPARE(r.hasSelection, hasSelection);
    // Without a selection the start and length carry no meaning, so they are compared only when
    // the tool returns one. The last check keeps the selection inside the new text, whatever the
    // row expects.
    if (hasSelection) {
        QCOMPARE(r.selStart, expSelStart);
        QCOMPARE(r.selLength, expSelLength);
        QVERIFY(r.selStart + r.selLength <= r.text.size());
    }
}

void TestTextTools::fiveLinesChain()
{
    // A chain of tools, each on the previous result.
    const TextResult dashed = DashIndentLines(Five, 0, 0);
    // Each step is compared by itself, so a failure shows which tool broke the chain. The end is
    // not the starting text: the line of three blanks was emptied in the first step and stays
    // empty.
    QCOMPARE(dashed.text, FiveDashed);
    const TextResult undashed = DashUnIndentLines(dashed.text, 0, 0);
    QCOMPARE(undashed.text, u"Widget\nRed\n   (optional)\n\nNotes"_s);
    QCOMPARE(UnIndentLines(undashed.text, 0, 0).text, u"Widget\nRed\n(optional)\n\nNotes"_s);
}

void TestTextTools::convertToLineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("expected");
    // Empty text stays empty for each of the three separators; no break is added.
    QTest::newRow("empty text, bar") << u""_s << QChar(u'|') << u""_s;
    QTest::newRow("empty text, comma") << u""_s << QChar(u',') << u""_s;
    QTest::newRow("empty text, hyphen") << u""_s << QChar(u'-') << u""_s;
    QTest::newRow("bars") << u"a|b|c"_s << QChar(u'|') << u"a\nb\nc"_s;
    // Every bar becomes a break, also at the ends and between two bars, so empty pieces turn into
    // empty lines instead of being dropped.
    QTest::newRow("bars at both ends") << u"|a||b|"_s << QChar(u'|') << u"\na\n\nb\n"_s;
    // Only the comma itself is replaced; the blank after it now starts the next line.
    QTest::newRow("commas keep the blank after") << u"red, green,blue"_s << QChar(u',')
                                                 << u"red\n green\nblue"_s;
    QTest::newRow("hyphen splits hyphenated words") << u"T-joint"_s << QChar(u'-') << u"T\njoint"_s;
    QTest::newRow("hyphen keeps blanks") << u"a - b"_s << QChar(u'-') << u"a \n b"_s;
    // Eight other dash and minus characters stay, and only the plain hyphen before "j" splits.
    QTest::newRow("other dashes are not separators")
        << u"a\u2013b\u2014c\u2012d\u2212e\u2010f\u2011g\uFE63h\uFF0Di-j"_s << QChar(u'-')
        << u"a\u2013b\u2014c\u2012d\u2212e\u2010f\u2011g\uFE63h\uFF0Di\nj"_s;
    // The bar and the hyphen are separators in other rows, but here just the one passed in counts.
    QTest::newRow("other separators untouched") << u"a|b,c-d"_s << QChar(u',') << u"a|b\nc-d"_s;
    QTest::newRow("fullwidth comma untouched") << u"a\uFF0Cb"_s << QChar(u',') << u"a\uFF0Cb"_s;
    QTest::newRow("existing breaks kept") << u"a|b\nc"_s << QChar(u'|') << u"a\nb\nc"_s;
    QTest::newRow("CRLF input") << u"a,b\r\nc"_s << QChar(u',') << u"a\nb\nc"_s;
    QTest::newRow("emoji") << (Smile + u"|"_s + Smile) << QChar(u'|') << (Smile + u"\n"_s + Smile);
}

void TestTextTools::convertToLineBreaks()
{
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(QString, expected);
    QCOMPARE(ConvertToLineBreaks(text, separator), expected);
}

void TestTextTools::removeBlankLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty text") << u""_s << u""_s;
    // The two blank lines go, and so do the blanks at the end of " B  ", while the blank before
    // "B" stays. The text then ends with two breaks.
    QTest::newRow("sample") << u"A\n\n  \n B  "_s << u"A\n B\n\n"_s;
    // When no line is left the result is a single break, not empty text and not two breaks.
    QTest::newRow("only blank lines") << u"  \n\n\t"_s << u"\n"_s;
    QTest::newRow("one blank line") << u"   "_s << u"\n"_s;
    QTest::newRow("a lone line break") << u"\n"_s << u"\n"_s;
    // Gives the same ending as the next row, which has no final break: the break at the end is not
    // taken for one more blank line.
    QTest::newRow("final break opens no line") << u"A\nB\n"_s << u"A\nB\n\n"_s;
    QTest::newRow("no blank lines") << u"A\nB"_s << u"A\nB\n\n"_s;
    QTest::newRow("leading white space kept") << u"\tA\n  B \t"_s << u"\tA\n  B\n\n"_s;
    // A line with a no-break space is not blank and therefore stays.
    QTest::newRow("nbsp is not white space") << u"A\n\u00a0\nB"_s << u"A\n\u00a0\nB\n\n"_s;
    QTest::newRow("CRLF input") << u"A\r\n\r\n  \r\nB\r\n"_s << u"A\nB\n\n"_s;
    QTest::newRow("emoji") << (Smile + u"  \n \n"_s) << (Smile + u"\n\n"_s);
}

void TestTextTools::removeBlankLines()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(RemoveBlankLines(text), expected);
}

void TestTextTools::trimLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty text") << u""_s << 1 << u""_s;
    QTest::newRow("empty text twice") << u""_s << 2 << u""_s;
    // Each line is trimmed and ended with a break, and one more break closes the text. The empty
    // line in the middle is kept, unlike in RemoveBlankLines.
    QTest::newRow("sample") << u"  A  \n\nB"_s << 1 << u"A\n\nB\n\n"_s;
    // Running the tool again is not neutral: the extra break from the first run counts as an empty
    // line, so each further run adds one break.
    QTest::newRow("sample twice") << u"  A  \n\nB"_s << 2 << u"A\n\nB\n\n\n"_s;
    QTest::newRow("sample three times") << u"  A  \n\nB"_s << 3 << u"A\n\nB\n\n\n\n"_s;
    // The emptied line gets its own break and the closing one, which makes two.
    QTest::newRow("blank line becomes empty") << u"   "_s << 1 << u"\n\n"_s;
    // Control characters are trimmed like blanks. The no-break space stays and stops the trimming,
    // so only the blank behind it goes.
    QTest::newRow("tabs and controls trimmed, nbsp kept") << u"\t\u0001A\u00a0 "_s << 1
                                                          << u"A\u00a0\n\n"_s;
    QTest::newRow("inner blanks kept") << u" a  b "_s << 1 << u"a  b\n\n"_s;
    QTest::newRow("final break opens no line") << u"A\n"_s << 1 << u"A\n\n"_s;
    QTest::newRow("CRLF input") << u"  A \r\n B\r\n"_s << 1 << u"A\nB\n\n"_s;
    QTest::newRow("emoji") << (u" "_s + Smile + u" \n"_s) << 1 << (Smile + u"\n\n"_s);
}

void TestTextTools::trimLines()
{
    QFETCH(QString, text);
    QFETCH(int, runs);
    QFETCH(QString, expected);
    // Feeds each result back in, which is what makes the growth at the end of the text visible.
    QString t = text;
    for (int i = 0; i < runs; ++i)
        t = TrimLines(t);
    QCOMPARE(t, expected);
}

void TestTextTools::toProperCase_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hello wORLD") << u"hello wORLD"_s << u"Hello World"_s;
    // Letters after the first are lowered, so capitals inside a name are lost.
    QTest::newRow("mcDONALD's TOY") << u"mcDONALD's TOY"_s << u"Mcdonald's Toy"_s;
    // Splitting at each single blank gives an empty word between the two, and this keeps both
    // blanks in the result.
    QTest::newRow("two blanks survive") << u"a  b"_s << u"A  B"_s;
    QTest::newRow("hyphen does not split") << u"red-blue"_s << u"Red-blue"_s;
    QTest::newRow("single letter") << u"x"_s << u"X"_s;
    QTest::newRow("empty") << u""_s << u""_s;
    QTest::newRow("blanks only") << u"   "_s << u""_s;
    QTest::newRow("outer blanks trimmed") << u"  big  box "_s << u"Big  Box"_s;
    // Only a blank separates words, so the letter after a tab is lowered like the rest of the
    // word.
    QTest::newRow("tab does not split") << u"tab\tSEPARATED"_s << u"Tab\tseparated"_s;
    QTest::newRow("line break does not split") << u"line\nBREAK"_s << u"Line\nbreak"_s;
    QTest::newRow("apostrophe does not split") << u"o'neil"_s << u"O'neil"_s;
    // The second word is "\ty"; its tab is trimmed off before the casing, so "y" becomes its first
    // letter and the tab is gone from the result.
    QTest::newRow("words are trimmed before casing") << u"x \ty z"_s << u"X Y Z"_s;
    // Here "\tb" is the last word and keeps its tab. The tab is then its first character, so "b"
    // stays small.
    QTest::newRow("last word is not trimmed") << u"a \tb"_s << u"A \tb"_s;
    // Accented letters are neither raised nor lowered: a capital one stays capital, a small one at
    // the start of a word stays small, and the plain letters after them are lowered.
    QTest::newRow("ASCII letters only") << u"\u00c9COLE \u00e9cole \u00fcber"_s
                                        << u"\u00c9cole \u00e9cole \u00fcber"_s;
    // Only the first character of a word can be raised. If it is a digit or a bracket, the first
    // letter after it stays small.
    QTest::newRow("digits and punctuation") << u"2ND (BEST)"_s << u"2nd (best)"_s;
    QTest::newRow("emoji") << (Smile + u" SMILE "_s + Smile + u"x"_s)
                           << (Smile + u" Smile "_s + Smile + u"x"_s);
}

void TestTextTools::toProperCase()
{
    QFETCH(QString, phrase);
    QFETCH(QString, expected);
    QCOMPARE(ToProperCase(phrase), expected);
}

void TestTextTools::properCaseSelection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QString>("expected");
    // The selection is "red" inside "tired" (11 to 13). Its proper form "Red" replaces every
    // occurrence in the whole text, whatever its case, even within a word.
    QTest::newRow("sample") << u"Red car, tired, RED"_s << 11 << 3 << u"Red car, tiRed, Red"_s;
    QTest::newRow("empty selection") << u"red car"_s << 0 << 0 << u"red car"_s;
    QTest::newRow("white-space selection") << u"a \t b"_s << 1 << 3 << u"a \t b"_s;
    // The selection " big box " is trimmed to "big box" before the search. Otherwise "BIG BOX" at
    // the end of the text, with no blank after it, would not match.
    QTest::newRow("selection trimmed") << u"a big box , BIG BOX"_s << 1 << 9 << u"a Big Box , Big Box"_s;
    QTest::newRow("inside longer words") << u"cat concatenate CAT"_s << 0 << 3
                                         << u"Cat conCatenate Cat"_s;
    // The length is cut to the text, which leaves the second "ab" as the selection.
    QTest::newRow("selection beyond the text") << u"ab ab"_s << 3 << 99 << u"Ab Ab"_s;
    QTest::newRow("CRLF input") << u"one\r\nONE"_s << 0 << 3 << u"One\nOne"_s;
    // Position 4 is the "T" in the editor's form; in the CRLF text it would be the LF.
    QTest::newRow("CRLF input, position after the break") << u"one\r\nTWO two"_s << 4 << 3
                                                          << u"one\nTwo Two"_s;
    QTest::newRow("emoji") << (Smile + u"red "_s + Smile + u"RED"_s) << 2 << 3
                           << (Smile + u"Red "_s + Smile + u"Red"_s);
}

void TestTextTools::properCaseSelection()
{
    QFETCH(QString, text);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, expected);
    QCOMPARE(ProperCaseSelection(text, selStart, selLength), expected);
}

void TestTextTools::findInRegion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("userSS");
    QTest::addColumn<int>("userSL");
    QTest::addColumn<QString>("find");
    QTest::addColumn<int>("expStart"); // -1: not found
    QTest::addColumn<int>("expLength");
    QTest::addColumn<int>("expUserSL");

    const QString abc = u"abc abc abc"_s; // occurrences at 0, 4, 8
    // The search begins at current + 1. With both userSS and userSL at 0 the region becomes the
    // whole text, and its length, 11, comes back in userSL.
    QTest::newRow("whole text, from one past the start") << abc << 0 << 0 << 0 << u"abc"_s << 4 << 3 << 11;
    QTest::newRow("current start at an occurrence skips it") << abc << 4 << 0 << 0 << u"abc"_s << 8 << 3 << 11;
    QTest::newRow("inside an occurrence") << abc << 5 << 0 << 0 << u"abc"_s << 8 << 3 << 11;
    QTest::newRow("after the last occurrence") << abc << 8 << 0 << 0 << u"abc"_s << -1 << 0 << 11;
    // Follows from searching one past the current start: from 0, the first position looked at is
    // 1.
    QTest::newRow("occurrence at 0 is never found") << u"abc xyz"_s << 0 << 0 << 0 << u"abc"_s << -1 << 0 << 7;
    // The next match is at 8, but the region runs from 4 with length 0 and so ends at 4. Because
    // userSS is set, userSL is not widened.
    QTest::newRow("empty recorded selection elsewhere") << abc << 4 << 4 << 0 << u"abc"_s << -1 << 0 << 0;
    // The region ends at 4 + 5 = 9. The match starts at 8, before that end, and this is enough
    // although it runs on to 11.
    QTest::newRow("region reaching into the occurrence") << abc << 4 << 4 << 5 << u"abc"_s << 8 << 3 << 5;
    // The region ends at 8, and a match that starts exactly at the end is outside.
    QTest::newRow("region ending at the occurrence") << abc << 4 << 4 << 4 << u"abc"_s << -1 << 0 << 4;
    // The region is 7 to 10, yet the match at 3 is accepted because it lies before the region's
    // end; its start plays no part.
    QTest::newRow("only the region's end is checked") << u"xx abc abc"_s << 0 << 7 << 3 << u"abc"_s << 3 << 3 << 3;
    QTest::newRow("UserSL kept when UserSS is set") << abc << 0 << 4 << 0 << u"abc"_s << -1 << 0 << 0;
    QTest::newRow("ASCII letters fold") << u"Hello WORLD"_s << 0 << 0 << 0 << u"world"_s << 6 << 5 << 11;
    QTest::newRow("accented small does not find capital") << u"x \u00c9cole"_s << 0 << 0 << 0
                                                          << u"\u00e9cole"_s << -1 << 0 << 7;
    QTest::newRow("accented capital does not find small") << u"x \u00e9cole"_s << 0 << 0 << 0
                                                          << u"\u00c9COLE"_s << -1 << 0 << 7;
    // The accented letter must be the same, while the plain letters around it still match in any
    // case.
    QTest::newRow("accented letter matched exactly") << u"x \u00e9cole"_s << 0 << 0 << 0
                                                     << u"\u00e9COLE"_s << 2 << 5 << 7;
    QTest::newRow("empty find text") << abc << 0 << 0 << 0 << u""_s << -1 << 0 << 11;
    // A start beyond the text is allowed and simply finds nothing.
    QTest::newRow("current start past the text") << abc << 20 << 0 << 0 << u"abc"_s << -1 << 0 << 11;
    QTest::newRow("find text longer than the text") << u"ab"_s << 0 << 0 << 0 << u"abcd"_s << -1 << 0 << 2;
    // The emoji takes 0 and 1 and the blank 2, so the match starts at 3, and the whole text is 12
    // long.
    QTest::newRow("emoji before the match") << (Smile + u" abc "_s + Smile + u"abc"_s) << 0 << 0 << 0
                                            << u"abc"_s << 3 << 3 << 12;
    QTest::newRow("emoji before the second match") << (Smile + u" abc "_s + Smile + u"abc"_s) << 3 << 0 << 0
                                                   << u"abc"_s << 9 << 3 << 12;
    QTest::newRow("find an emoji") << (u"a"_s + Smile + u"b"_s + Smile) << 0 << 0 << 0 << Smile << 1 << 2 << 6;
    // The search starts at 2, in the middle of the first emoji, and must not match there; the next
    // whole one is at 4.
    QTest::newRow("find the next emoji") << (u"a"_s + Smile + u"b"_s + Smile) << 1 << 0 << 0 << Smile << 4 << 2 << 6;
    QTest::newRow("CRLF input counts a break as one") << u"one\r\ntwo\r\ntwo"_s << 0 << 0 << 0 << u"TWO"_s
                                                      << 4 << 3 << 11;
    // Both positions are in the editor's form, where the second "two" starts at 8 and the text is
    // 11 long.
    QTest::newRow("CRLF input, next") << u"one\r\ntwo\r\ntwo"_s << 4 << 0 << 0 << u"two"_s << 8 << 3 << 11;
}

void TestTextTools::findInRegion()
{
    QFETCH(QString, text);
    QFETCH(int, current);
    QFETCH(int, userSS);
    QFETCH(int, userSL);
    QFETCH(QString, find);
    QFETCH(int, expStart);
    QFETCH(int, expLength);
    QFETCH(int, expUserSL);

    const FindResult r = FindInRegion(text, current, userSS, userSL, find);
    QCOMPARE(r.userSL, expUserSL);
    // An expected start of -1 stands for no match. In that case the message is compared, and the
    // selection fields are left unchecked.
    if (expStart >= 0) {
        QVERIFY(r.found);
        QCOMPARE(r.selStart, expStart);
        QCOMPARE(r.selLength, expLength);
        QVERIFY(r.message.isEmpty());
    } else {
        QVERIFY(!r.found);
        QCOMPARE(r.message, u"Sorry, \""_s + find + u"\" not found..."_s);
    }
}

void TestTextTools::findNextWalk()
{
    // Repeated Find Next as the viewer runs it: select each match, search on from it.
    const QString text = u"Abc abc ABC"_s;
    int userSS = 0, userSL = 0, current = 0;
    QList<int> starts;
    for (;;) {
        const FindResult r = FindInRegion(text, current, userSS, userSL, u"aBc"_s);
        // The length has to be handed back in: the first call turns 0 into 11, and the later calls
        // then search that same region.
        userSL = r.userSL;
        if (!r.found) {
            QCOMPARE(r.message, u"Sorry, \"aBc\" not found..."_s);
            break;
        }
        starts << r.selStart;
        // The next search starts one past this match, so each match lies further on and the loop
        // ends. The "Abc" at 0 is not among the results, as nothing looks at position 0.
        current = r.selStart;
    }
    QCOMPARE(starts, (QList<int>{4, 8}));
    QCOMPARE(userSL, 11);
}

void TestTextTools::replaceFound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<Occurrences>("occurrences");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("hasSelection");
    QTest::addColumn<int>("expSelStart");
    QTest::addColumn<int>("expSelLength");

    const auto First = Occurrences::First, All = Occurrences::All;
    const QString cats = u"cat Cat cat"_s;
    // With a selection length of 0 the whole text is searched, and no selection comes back.
    QTest::newRow("whole text, first, any case") << cats << 0 << 0 << u"CAT"_s << u"dog"_s << false << First
                                                 << u"dog Cat cat"_s << false << 0 << 0;
    QTest::newRow("whole text, all, any case") << cats << 0 << 0 << u"cat"_s << u"dog"_s << false << All
                                               << u"dog dog dog"_s << false << 0 << 0;
    QTest::newRow("whole text, all, match case") << cats << 0 << 0 << u"cat"_s << u"dog"_s << true << All
                                                 << u"dog Cat dog"_s << false << 0 << 0;
    QTest::newRow("whole text, first, match case") << cats << 0 << 0 << u"Cat"_s << u"dog"_s << true << First
                                                   << u"cat dog cat"_s << false << 0 << 0;
    QTest::newRow("whole text, no match") << cats << 0 << 0 << u"cow"_s << u"dog"_s << false << All
                                          << cats << false << 0 << 0;
    // Both words inside the selection change, and the "cat" in front of it does not. The new words
    // are as long as the old, so the length stays 7.
    QTest::newRow("selection, all, any case") << cats << 4 << 7 << u"cat"_s << u"dog"_s << false << All
                                              << u"cat dog dog"_s << true << 4 << 7;
    QTest::newRow("selection, first, any case") << cats << 4 << 7 << u"cat"_s << u"dog"_s << false << First
                                                << u"cat dog cat"_s << true << 4 << 7;
    // "Cat" differs in case and is passed over, so the first match is the last word.
    QTest::newRow("selection, first, match case") << cats << 4 << 7 << u"cat"_s << u"dog"_s << true << First
                                                  << u"cat Cat dog"_s << true << 4 << 7;
    // Two hyphens grow by 2 characters each, so the selection goes from 5 to 9 and still covers
    // the changed piece. The hyphen in "d-e" lies outside it.
    QTest::newRow("selection, length changes") << u"a-b-c d-e"_s << 0 << 5 << u"-"_s << u" - "_s << false << All
                                               << u"a - b - c d-e"_s << true << 0 << 9;
    QTest::newRow("selection, no match, still selected") << cats << 4 << 3 << u"cow"_s << u"dog"_s << false
                                                         << All << cats << true << 4 << 3;
    // The selection holds just "ca". A match has to lie wholly inside, so the word is not found.
    QTest::newRow("selection, only within it") << u"cat cat"_s << 0 << 2 << u"cat"_s << u"dog"_s << false
                                               << All << u"cat cat"_s << true << 0 << 2;
    // An empty search text matches nothing, rather than every position. The next row shows that a
    // selection is still returned in that case.
    QTest::newRow("empty find text, whole text") << cats << 0 << 0 << u""_s << u"dog"_s << false << All
                                                 << cats << false << 0 << 0;
    QTest::newRow("empty find text, selection") << cats << 4 << 3 << u""_s << u"dog"_s << false << First
                                                << cats << true << 4 << 3;
    QTest::newRow("empty replacement") << u"a,b,c"_s << 0 << 0 << u","_s << u""_s << false << All
                                       << u"abc"_s << false << 0 << 0;
    // The search goes on behind each replacement. Otherwise putting "aa" for "a" would never come
    // to an end.
    QTest::newRow("replacement is not searched again") << u"aa"_s << 0 << 0 << u"a"_s << u"aa"_s << true << All
                                                       << u"aaaa"_s << false << 0 << 0;
    // Accented letters fold here, unlike in FindInRegion, where only ASCII letters do.
    QTest::newRow("any case, accented letters too") << u"\u00c9cole"_s << 0 << 0 << u"\u00e9cole"_s << u"X"_s
                                                    << false << First << u"X"_s << false << 0 << 0;
    QTest::newRow("match case, accented letters") << u"\u00c9cole"_s << 0 << 0 << u"\u00e9cole"_s << u"X"_s
                                                  << true << First << u"\u00c9cole"_s << false << 0 << 0;
    QTest::newRow("CRLF input, whole text") << u"a\r\nb a"_s << 0 << 0 << u"a"_s << u"c"_s << false << All
                                            << u"c\nb c"_s << false << 0 << 0;
    // In the editor's form the selection from 2 to 5 is "x x"; the "x" before the break is outside
    // and stays.
    QTest::newRow("CRLF input, selection in editor positions") << u"x\r\nx x"_s << 2 << 3 << u"x"_s << u"y"_s
                                                               << false << All << u"x\ny y"_s << true << 2 << 3;
    // The search and replacement texts are converted to the editor's form too; otherwise a CRLF in
    // them could never match the converted text.
    QTest::newRow("CRLF find and replace texts") << u"a\r\nb"_s << 0 << 0 << u"a\r\nb"_s << u"c\r\nd"_s
                                                 << false << All << u"c\nd"_s << false << 0 << 0;
    QTest::newRow("emoji, whole text") << (Smile + u" "_s + Smile) << 0 << 0 << Smile << u":)"_s << false << All
                                       << u":) :)"_s << false << 0 << 0;
    // The selection covers the first emoji, two positions long. Its replacement has three
    // characters, so the length becomes 3, and the second emoji stays.
    QTest::newRow("emoji, selection") << (u"x"_s + Smile + u"y"_s + Smile) << 1 << 2 << Smile << u":-)"_s << false
                                      << All << (u"x:-)y"_s + Smile) << true << 1 << 3;
}

void TestTextTools::replaceFound()
{
    QFETCH(QString, text);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(bool, matchCase);
    QFETCH(Occurrences, occurrences);
    QFETCH(QString, expected);
    QFETCH(bool, hasSelection);
    QFETCH(int, expSelStart);
    QFETCH(int, expSelLength);

    const TextResult r = ReplaceFound(text, selStart, selLength, find, replacement,
                                      matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive, occurrences);
    QCOMPARE(r.text, expected);
    QCOMPARE(r.hasSelection, hasSelection);
    // Without a selection in the result the start and length are not compared; the zeros in those
    // rows are fillers.
    if (hasSelection) {
        QCOMPARE(r.selStart, expSelStart);
        QCOMPARE(r.selLength, expSelLength);
    }
}

// Needs just a QCoreApplication, as the tools work on strings and use no widgets, so the tests
// also run without a display.
QTEST_GUILESS_MAIN(TestTextTools)
#include "tst_texttools.moc"
