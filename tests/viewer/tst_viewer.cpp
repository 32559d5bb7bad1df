/*
 * Drives the description viewer through real windows and data objects: layout, text tools, ruler,
 * spelling, the ways of closing it and the paths that open it. Many tests build a product list in
 * memory, show a viewer on it without blocking, press its buttons and compare the editor's raw
 * text with the stored field. The rule behind them is that an edit puts the query in dsEdit, and
 * closing brings it back to dsBrowse with the stored text intact. Where a window blocks in a modal
 * loop, a timer must be started first so that the checks run inside that loop. ui::MessageRecorder
 * takes the place of message boxes, monitors, pointer and program starts, so it has to exist
 * before the action it observes. The dictionaries folder is static state shared by the viewers;
 * the test that changes it puts it back.
 */
#include "adodb.h"
#include "descriptionviewer.h"
#include "messagerecorder.h"
#include "productsearch.h"
#include "programtexts.h"
#include "tmainform.h"
#include "tproductsgrid.h"
#include "tautolivespell.h"
#include "tdm.h"
#include "trichtextdbed.h"
#include "tspellconfigdialog.h"
#include "tspelldialog.h"
#include "workbookfile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// A product list in memory: a header row and one row per description.
xls::Workbook makeWorkbook(const QStringList &descriptions)
{
    xls::Workbook wb;
    xls::Sheet sheet;
    sheet.name = u"Prices"_s;
    auto put = [&](int row, int col, const QString &text) {
        xls::Cell cell;
        cell.row = std::uint16_t(row);
        cell.col = std::uint8_t(col);
        cell.type = xls::CellType::Text;
        // A text cell holds an index into the workbook's string table, not the text itself. The
        // size is read before the push, so it is the index the new string is about to get: the two
        // header strings take 0 and 1, the first product's code 2 and its description 3.
        cell.text = std::int32_t(wb.strings.size());
        wb.strings.push_back(text);
        sheet.cells.push_back(cell);
    };
    put(0, 0, u"ProductOrderCode"_s);
    put(0, 1, u"ProductDescription"_s);
    for (int i = 0; i < descriptions.size(); ++i) {
        put(i + 1, 0, u"C%1"_s.arg(i + 1));
        put(i + 1, 1, descriptions[i]);
    }
    // One more than the descriptions, for the header row: two descriptions give three rows.
    sheet.nrows = std::uint32_t(descriptions.size() + 1);
    sheet.ncols = 2;
    wb.sheets.push_back(std::move(sheet));
    return wb;
}

// An open query over an in-memory workbook, ready to bind to an editor. The members are wired to
// each other by address, so an object must stay where it was built. Their order matters too:
// members are destroyed in reverse, so the source goes before the query and the query before the
// connection.
struct ProductList {
    explicit ProductList(const QStringList &descriptions, TADOLockType lock = ltOptimistic)
    {
        // The path is a name and no file is read from it, because the workbook is handed over in
        // the next step. Its base name Mem and the sheet name Prices are what the query's
        // [Mem].[Prices$] refers to, so the three must change together.
        connection.SetConnectionString(TDM::WorkbookConnectionString(u"/nowhere/Mem.xls"_s));
        connection.OpenWorkbook(makeWorkbook(descriptions));
        query.SetConnection(&connection);
        // Set before Open, so that the result set is opened with this lock. With ltReadOnly a
        // later attempt to edit is refused, which refusedEditReachesTheCaller relies on.
        query.SetLockType(lock);
        query.SQL().Add(u"Select * from [Mem].[Prices$]"_s);
        query.Open();
        source.SetDataSet(&query);
    }
    // Reads the field of the query's current record, past the editor. Tests use it after closing a
    // viewer to show that the edit did not reach the data.
    QString stored() const { return query.FieldByName(u"ProductDescription"_s).AsString(); }
    TADOConnection connection;
    TADOQuery query;
    TDataSource source;
};

// A viewer as the opening sets it up, shown without blocking.
std::unique_ptr<TRichTextDBEd> openViewer(ProductList &list, bool *active = nullptr)
{
    auto w = std::make_unique<TRichTextDBEd>(nullptr, active);
    w->Editor->SetPlainText(true);
    // The field name is emptied before the source is attached and set last, so the editor never
    // pairs the new source with an old field name.
    w->Editor->SetDataField(QString());
    w->Editor->SetDataSource(&list.source);
    w->Editor->SetDataField(u"ProductDescription"_s);
    w->show();
    // Clicks, focus and cursor rectangles need a window that is really on screen. If it is not
    // exposed in time the viewer is destroyed and the caller gets null.
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    return w;
}

// Collects the words underlined in red, in document order. The marks are read from the layout's
// additional formats, which lie over the text and are not part of the document's own character
// formats. A range start counts from the beginning of its block, so the word is cut from the
// block's text, not from the whole document.
QStringList markedWords(QTextEdit *edit)
{
    QStringList out;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            if (r.format.underlineColor() == QColor(Qt::red))
                out.append(b.text().mid(r.start, r.length));
    return out;
}

void clickEditor(TRichTextDBEd &w, int position)
{
    QTextCursor c(w.Editor->document());
    c.setPosition(position);
    // cursorRect() answers in viewport coordinates, so the click goes to the viewport and not to
    // the editor widget, whose origin may differ by the frame.
    const QPoint p = w.Editor->cursorRect(c).center();
    QTest::mouseClick(w.Editor->viewport(), Qt::LeftButton, {}, p);
}

// Runs fn on the modal window of type T once it is up (the window lets messages run while it
// shows itself, so it is not modal yet on the loop's first turn). A failed check closes it.
template <class T>
void whenModal(const std::function<void(T *)> &fn)
{
    // Allocated on the heap because it must outlive this call: the caller goes on to the blocking
    // call, and the timer fires from the event loop inside it. Hence whenModal has to come before
    // the action that opens the window.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!w)
            return;
        // Stopped before fn runs, so that fn is called once even if it lets events through. The
        // deletion is deferred because this code is running in the timer's own signal.
        timer->stop();
        timer->deleteLater();
        fn(w);
        // QVERIFY and QCOMPARE return from the lambda they stand in, not from the test. A failed
        // check would therefore skip the step that closes the window and leave the test blocked in
        // the modal loop.
        if (QTest::currentTestFailed() && w->isVisible())
            w->close();
    });
    timer->start();
}

// A double click as the window system delivers it: press, release, double click, release.
void doubleClickCell(QTableView *view, const QModelIndex &index)
{
    // visualRect() is in viewport coordinates, as are the events sent below. An index scrolled out
    // of view has no usable point here.
    const QPoint p = view->visualRect(index).center();
    const QPoint g = view->viewport()->mapToGlobal(p);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        // The button mask describes the state after the event: the left button is held on both
        // presses and no longer held on the releases.
        const bool down = t != QEvent::MouseButtonRelease;
        QMouseEvent e(t, p, g, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &e);
    }
}

// Runs action and, for every viewer it opens, inside() before closing that viewer by its close
// box. Returns how many viewers opened.
int viewersOpenedBy(const std::function<void()> &action, const std::function<void(TRichTextDBEd *)> &inside)
{
    int opened = 0;
    // The timer can live on the stack because action() blocks while a viewer is open, so the
    // references captured by the lambda stay valid. It keeps running after a viewer closes, so an
    // action that opens several has them counted one by one.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *w = qobject_cast<TRichTextDBEd *>(QApplication::activeModalWidget());
        // A tick may arrive with no modal window, with one of another type, or with a viewer that
        // is not visible; none of these counts as opened.
        if (!w || !w->isVisible())
            return;
        ++opened;
        inside(w);
        if (w->isVisible())
            w->close();
    });
    watch.start(5);
    action();
    return opened;
}

// SHA-256 of the whole content, for comparing a workbook before and after a run. A file that
// cannot be opened gives an empty array instead of a digest.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// QTest runs initTestCase once, init before each test function and each data row, and hands a
// function the rows of its namesake ending in _data. The temporary folder is a member so that it
// lasts for the whole run, as the viewers keep using the dictionaries in it.
class TestViewer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dictionaries;

private slots:
    void initTestCase()
    {
        // The build's dictionaries, copied so that the tests' Spell.cfg stays out of the build.
        const QDir built(QCoreApplication::applicationDirPath() + u"/Dictionaries"_s);
        for (const QString &name : {u"en_AU.aff"_s, u"en_AU.dic"_s, u"Autocorrect.adu"_s})
            QVERIFY2(QFile::copy(built.filePath(name), QDir(m_dictionaries.path()).filePath(name)), qPrintable(name));
        TRichTextDBEd::SetDictionariesFolder(m_dictionaries.path());
    }

    void init()
    {
        // The clipboard belongs to the desktop and outlives a test. Text left in it would enable
        // Paste at the start of clipboardCommandsFollowTheEditor, which expects it disabled.
        QGuiApplication::clipboard()->clear();
    }

    void windowAndToolbarAsDesigned()
    {
        ui::MessageRecorder rec;
        // The two rectangles differ in height, 1024 and 1000, so the centring check can tell which
        // one is used: the expected middle is 512, where the second would give 500.
        rec.fakeMonitors = {{QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1000)}};
        ProductList list({u"Widget"_s});
        auto w = openViewer(list);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), u"Product Description (changes will not be saved)"_s);
        QCOMPARE(w->size(), QSize(722, 362));
        const QPoint centre = w->geometry().center();
        // QRect::center() rounds down for even sizes, hence the tolerance of one pixel. A 722 by
        // 362 window placed at 279,331 reports its centre as 639,511 rather than 640,512.
        QVERIFY2(qAbs(centre.x() - 640) <= 1 && qAbs(centre.y() - 512) <= 1, qPrintable(u"%1,%2"_s.arg(centre.x()).arg(centre.y())));
        QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(w->isModal());
        QVERIFY(!w->Ruler->isVisible());
        QCOMPARE(w->Ruler->height(), 28);
        QCOMPARE(w->EditorBtmPnl->height(), 34);
        QCOMPARE(w->Ruler->FirstInd->width(), 11);
        QCOMPARE(w->Ruler->LeftInd->width(), 11);
        QCOMPARE(w->Ruler->RightInd->width(), 10);
        QCOMPARE(w->Ruler->Caption, QString(u"\t|"_s).repeated(100));
        QCOMPARE(w->CancelBtn->text(), u"Cancel"_s);
        QCOMPARE(w->OKBtn->text(), u"OK"_s);
        QVERIFY(w->CancelBtn->x() < w->OKBtn->x());

        // Tool tips and shortcuts in toolbar order; the order is part of the check.
        // QAction::toolTip() falls back to the action's text, so the empty last entry means a
        // button with neither. Such a button must still carry an accessible name, which the loop
        // checks for all of them.
        const QList<QPair<QString, QKeySequence>> expected = {
            {u"Exit"_s, {}}, {u"Undo"_s, QKeySequence(u"Ctrl+Z"_s)}, {u"Cut"_s, QKeySequence(u"Ctrl+X"_s)},
            {u"Copy"_s, QKeySequence(u"Ctrl+C"_s)}, {u"Paste"_s, QKeySequence(u"Ctrl+V"_s)}, {u"Clear text"_s, {}},
            {u"Setup spell checker"_s, {}}, {u"Run Notepad"_s, {}}, {u"Dash Indent lines 2+"_s, {}},
            {u"Un-Indent"_s, {}}, {u"Indent lines 2+"_s, {}}, {u"Un-Indent"_s, {}},
            {u"Convert Bars to CrLf"_s, {}}, {u"Convert Commas to CrLf"_s, {}}, {u"Convert Dashes to CrLf"_s, {}},
            {u"Remove blank lines"_s, {}}, {u"Trim leading and trailing spaces"_s, {}},
            {u"Convert selected text to Proper"_s, {}}, {u"Replace text"_s, {}}, {u"Hide/Show Ruler"_s, {}},
            {QString(), {}}};
        QList<QPair<QString, QKeySequence>> got;
        for (QAction *a : w->ToolBar1->actions()) {
            // Separators and actions without a button of their own are left out, so adding one
            // does not disturb the expected list.
            if (a->isSeparator() || !w->Button(a))
                continue;
            got.append({a->toolTip(), a->shortcut()});
            QVERIFY2(!w->Button(a)->accessibleName().isEmpty(), qPrintable(a->toolTip()));
        }
        QCOMPARE(got, expected);
        QVERIFY(w->Button(w->ExpandWindowAct)->isCheckable());
        QVERIFY(!w->Editor->accessibleName().isEmpty());
    }

    void openingShowsTheCurrentDescriptionAndClosingCancels()
    {
        ui::MessageRecorder rec;
        rec.fakePointer = QPoint(300, 200);
        ProductList list({u"First"_s, u"Second\nline two"_s});
        // Record numbers start at 1, so this is the second description. It shows that the viewer
        // opens on the current record rather than the first.
        list.query.SetRecNo(2);
        QWidget owner;
        bool active = false;
        QPointer<TRichTextDBEd> seen;
        // Queued before ShowDescriptionViewer, which blocks until the viewer closes. The checks
        // inside see the state while it is open, those after the call the state once it is gone.
        whenModal<TRichTextDBEd>([&](TRichTextDBEd *w) {
            seen = w;
            QVERIFY(active);
            QCOMPARE(seen->parentWidget(), &owner);
            QCOMPARE(seen->Editor->RawText(), u"Second\nline two"_s);
            QCOMPARE(seen->Editor->textCursor().position(), 0);
            // The opening animation starts from an empty rectangle at the pointer. The recorder
            // notes one zoom from there to the window's frame, and closing adds a second one that
            // ends at the same point.
            QCOMPARE(seen->MsRect, QRect(QPoint(300, 200), QSize(0, 0)));
            QVERIFY(seen->MsRect.isEmpty());
            QCOMPARE(rec.zooms.size(), 1);
            QCOMPARE(rec.zooms[0].first, seen->MsRect);
            QCOMPARE(rec.zooms[0].second, seen->frameGeometry());
            QTest::keyClicks(seen->Editor, u"Changed "_s);
            // Typing alone starts the edit. OK is pressed with the edit still open, which is the
            // case that matters: the query must come back to dsBrowse with the old text.
            QCOMPARE(list.query.State(), dsEdit);
            seen->OKBtn->click();
        });
        ShowDescriptionViewer(&owner, &list.source, &active);
        // A check that failed in the lambda has only ended the lambda, so the failure is picked up
        // here before the remaining comparisons run.
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(seen.isNull()); // destroyed once closed
        QVERIFY(!active);
        QCOMPARE(rec.zooms.size(), 2);
        QCOMPARE(rec.zooms[1].second, QRect(QPoint(300, 200), QSize(0, 0)));
        QCOMPARE(list.query.State(), dsBrowse);
        QCOMPARE(list.stored(), u"Second\nline two"_s);
    }

    void everyWayOutCancelsTheEdit_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"OK", "Cancel", "Exit", "close box", "Escape"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }

    void everyWayOutCancelsTheEdit()
    {
        QFETCH(QString, way);
        ui::MessageRecorder rec; // the clear question: Yes
        ProductList list({u"Stored text"_s});
        bool active = false;
        auto w = openViewer(list, &active);
        QVERIFY(active);
        QTest::keyClicks(w->Editor, u"typed "_s);
        // The typing has already put the query in dsEdit, so clearing asks at once instead of
        // merely starting the edit. Each way out is thus tried with the text fully removed, the
        // largest change there is to undo.
        w->EditClearExecute();
        QCOMPARE(list.query.State(), dsEdit);
        QCOMPARE(w->Editor->RawText(), QString());
        if (way == u"OK") w->OKBtn->click();
        else if (way == u"Cancel") w->CancelBtn->click();
        else if (way == u"Exit") w->Button(w->FileExit1)->click();
        else if (way == u"close box") w->close();
        else QTest::keyClick(w.get(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QVERIFY(!active);
        QCOMPARE(list.query.State(), dsBrowse);
        QCOMPARE(list.stored(), u"Stored text"_s);
        // Closing hides the viewer but the unique_ptr still owns it, so its editor can be read:
        // cancelling the edit has loaded the stored text again.
        QCOMPARE(w->Editor->RawText(), u"Stored text"_s);
    }

    void clearAsksOnlyOnceEditing()
    {
        ui::MessageRecorder rec;
        ProductList list({u"Keep me"_s});
        auto w = openViewer(list);
        w->Button(w->EditClear)->click(); // only starts the edit
        QVERIFY(rec.boxes.isEmpty());
        QCOMPARE(list.query.State(), dsEdit);
        QCOMPARE(w->Editor->RawText(), u"Keep me"_s);

        // Answers are used up in order, one per box. No and Cancel must both leave the text alone;
        // the third press gets Yes and empties it.
        rec.answers << ui::Result::No << ui::Result::Cancel << ui::Result::Yes;
        w->Button(w->EditClear)->click();
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].text, u"Clear all text\r\n\r\n.......... Is this OK?"_s);
        QCOMPARE(rec.boxes[0].buttons, ui::Button::Yes | ui::Button::No | ui::Button::Cancel);
        QCOMPARE(rec.boxes[0].title, ui::applicationTitle());
        QCOMPARE(w->Editor->RawText(), u"Keep me"_s);
        w->Button(w->EditClear)->click();
        QCOMPARE(w->Editor->RawText(), u"Keep me"_s);
        w->Button(w->EditClear)->click();
        QCOMPARE(w->Editor->RawText(), QString());
        w->close();
        QCOMPARE(list.stored(), u"Keep me"_s);

        // A mouse press in the editor already started the edit: the first press asks.
        auto again = openViewer(list);
        clickEditor(*again, 2);
        QCOMPARE(list.query.State(), dsEdit);
        again->Button(again->EditClear)->click();
        // Three boxes came from the first viewer, so the fourth proves that this single press
        // asked. Without the mouse press before it, it would just have started the edit and the
        // count would still be 3.
        QCOMPARE(rec.boxes.size(), 4);
    }

    void refusedEditReachesTheCaller()
    {
        ui::MessageRecorder rec;
        ProductList list({u"Line one\nline two, three"_s}, ltReadOnly);
        auto w = openViewer(list);
        // Called directly and not through the button, because Qt does not support exceptions that
        // travel through its signal and event delivery.
        QVERIFY_THROWS_EXCEPTION(KindError, w->EditClearExecute());
        // The text tools ignore the refusal and leave the text alone.
        w->Button(w->CommasToLinesAct)->click();
        w->Button(w->IndentAct)->click();
        QCOMPARE(w->Editor->RawText(), u"Line one\nline two, three"_s);
        // The Replace text button asks first and raises nothing.
        w->ToolButton16Click();
        QVERIFY(w->ReplaceDialog1->isVisible());
        QCOMPARE(list.query.State(), dsBrowse);
        QVERIFY(rec.boxes.isEmpty());
    }

    void clipboardCommandsFollowTheEditor()
    {
        ProductList list({u"Copy this"_s});
        auto w = openViewer(list);
        QVERIFY(!w->EditUndo1->isEnabled());
        QVERIFY(!w->EditCut1->isEnabled() && !w->EditCopy1->isEnabled());
        QVERIFY(!w->EditPaste1->isEnabled());

        w->Editor->Select(0, 4);
        QVERIFY(w->EditCut1->isEnabled() && w->EditCopy1->isEnabled());
        w->Button(w->EditCopy1)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Copy"_s);
        QVERIFY(w->EditPaste1->isEnabled());
        // Position 9 is the end of "Copy this". A caret without a selection switches Cut and Copy
        // off again, while Paste follows the clipboard and stays on.
        w->Editor->Select(9, 0);
        QVERIFY(!w->EditCopy1->isEnabled());

        QTest::keyClick(w->Editor, Qt::Key_X);
        QVERIFY(w->EditUndo1->isEnabled());
        w->Button(w->EditPaste1)->click();
        QCOMPARE(w->Editor->RawText(), u"Copy thisxCopy"_s);
        // Typing and pasting are separate undo steps: the first undo takes "Copy" away again, the
        // second the "x", and with nothing left Undo is disabled.
        w->Button(w->EditUndo1)->click();
        w->Button(w->EditUndo1)->click();
        QCOMPARE(w->Editor->RawText(), u"Copy this"_s);
        QVERIFY(!w->EditUndo1->isEnabled());
        // Five characters, "Copy " with its space, so "this" remains without a leading blank.
        w->Editor->Select(0, 5);
        w->Button(w->EditCut1)->click();
        QCOMPARE(w->Editor->RawText(), u"this"_s);
        QCOMPARE(list.stored(), u"Copy this"_s);
    }

    void textToolsWorkOnTheRawText_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selLength");
        QTest::addColumn<QString>("expected");
        // A value of 0 or more is the start of the selection plus its length. With no selection
        // that is the caret, as in the rows that expect 1 and 0.
        QTest::addColumn<int>("expectedSelEnd"); // -1: no selection afterwards

        // Covers the kinds of line the dash indent tells apart. The first line stays as it is,
        // ordinary lines get " - ", a line in parentheses gets three spaces so that it lines up
        // under the text above, and a line of blanks becomes empty.
        const QString five = u"Widget\nRed\n(optional)\n   \nNotes"_s;
        QTest::newRow("dash indent") << u"dash"_s << five << 0 << 0
                                     << u"Widget\n - Red\n   (optional)\n\n - Notes"_s << -1;
        // The five selected characters reach to the end of C, so D is left alone. The end moves
        // from 5 to 11 because B and C each gain three spaces: 1 for A, then 1 + 4 for the break
        // and B, then 1 + 4 for the break and C.
        QTest::newRow("indent, selection") << u"indent"_s << u"A\nB\nC\nD"_s << 0 << 5
                                           << u"A\n   B\n   C\nD"_s << 11;
        // The first line is never indented, so a selection inside it changes nothing and is itself
        // kept, ending at 2.
        QTest::newRow("within line 0") << u"indent"_s << u"Abc\nB"_s << 0 << 2 << u"Abc\nB"_s << 2;
        // Exactly three leading spaces are taken off. C has two and keeps them.
        QTest::newRow("un-indent") << u"unindent"_s << u"A\n   B\n  C"_s << 0 << 0 << u"A\nB\n  C"_s << -1;
        QTest::newRow("dash un-indent") << u"dashun"_s << u"A\n - B"_s << 0 << 0 << u"A\nB"_s << -1;
        // The comma turns into the line break and the space after it stays, so the second line is
        // " c". The no-break space must survive: QTextDocument::toPlainText() would turn it into
        // an ordinary space, so the raw text is the one to compare.
        QTest::newRow("commas keep no-break spaces") << u"commas"_s << u"a\u00A0b, c"_s << 0 << 0
                                                     << u"a\u00A0b\n c"_s << -1;
        QTest::newRow("bars") << u"bars"_s << u"a|b"_s << 0 << 0 << u"a\nb"_s << -1;
        QTest::newRow("dashes") << u"dashes"_s << u"T-joint"_s << 0 << 0 << u"T\njoint"_s << -1;
        // Empty lines and lines of blanks go, B loses its trailing spaces but keeps the leading
        // one, and the result ends in two line breaks.
        QTest::newRow("blank lines") << u"blank"_s << u"A\n\n  \n B  "_s << 0 << 0 << u"A\n B\n\n"_s << -1;
        // Ordinary spaces are cut at both ends, but a no-break space does not count as one and
        // stays in front of B. The two line breaks at the end appear here as well.
        QTest::newRow("trim") << u"trim"_s << u"  A  \n\u00A0B"_s << 0 << 0 << u"A\n\u00A0B\n\n"_s << -1;
        // The selected word is the pattern, matched without regard to case and not limited to
        // whole words. "Red" therefore also changes "tired" into "tiRed" and "RED" into "Red".
        QTest::newRow("proper") << u"proper"_s << u"Red car, tired, RED"_s << 0 << 3 << u"Red car, tiRed, Red"_s << -1;
        // With no word selected there is nothing to convert, so text and caret stay as they were.
        QTest::newRow("proper without selection") << u"proper"_s << u"red"_s << 1 << 0 << u"red"_s << 1;
        QTest::newRow("empty text") << u"commas"_s << QString() << 0 << 0 << QString() << 0;
    }

    void textToolsWorkOnTheRawText()
    {
        QFETCH(QString, tool);
        QFETCH(QString, text);
        QFETCH(int, selStart);
        QFETCH(int, selLength);
        QFETCH(QString, expected);
        QFETCH(int, expectedSelEnd);
        ProductList list({text});
        auto w = openViewer(list);
        // Guards the starting point: the description must pass through workbook, query and editor
        // unchanged, or the comparison after the tool would blame the wrong step.
        QCOMPARE(w->Editor->RawText(), text);
        w->Editor->Select(selStart, selLength);
        const QHash<QString, QAction *> actions = {
            {u"dash"_s, w->DashIndentAct}, {u"indent"_s, w->IndentAct}, {u"unindent"_s, w->UnIndentAct},
            {u"dashun"_s, w->DashUnIndentAct}, {u"commas"_s, w->CommasToLinesAct}, {u"bars"_s, w->BarsToLinesAct},
            {u"dashes"_s, w->DashesToLinesAct}, {u"blank"_s, w->RemoveBlankLinesAct}, {u"trim"_s, w->TrimLinesAct},
            {u"proper"_s, w->ProperCaseAct}};
        w->Button(actions.value(tool))->click();
        QCOMPARE(w->Editor->RawText(), expected);
        if (expectedSelEnd >= 0)
            QCOMPARE(w->Editor->SelStart() + w->Editor->SelLength(), expectedSelEnd);
        else
            QVERIFY(!w->Editor->textCursor().hasSelection());
        if (tool == u"proper" && selLength > 0)
            QCOMPARE(w->UserSS, selStart);
        w->OKBtn->click();
        // The tool changed the editor's text, and leaving by OK must still not store it.
        QCOMPARE(list.stored(), text);
    }

    void findAndReplace()
    {
        ui::MessageRecorder rec;
        ProductList list({u"red box, Red lid, red tin"_s});
        auto w = openViewer(list);
        w->Editor->Select(0, 0);
        w->Button(w->ReplaceTextAct)->click();
        QCOMPARE(w->UserSS, 0);
        QCOMPARE(w->UserSL, 0);
        QVERIFY(w->ReplaceDialog1->isVisible());
        QVERIFY(!w->ReplaceDialog1->isModal());
        QCOMPARE(list.query.State(), dsEdit);

        w->ReplaceDialog1->FindTextEd->setText(u"RED"_s);
        // With the caret at 0 the "red" at 0 is passed over and the match is "Red" at 9, since
        // case is ignored by default. The next press finds the one at 18; the third finds nothing,
        // because the search does not wrap round, and reports it.
        w->ReplaceDialog1->FindNextBtn->click(); // the search starts after the selection start
        QCOMPARE(w->Editor->SelStart(), 9);
        QCOMPARE(w->Editor->SelLength(), 3);
        QCOMPARE(w->UserSL, 25);                 // the whole text became the region
        w->ReplaceDialog1->FindNextBtn->click();
        QCOMPARE(w->Editor->SelStart(), 18);
        w->ReplaceDialog1->FindNextBtn->click();
        QCOMPARE(rec.texts(), QStringList{u"Sorry, \"RED\" not found..."_s});
        QCOMPARE(rec.boxes[0].buttons, ui::Buttons(ui::Button::Ok));

        // Replace works in the selection and selects the result.
        w->Editor->Select(0, 7);
        w->ReplaceDialog1->ReplaceTextEd->setText(u"blue"_s);
        w->ReplaceDialog1->ReplaceBtn->click();
        QCOMPARE(w->Editor->RawText(), u"blue box, Red lid, red tin"_s);
        QCOMPARE(w->Editor->textCursor().selectedText(), u"blue box"_s);
        QVERIFY(w->ReplaceDialog1->isVisible());

        w->Editor->Select(0, 0);
        // With case respected, "Red" in the middle stays and the last "red" is replaced. Replace
        // all hides the dialog, whereas the single Replace above left it open.
        w->ReplaceDialog1->MatchCaseChk->setChecked(true);
        w->ReplaceDialog1->FindTextEd->setText(u"red"_s);
        w->ReplaceDialog1->ReplaceAllBtn->click();
        QCOMPARE(w->Editor->RawText(), u"blue box, Red lid, blue tin"_s);
        QVERIFY(!w->ReplaceDialog1->isVisible());
        w->OKBtn->click();
        QCOMPARE(list.stored(), u"red box, Red lid, red tin"_s);
    }

    void rulerFollowsMousePressesAndDrags()
    {
        ProductList list({u"First paragraph\nSecond paragraph"_s});
        auto w = openViewer(list);
        w->Button(w->RulerAct)->click();
        QVERIFY(w->Ruler->isVisible());
        QCOMPARE(w->Ruler->RulerLine->width(), w->Ruler->width() - 2 * w->Ruler->RulerLine->x());
        const int rw = w->Ruler->width();

        // Indents of the second paragraph, in points: first 30, left 15, right 24.
        w->Editor->Select(20, 0);
        w->SetParagraphIndents({30, 15, 24});
        clickEditor(*w, 3);                     // starts the edit
        clickEditor(*w, 20);                    // places the markers
        // Points become pixels by 4/3 and the scale starts at 2, so 30 points put the first-line
        // marker at 42. The left indent is relative to the first line: 30 + 15 = 45 points give
        // 62. The right marker is measured from the other end: 24 + 6 = 30 points are 40 pixels,
        // so it stands at rw - 46.
        QCOMPARE(w->Ruler->FirstInd->x(), 30 * 4 / 3 + 2);
        QCOMPARE(w->Ruler->LeftInd->x(), 45 * 4 / 3 + 2);
        QCOMPARE(w->Ruler->RightInd->x(), (rw - 6) - (24 + 6) * 4 / 3);

        // The keyboard moves the caret but not the markers.
        QTest::keyClick(w->Editor, Qt::Key_Up);
        QCOMPARE(w->Ruler->FirstInd->x(), 42);
        clickEditor(*w, 3);
        // The first paragraph has no indents, so its marker sits at the origin of the scale, 0 * 4
        // / 3 + 2.
        QCOMPARE(w->Ruler->FirstInd->x(), 2);

        // Drag the first-line marker of the first paragraph 20 pixels right.
        QTest::mousePress(w->Ruler->FirstInd, Qt::LeftButton, {}, QPoint(5, 4));
        QVERIFY(w->FDragging);
        QCOMPARE(w->FDragOfs, 5);
        // Built by hand so that it carries the left button as held. The marker moves by the
        // pointer's offset from the point where it was grabbed: 2 + 25 - 5 = 22.
        QMouseEvent move(QEvent::MouseMove, QPointF(25, 4), w->Ruler->FirstInd->mapToGlobal(QPointF(25, 4)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w->Ruler->FirstInd, &move);
        QCOMPARE(w->Ruler->FirstInd->x(), 22);
        QTest::mouseRelease(w->Ruler->FirstInd, Qt::LeftButton, {}, QPoint(5, 4));
        QVERIFY(!w->FDragging);
        TRichTextDBEd::Indents i = w->ParagraphIndents();
        // Releasing turns pixels back into points by 3/4 in whole numbers: (22 + 5 - 6) * 3 / 4 is
        // 63 / 4, cut to 15. The unmoved left marker gives 3 / 4, cut to 0, and less the first
        // indent that is -15, so the left edge stays put while the first line moves.
        QCOMPARE(i.first, (22 + 5 - 6) * 3 / 4);                 // 15
        QCOMPARE(i.left, (2 + 5 - 6) * 3 / 4 - i.first);         // the left marker stayed: -15
        QCOMPARE(w->Ruler->FirstInd->x(), 15 * 4 / 3 + 2);       // placed again from the indents

        QTest::mousePress(w->Ruler->RightInd, Qt::LeftButton, {}, QPoint(5, 4));
        QTest::mouseRelease(w->Ruler->RightInd, Qt::LeftButton, {}, QPoint(5, 4));
        // A press and release without movement must not shift the indent. The marker stands at rw
        // - 14, so the next line computes (14 + 5 - 2) * 3 / 4 - 12, which is 12 - 12 = 0.
        const int rightLeft = (rw - 6) - (0 + 6) * 4 / 3;
        QCOMPARE(w->ParagraphIndents().right, (rw - rightLeft + 5 - 2) * 3 / 4 - 12);

        // Display only: the text is what it was.
        QCOMPARE(w->Editor->RawText(), u"First paragraph\nSecond paragraph"_s);
        w->Ruler->resize(rw - 100, w->Ruler->height());
        QCOMPARE(w->Ruler->RulerLine->width(), rw - 100 - 2 * w->Ruler->RulerLine->x());
    }

    void expandAndRestore()
    {
        ui::MessageRecorder rec;
        rec.fakeMonitors = {{QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1000)}};
        ProductList list({u"x"_s});
        auto w = openViewer(list);
        const int width = w->width(), left = w->x();
        w->Button(w->ExpandWindowAct)->click();
        // Expanding takes the monitor's full height less 40, that is 984, with the top at 5.
        // Restoring sets a frame of 400 centred on the same monitor, top 312. Width and left edge
        // must survive both.
        QCOMPARE(w->frameGeometry().height(), 1024 - 40);
        QCOMPARE(w->frameGeometry().top(), 5);
        w->Button(w->ExpandWindowAct)->click();
        QCOMPARE(w->frameGeometry().height(), 400);
        QCOMPARE(w->frameGeometry().top(), (1024 - 400) / 2);
        QCOMPARE(w->width(), width);
        QCOMPARE(w->x(), left);
    }

    void notepadStartsTheDesktopEditor()
    {
        ui::MessageRecorder rec;
        rec.shellSucceeds = false;
        ProductList list({u"x"_s});
        auto w = openViewer(list);
        w->Button(w->NotepadAction1)->click();
        const QString program = TRichTextDBEd::PlainTextEditorProgram();
#ifdef Q_OS_WIN
        QCOMPARE(program, u"Notepad.exe"_s);
#endif
        // The program name is empty when the platform offers no plain text editor; the button then
        // starts nothing. Otherwise the start is attempted once, and fails here because of
        // shellSucceeds.
        if (program.isEmpty())
            QCOMPARE(rec.opened.size(), 0);
        else {
            QCOMPARE(rec.opened.size(), 1);
            QCOMPARE(rec.opened[0].target, program);
        }
        QVERIFY(rec.boxes.isEmpty()); // a failure is not reported
    }

    void spellingMarksAndSetup()
    {
        ui::MessageRecorder rec;
        ProductList list({u"A stainles steel widgett\nsecond line"_s});
        auto w = openViewer(list);
        // Polled because live checking starts from the event loop after the editor gets the focus,
        // not inside openViewer.
        QTRY_VERIFY(w->AddictAutoLiveSpell1->Started()); // the editor had the focus
        QCOMPARE(markedWords(w->Editor), QStringList({u"stainles"_s, u"widgett"_s}));

        // Auto-correct as the user types.
        w->Editor->moveCursor(QTextCursor::End);
        // The space after the word completes it and sets off the correction, so the text ends in
        // "stainless " with the typed space kept.
        QTest::keyClicks(w->Editor, u" stainles "_s);
        QVERIFY(w->Editor->RawText().endsWith(u"second line stainless "_s));

        bool shown = false;
        // The setup saved here would hide the marks from the tests after this one.
        const auto forget = qScopeGuard([&] { QFile::remove(QDir(m_dictionaries.path()).filePath(u"Spell.cfg"_s)); });
        // Queued before the button is pressed, since the click does not return until the setup
        // dialog has closed. The flag shows that the dialog really appeared.
        whenModal<spell::TSpellConfigDialog>([&](spell::TSpellConfigDialog *d) {
            shown = true;
            d->ShowErrorsChk->setChecked(false);
            d->accept();
        });
        w->Button(w->SpellSetupAct)->click();
        QVERIFY(shown);
        QCOMPARE(markedWords(w->Editor), QStringList());
        // Accepting the dialog writes the setup into the dictionaries folder, which the tests
        // share; that is why the guard above is set up before the dialog opens.
        QVERIFY(QFile::exists(QDir(m_dictionaries.path()).filePath(u"Spell.cfg"_s)));
        w->OKBtn->click();
        QCOMPARE(list.stored(), u"A stainles steel widgett\nsecond line"_s);
    }

    void readOnlyProgramFolderKeepsSpellFilesInTheUserFolder()
    {
        // As start-up leaves it for an installed program: dictionaries beside the program, the
        // user's files in the data folder.
        QTemporaryDir user;
        // The folders are globals, so the guard puts them back even when a check returns early.
        // Locals are destroyed in reverse order: the viewer and the list go first, then the
        // globals are restored, and the temporary folder is deleted last.
        const QString savedApp = AppFolder, savedData = DataFolder;
        const auto restore = qScopeGuard([&] {
            AppFolder = savedApp;
            DataFolder = savedData;
            TRichTextDBEd::SetDictionariesFolder(m_dictionaries.path());
        });
        AppFolder = QCoreApplication::applicationDirPath() + u'/';
        DataFolder = user.path() + u'/';
        // An empty folder drops the override set for the run, so the viewer falls back to
        // Dictionaries under AppFolder.
        TRichTextDBEd::SetDictionariesFolder({});
        const QString programDictionaries = QDir(AppFolder).filePath(u"Dictionaries"_s);
        const QString userDictionaries = QDir(DataFolder).filePath(u"Dictionaries"_s);
        QCOMPARE(TRichTextDBEd::DictionariesFolder(), programDictionaries);

        ui::MessageRecorder rec;
        ProductList list({u"text"_s});
        auto w = openViewer(list);
        QCOMPARE(w->AddictAutoLiveSpell1->Checker().Folder(), programDictionaries);
        QCOMPARE(w->AddictAutoLiveSpell1->Checker().UserFolder(), userDictionaries);
        // The file is there as soon as the viewer has opened, with no setup dialog involved, and
        // it lies in the user's folder rather than beside the program.
        QVERIFY(QFile::exists(QDir(userDictionaries).filePath(u"Spell.cfg"_s)));
        w->CancelBtn->click();
    }

    void workbookFileUnchangedAfterEdits()
    {
        const QString source = QStringLiteral(PL_TEST_DATA_DIR "/basic.xls");
        QTemporaryDir dir;
        // The copy keeps the name basic.xls because the query below addresses the workbook as
        // [basic].
        const QString path = QDir(dir.path()).filePath(u"basic.xls"_s);
        QVERIFY(QFile::copy(source, path));
        auto hash = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        };
        const QByteArray before = hash();

        ui::MessageRecorder rec;
        // Answers the clear question. It comes up on the first press because the typing has
        // already started the edit.
        rec.answers << ui::Result::Yes;
        TADOConnection c;
        c.SetConnectionString(TDM::WorkbookConnectionString(path));
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(u"Select * from [basic].[Prices$] where ProductOrderCode <> ''"_s);
        q.Open();
        TDataSource src;
        src.SetDataSet(&q);
        q.SetRecNo(3);
        const QString stored = q.FieldByName(u"ProductDescription"_s).AsString();
        QVERIFY(!stored.isEmpty());

        whenModal<TRichTextDBEd>([&](TRichTextDBEd *w) {
            QCOMPARE(w->Editor->RawText(), stored);
            QTest::keyClicks(w->Editor, u"more, text"_s);
            w->Button(w->CommasToLinesAct)->click();
            w->Button(w->EditClear)->click();
            w->OKBtn->click();
        });
        QWidget owner;
        // A null pointer for the active flag is allowed: this caller does not track whether a
        // viewer is open.
        ShowDescriptionViewer(&owner, &src, nullptr);
        QCOMPARE(q.RecNo(), 3);
        QCOMPARE(q.FieldByName(u"ProductDescription"_s).AsString(), stored);
        // Closed before the file is hashed, so that anything written on closing would show up in
        // the comparison.
        c.Close();
        QCOMPARE(hash(), before);
    }

    // A picture of the window for a person to look at: PL_SCREENSHOT_DIR=folder.
    void lookOfTheWindow()
    {
        // An unset or empty variable skips the test, so an ordinary run writes no pictures.
        const QString out = qEnvironmentVariable("PL_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("PL_SCREENSHOT_DIR not set");
        ProductList list({u"Cordless drill 18V, 2 batteries - fast charger | carry case\n"
                          u"Includes teh the the drill bits and a spirit levle.\n(optional) wall mount"_s});
        auto w = openViewer(list);
        QTRY_VERIFY(w->AddictAutoLiveSpell1->Started());
        w->Button(w->RulerAct)->click();
        clickEditor(*w, 3);
        // Two clicks, as in the ruler test: the first starts the edit and the second places the
        // markers.
        clickEditor(*w, 3);
        w->Editor->Select(0, 0);
        QTest::qWait(300);
        QVERIFY(w->grab().save(QDir(out).filePath(u"viewer.png"_s)));
        // The menu belongs to a position in the text, so it is created for the start of a
        // misspelled word that the sample text contains for this purpose.
        std::unique_ptr<QMenu> menu(w->AddictAutoLiveSpell1->CreateSpellMenu(int(w->Editor->RawText().indexOf(u"levle"_s)), w.get()));
        QVERIFY(menu);
        menu->popup(w->mapToGlobal(QPoint(200, 150)));
        QTest::qWait(200);
        QVERIFY(menu->grab().save(QDir(out).filePath(u"menu.png"_s)));
        menu->close();
        w->ReplaceDialog1->Execute();
        QTest::qWait(200);
        QVERIFY(w->ReplaceDialog1->grab().save(QDir(out).filePath(u"replace.png"_s)));
        spell::TSpellDialog d(w->AddictAutoLiveSpell1, w->Editor);
        d.Begin(0);
        d.show();
        QTest::qWait(200);
        QVERIFY(d.grab().save(QDir(out).filePath(u"spelling.png"_s)));
        spell::TSpellConfigDialog c(w->AddictAutoLiveSpell1->Checker().Config());
        c.show();
        QTest::qWait(200);
        QVERIFY(c.grab().save(QDir(out).filePath(u"options.png"_s)));
    }

    void opensFromTheProductGrid()
    {
        // The program's own start-up on a workbook beside it.
        const QString base = u"tvw%1"_s.arg(QCoreApplication::applicationPid());
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(base + u".xls"_s);
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/basic.xls"), path));
        // Declared before the program object, so on an early return the program is destroyed first
        // and the workbook is released before it is deleted.
        const auto removeBook = qScopeGuard([&] { QFile::remove(path); });
        const QByteArray before = fileHash(path);

        ui::MessageRecorder rec;
        // Started as from the command line, with the workbook given by its base name and no
        // extension.
        auto program = std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), base});
        TMainform *form = program->Mainform.get();
        TADOQuery *plrn = program->DM->PLRN;
        TProductsGrid *grid = form->ProductsGrid;
        QAbstractItemModel *m = grid->model();
        QVERIFY(m && m->rowCount() > 3);
        const int descCol = int(std::find_if(ProductGridColumns().begin(), ProductGridColumns().end(),
                                             [](const TGridColumn &c) { return c.FieldName == u"ProductDescription"_s; })
                                - ProductGridColumns().begin());
        // The visual index starts at 0 while the viewer's column number counts the row indicator
        // as 0, so the description at visual index 2 is column 3.
        QCOMPARE(grid->horizontalHeader()->visualIndex(descCol) + 1, 3);
        const int field = plrn->FieldIndex(u"ProductDescription"_s);
        // Rows are counted from 0 here and records from 1: row 2 is the record that RecNo() later
        // reports as 3.
        const QString stored = plrn->value(2, field).toString();
        QVERIFY(!stored.isEmpty());

        // Another column opens nothing.
        QCOMPARE(viewersOpenedBy([&] { doubleClickCell(grid, m->index(2, descCol - 1)); }, [](TRichTextDBEd *) {}), 0);

        // The description column opens the row's description; nothing typed or run survives.
        bool activeInside = false;
        rec.answers << ui::Result::Yes;
        const int opened = viewersOpenedBy([&] { doubleClickCell(grid, m->index(2, descCol)); }, [&](TRichTextDBEd *w) {
            activeInside = form->fEditorIsActive;
            QCOMPARE(w->parentWidget(), form);
            // The editor holds line breaks as a single \n, so the stored \r\n pairs are converted
            // before comparing. The stored value itself must still have them after closing.
            QCOMPARE(w->Editor->RawText(), QString(stored).replace(u"\r\n"_s, u"\n"_s));
            QTest::keyClicks(w->Editor, u"typed, more"_s);
            w->Button(w->CommasToLinesAct)->click();
            w->Button(w->EditClear)->click();
            QCOMPARE(w->Editor->RawText(), QString());
            w->OKBtn->click();
        });
        QCOMPARE(opened, 1);
        QVERIFY(activeInside);
        QVERIFY(!form->fEditorIsActive);
        QCOMPARE(plrn->RecNo(), 3);
        QCOMPARE(plrn->State(), dsBrowse);
        QCOMPARE(plrn->value(2, field).toString(), stored);
        QCOMPARE(m->index(2, descCol).data(Qt::ToolTipRole).toString(), stored);
        QVERIFY(form->findChildren<TRichTextDBEd *>().isEmpty()); // destroyed after closing

        // Moved columns: whichever column stands fourth opens the description.
        grid->horizontalHeader()->moveSection(descCol, 0);
        QString shown;
        QCOMPARE(viewersOpenedBy([&] { doubleClickCell(grid, m->index(4, 1)); },
                                 [&](TRichTextDBEd *w) { shown = w->Editor->RawText(); }), 1);
        QCOMPARE(shown, plrn->value(4, field).toString().replace(u"\r\n"_s, u"\n"_s));
        QCOMPARE(viewersOpenedBy([&] { doubleClickCell(grid, m->index(4, descCol)); }, [](TRichTextDBEd *) {}), 0);
        grid->horizontalHeader()->moveSection(0, descCol);

        // A grid without a data source opens nothing.
        grid->SetDataSource(nullptr);
        // The handler is called directly with the column that would otherwise open the viewer, so
        // the missing data source is the sole reason for nothing opening.
        QCOMPARE(viewersOpenedBy([&] { form->ProductsGridDblClick(3); }, [](TRichTextDBEd *) {}), 0);

        // The whole program is shut down before hashing, so the comparison covers whatever closing
        // the workbook does to the file.
        program.reset();
        QCOMPARE(fileHash(path), before);
    }

    void opensOnlyInColumnThree_data()
    {
        // The decision needs both conditions. The rows on either side of 3 and the indicator at 0
        // pin down the column, and the last row shows that the right column is not enough without
        // a data source.
        QTest::addColumn<bool>("hasSource");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("opens");
        QTest::newRow("column 3") << true << 3 << true;
        QTest::newRow("indicator") << true << 0 << false;
        QTest::newRow("column 2") << true << 2 << false;
        QTest::newRow("column 4") << true << 4 << false;
        QTest::newRow("no data source") << false << 3 << false;
    }

    void opensOnlyInColumnThree()
    {
        QFETCH(bool, hasSource);
        QFETCH(int, column);
        QFETCH(bool, opens);
        QCOMPARE(OpensDescriptionViewer(hasSource, column), opens);
    }
};

// Creates the QApplication that the widgets need and runs the class. The moc output is included
// after it because a class with Q_OBJECT defined in a .cpp file has no header for the build to
// process.
QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
