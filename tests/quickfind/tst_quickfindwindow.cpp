// The quick find through the real main window: typed keys, the real 100 ms pause, cell clicks,
// the mode and Clear Filter buttons, the tree click, Show all, marks in the grid and the keyboard.

#include "adodb.h"
#include "excelapplication.h"
#include "messagerecorder.h"
#include "oleautomation.h"
#include "productsearch.h"
#include "tcategorytree.h"
#include "tdm.h"
#include "tmainform.h"
#include "tmatchdelegate.h"
#include "tproductsgrid.h"
#include "tquickfind.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Holds a private copy of a fixture workbook in the directory of the test program for as long as
// the object lives. The program is started with base, the name without directory and extension,
// while path is the full file name used for copying and removing. Whatever a test writes ends up
// in the copy, not in the fixture.
class BesideProgram {
public:
    BesideProgram(const char *fixture, const QString &tag)
    {
        // Process id, running number and tag together keep names apart, both for several windows
        // in one run and for runs side by side. Process 4711 with the tag typing gives
        // tqf4711-1-typing first.
        static int counter = 0;
        base = QStringLiteral("tqf%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(++counter).arg(tag);
        path = QDir(QCoreApplication::applicationDirPath()).filePath(base + QStringLiteral(".xls"));
        // QFile::copy does not overwrite, so a file left under the same name has to go first.
        QFile::remove(path);
        QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(fixture), path);
    }
    ~BesideProgram() { QFile::remove(path); }
    QString base;
    QString path;
};

// A whole running program around one workbook copy, with short ways to the parts the tests touch.
// The raw pointers are borrowed from program and are good only while it lives.
struct Window {
    Window(const char *fixture, const QString &tag)
        : book(fixture, tag),
          program(std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), book.base}))
    {
        form = program->Mainform.get();
        dm = program->DM.get();
        qf = form->QuickFind;
        box = qf->QuickFind1;
        form->resize(1000, 700);
    }
    // Compares the field name exactly, case included. The result is -1 for a field the grid does
    // not show, which gives clickCell an invalid index without a cell to click.
    int column(const QString &field) const
    {
        for (int c = 0; c < form->ProductsGrid->model()->columnCount(); ++c)
            if (form->ProductsGrid->ColumnFieldName(c) == field)
                return c;
        return -1;
    }
    void clickCell(const QString &field, int row = 0)
    {
        QTableView *grid = form->ProductsGrid;
        const QModelIndex index = grid->model()->index(row, column(field));
        // Scrolling has to come before visualRect, which answers in viewport coordinates. A cell
        // scrolled out of view would otherwise give a point outside the viewport.
        grid->scrollTo(index);
        // Item views take their mouse events on the viewport, so the click goes there and not to
        // the grid itself.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
    }
    // Types into the box and waits for the pause to pass and the filter to follow.
    void type(const QString &text, QSignalSpy &changes)
    {
        // Counting from here lets a test use one spy for several calls, since only a change told
        // after this point ends the wait.
        const int before = changes.count();
        box->setFocus();
        // The keys add to what the box already holds: with "rus" in it, typing "-" gives "rus-".
        QTest::keyClicks(box, text);
        QTRY_VERIFY_WITH_TIMEOUT(changes.count() > before, 5000);
    }
    // The order of these members matters. The copy must exist before program opens it, and the
    // recorder must be there to catch boxes shown during start-up. Destruction runs backwards, so
    // the program is gone before its recorder and before the file is removed.
    BesideProgram book;
    ui::MessageRecorder rec;
    std::unique_ptr<TProgram> program;
    TMainform *form;
    TDM *dm;
    TQuickFind *qf;
    TVolgaFindEdit *box;
};

// Builds the text expected in the row count label. Only 1 takes the singular, so 0 gives "0
// Records".
QString recordsText(int n) { return n == 1 ? QStringLiteral("1 Record") : QString::number(n) + QStringLiteral(" Records"); }

} // namespace

// Each test builds its own Window, so no filter, text or nominated field carries over from one
// test to the next.
class TestQuickFindWindow : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this before each test and before each data row. Registry and default locale
    // belong to the whole process, so they are set afresh here.
    void init()
    {
        automation::resetRegistry();
        QLocale::setDefault(QLocale::c());
    }

    void typingFiltersOnceAfterThePause()
    {
        Window w("nasty.xls", QStringLiteral("typing"));
        QVERIFY2(w.rec.boxes.isEmpty(), qPrintable(w.rec.texts().join(QLatin1String(" | "))));
        // The unfiltered count, kept for the check after the box has been emptied.
        const int all = w.dm->PLRN->RecordCount();
        QSignalSpy changes(w.qf, &TQuickFind::FilterChanged);

        w.box->setFocus();
        QTest::keyClicks(w.box, QStringLiteral("|ru||s"));
        // A bar at the start and a second bar in a row are dropped while typing, so "|ru||s"
        // becomes "ru|s". The caret position 4 is the end of that text.
        QCOMPARE(w.box->text(), QStringLiteral("ru|s"));
        QCOMPARE(w.box->cursorPosition(), 4);
        QCOMPARE(w.box->SearchText(), QStringLiteral("ru|s"));
        // The keys have only started the timer at this point. The list is not filtered until it
        // runs out.
        QVERIFY(w.box->Timer().isActive());
        QCOMPARE(changes.count(), 0);
        QTRY_COMPARE(changes.count(), 1);
        // The wait above ends at the first signal. These 250 ms, more than two pauses, give a
        // surplus second one time to arrive.
        QTest::qWait(250);
        QCOMPARE(changes.count(), 1); // once for the whole burst of keys
        // Each piece between bars becomes a condition of its own, and a row must meet all of them,
        // in whatever order the pieces stand in the code.
        QCOMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductOrderCode like '%ru%') AND (ProductOrderCode like '%s%')"));
        QVERIFY(w.dm->PLRN->Filtered());
        QCOMPARE(w.dm->PLRN->RecordCount(), 2);
        QCOMPARE(w.form->RowCountLbl->text(), recordsText(2));

        // Typing in the middle still leaves the caret at the end.
        w.box->setCursorPosition(1);
        // With the caret after the "r" of "ru|s" the new bar splits the first piece, giving
        // "r|u|s" with five characters.
        QTest::keyClick(w.box, Qt::Key_Bar);
        QCOMPARE(w.box->text(), QStringLiteral("r|u|s"));
        QCOMPARE(w.box->cursorPosition(), 5);

        // Emptying the box by hand removes the filter and refreshes the count.
        w.box->selectAll();
        QTest::keyClick(w.box, Qt::Key_Delete);
        // The filter may go only after the pause, hence a wait and not a plain check.
        QTRY_VERIFY(!w.dm->PLRN->Filtered());
        QCOMPARE(w.dm->PLRN->RecordCount(), all);
        QTRY_COMPARE(w.form->RowCountLbl->text(), recordsText(all));
    }

    void oneProductShowsItsFullValueInTheBox()
    {
        Window w("nasty.xls", QStringLiteral("single"));
        QSignalSpy changes(w.qf, &TQuickFind::FilterChanged);
        w.type(QStringLiteral("brien-2"), changes);
        QCOMPARE(w.dm->PLRN->RecordCount(), 1);
        // The full value of the only hit is kept apart from the typed text. SearchText and text go
        // on holding what the user typed, so the next search is not built from the found value.
        QCOMPARE(w.box->FoundValue(), QStringLiteral("O'BRIEN-22"));
        QCOMPARE(w.box->text(), QStringLiteral("brien-2"));
        QCOMPARE(w.form->RowCountLbl->text(), recordsText(1));
        // The next key puts the typed text back.
        QTest::keyClick(w.box, Qt::Key_2);
        // No wait here: the found value goes with the key itself, before the pause is over and the
        // list is filtered again.
        QCOMPARE(w.box->FoundValue(), QString());
    }

    // The real list's apostrophe, percent and underscore, typed.
    void awkwardKeysOnTheRealList_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("rows");
        // The apostrophe also ends a literal in the filter, so it must be doubled there for this
        // row to find anything.
        QTest::newRow("apostrophe") << "O'BRIEN" << 2;  // the vendor row and O'BRIEN-22
        QTest::newRow("percent is literal without a bar") << "100%" << 1;
        QTest::newRow("underscore is literal without a bar") << "T_1" << 1;
        QTest::newRow("underscore literal, no such code") << "SLD_1" << 0;
        // A further piece can only narrow the result, as the pieces are joined by AND. Going from
        // no rows for "SLD_1" to six here therefore comes from the underscore standing for any one
        // character.
        QTest::newRow("underscore is a wildcard with a bar") << "SLD_1|0" << 6;
    }
    void awkwardKeysOnTheRealList()
    {
        QFETCH(QString, typed);
        QFETCH(int, rows);
        Window w("nasty.xls", QStringLiteral("awkward"));
        QSignalSpy changes(w.qf, &TQuickFind::FilterChanged);
        w.type(typed, changes);
        QCOMPARE(w.dm->PLRN->RecordCount(), rows);
        QVERIFY(w.rec.boxes.isEmpty());
    }

    void cellClickNominatesOnlyWhileTheBoxIsEmpty()
    {
        Window w("basic.xls", QStringLiteral("nominate"));
        QSignalSpy changes(w.qf, &TQuickFind::FilterChanged);
        w.form->show();
        w.clickCell(QStringLiteral("ProductCost"));
        // The click on a cell hands its field to the box. Label and tool tip follow the field, and
        // a number field gets the hint about comparison signs.
        QCOMPARE(w.box->DataField(), QStringLiteral("ProductCost"));
        QCOMPARE(w.qf->QuickFindLabel1->text(), QStringLiteral("Cost QF"));
        QCOMPARE(w.box->toolTip(), QStringLiteral("Numbers and chars -, ., <, >, =, >=, <=, <> only."));

        w.type(QStringLiteral(">=500"), changes);
        // For a number field the typed sign becomes a comparison with a bare number, not a like
        // pattern.
        QCOMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductCost >= 500)"));
        const int expensive = w.dm->PLRN->RecordCount();
        QVERIFY(expensive >= 1 && expensive < 10);
        // A value that is no number changes nothing, not even the count label.
        w.form->RowCountLbl->setText(QStringLiteral("untouched"));
        QTest::keyClicks(w.box, QStringLiteral("x"));
        // The box now holds ">=500x". Three pauses pass, so a change caused by the extra key would
        // have shown itself in the list or in the label.
        QTest::qWait(300);
        QCOMPARE(w.dm->PLRN->RecordCount(), expensive);
        QCOMPARE(w.form->RowCountLbl->text(), QStringLiteral("untouched"));

        // With text in the box a click nominates nothing.
        w.clickCell(QStringLiteral("ProductDescription"));
        QCOMPARE(w.box->DataField(), QStringLiteral("ProductCost"));
        QCOMPARE(w.qf->QuickFindLabel1->text(), QStringLiteral("Cost QF"));

        // Clear Filter, then the same click nominates.
        QTest::mouseClick(w.qf->ClearFltrs, Qt::LeftButton);
        // The button works at once, without the pause, so nothing here has to wait.
        QCOMPARE(w.box->text(), QString());
        QVERIFY(!w.dm->PLRN->Filtered());
        QCOMPARE(w.form->RowCountLbl->text(), recordsText(61));
        w.clickCell(QStringLiteral("ProductDescription"));
        QCOMPARE(w.box->DataField(), QStringLiteral("ProductDescription"));
        QCOMPARE(w.qf->QuickFindLabel1->text(), QStringLiteral("Description (254 chars max in SS) QF"));
        QCOMPARE(w.box->toolTip(), QStringLiteral("Any char/number and word separator bar(I)\rThe bar (I) acts like an AND."));
        QVERIFY(w.rec.boxes.isEmpty());
    }

    void modeButtonAppliesFromTheNextChange()
    {
        Window w("nasty.xls", QStringLiteral("mode"));
        QSignalSpy changes(w.qf, &TQuickFind::FilterChanged);
        QToolButton *btn = w.qf->LeftToRightBtn;
        // At the start the text is a bare "~". After switching there and back it has a blank in
        // front, as checked at the end of this test.
        QCOMPARE(btn->text(), QStringLiteral("~"));
        w.type(QStringLiteral("rus"), changes);
        QCOMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductOrderCode like '%rus%')"));

        QTest::mouseClick(btn, Qt::LeftButton);
        QCOMPARE(btn->text(), QStringLiteral("->"));
        QCOMPARE(btn->toolTip(), QStringLiteral("Quickfind is set to From The Left find"));
        QCOMPARE(w.box->FindMode(), vfmFirstPos);
        // Longer than the pause, to show that the mode button alone does not start a new filter.
        QTest::qWait(250);
        QCOMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductOrderCode like '%rus%')"));

        w.type(QStringLiteral("-"), changes);
        // The new mode has dropped the leading percent sign, so the code must now begin with
        // "rus-".
        QCOMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductOrderCode like 'rus-%')"));
        QCOMPARE(w.dm->PLRN->RecordCount(), 2);

        QTest::mouseClick(btn, Qt::LeftButton);
        QCOMPARE(btn->text(), QStringLiteral(" ~"));
        QCOMPARE(btn->toolTip(), QStringLiteral("Quickfind is set to Find in Any Position"));
        QCOMPARE(w.box->FindMode(), vfmAnyPos);
    }

    void filterStaysAcrossShowAllAndEndsWithATreeClick()
    {
        Window w("nasty.xls", QStringLiteral("showall"));
        QSignalSpy changes(w.qf, &TQuickFind::FilterChanged);
        w.type(QStringLiteral("100%"), changes);
        QCOMPARE(w.dm->PLRN->RecordCount(), 1);
        QTest::mouseClick(w.form->ShowAllBtn, Qt::LeftButton);
        // Show all goes back to the whole list but leaves the quick find in force, so the one
        // matching row stays.
        QCOMPARE(w.dm->PLRN->RecordCount(), 1);
        QCOMPARE(w.form->RowCountLbl->text(), recordsText(1));
        QVERIFY(w.dm->PLRN->Filtered());

        QTreeWidget *tree = w.form->ProductTreeView1;
        QTreeWidgetItem *root = tree->topLevelItem(0);
        const int told = changes.count();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
        QCOMPARE(w.box->text(), QString());
        QCOMPARE(w.box->SearchText(), QString());
        // A timer still running would filter again after the click has cleared everything.
        QVERIFY(!w.box->Timer().isActive());
        QVERIFY(!w.dm->PLRN->Filtered());
        QVERIFY(w.dm->PLRN->RecordCount() > 100);
        QCOMPARE(changes.count(), told + 1); // the marks go with the filter
        // With nothing to clear a click tells no change (the grid is not repainted for it).
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
        QCOMPARE(changes.count(), told + 1);
    }

    void fieldAndTextFromOutsideAlwaysRecompute()
    {
        Window w("nasty.xls", QStringLiteral("outside"));
        QSignalSpy changes(w.qf, &TQuickFind::FilterChanged);
        w.type(QStringLiteral("brien"), changes);
        QCOMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductOrderCode like '%brien%')"));
        w.qf->SetDataField(QStringLiteral("ProductShortCode"));
        w.box->SetText(QStringLiteral("brien"));
        // The text is the same "brien" as before and only the field differs. Setting it must still
        // filter again, or the old condition on ProductOrderCode would stay.
        QTRY_COMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductShortCode like '%brien%')"));
        QCOMPARE(w.dm->PLRN->RecordCount(), 1);
        // A field the list does not have is refused and the nominated field stays.
        QVERIFY_THROWS_EXCEPTION(KindError, w.qf->SetDataField(QStringLiteral("NoSuchField")));
        QCOMPARE(w.box->DataField(), QStringLiteral("ProductShortCode"));
    }

    void keyboardNamesAndMarks()
    {
        Window w("nasty.xls", QStringLiteral("keys"));
        QSignalSpy changes(w.qf, &TQuickFind::FilterChanged);
        w.form->show();
        w.form->activateWindow();
        // A widget reports focus only in the active window, so the focus check further down
        // depends on this wait.
        QVERIFY(QTest::qWaitForWindowActive(w.form));
        QCOMPARE(w.box->accessibleName(), QStringLiteral("Quick find"));
        QCOMPARE(w.qf->ClearFltrs->accessibleName(), QStringLiteral("Clear filter"));
        QVERIFY(!w.qf->LeftToRightBtn->text().isEmpty());

        // Ctrl+F from the tree puts the focus in the box; Escape there clears like the button.
        w.form->ProductTreeView1->setFocus();
        QTest::keyClick(w.form->ProductTreeView1, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w.box->hasFocus());
        // The box is still empty, so this click nominates the description. It has to come before
        // the typing.
        w.clickCell(QStringLiteral("ProductDescription"));
        w.type(QStringLiteral("epoxy|tin"), changes);
        const int kept = w.dm->PLRN->RecordCount();
        QVERIFY(kept >= 1);

        // The matching parts of the nominated column are marked where they show.
        auto *marks = qobject_cast<TMatchDelegate *>(w.form->ProductsGrid->itemDelegate());
        // The cast gives null for a delegate of another type, and the test then stops before using
        // it.
        QVERIFY(marks);
        QCOMPARE(marks->Keys(), (QStringList{"epoxy", "tin"}));
        QCOMPARE(marks->Column(), w.column(QStringLiteral("ProductDescription")));
        // The highlight of a selected cell could cover the mark colour looked for below.
        w.form->ProductsGrid->clearSelection();
        const QImage shot = w.form->ProductsGrid->viewport()->grab().toImage();
        bool marked = false;
        // One pixel in exactly the mark colour is enough, and both loops end there.
        for (int y = 0; y < shot.height() && !marked; ++y)
            for (int x = 0; x < shot.width() && !marked; ++x)
                marked = shot.pixelColor(x, y) == QColor(255, 230, 120);
        QVERIFY(marked);
        // PL_SHOT_DIR=/some/dir keeps a picture of the window for a look by eye.
        if (qEnvironmentVariableIsSet("PL_SHOT_DIR"))
            w.form->grab().save(qEnvironmentVariable("PL_SHOT_DIR") + QStringLiteral("/quickfind.png"));
        // Ranges are pairs of start and length, in the order of the text and without regard to
        // case: "Steel" at 0, "hinge" at 6, "steel" at 13.
        QCOMPARE(TMatchDelegate::MatchRanges(QStringLiteral("Steel hinge, steel"), {"hinge", "steel"}, false),
                 (QList<QPair<int, int>>{{0, 5}, {6, 5}, {13, 5}}));
        // "abc" lies at 0 and 3 and "bca" at 1. Hits that overlap or touch are joined, so a single
        // range of six characters comes out.
        QCOMPARE(TMatchDelegate::MatchRanges(QStringLiteral("abcabc"), {"abc", "bca"}, false),
                 (QList<QPair<int, int>>{{0, 6}}));

        w.box->setFocus();
        QTest::keyClick(w.box, Qt::Key_Escape);
        QCOMPARE(w.box->text(), QString());
        QVERIFY(!w.dm->PLRN->Filtered());
        // The delegate loses its keys together with the filter, so no mark outlives the search it
        // belongs to.
        QVERIFY(marks->Keys().isEmpty());
        QCOMPARE(w.form->RowCountLbl->text(), recordsText(w.dm->PLRN->RecordCount()));
    }
};

// Runs the tests of this class and returns QTest's result, which is 0 when none failed. The caller
// must have created the QApplication, since the tests build widgets.
int runQuickFindWindowTests(int argc, char **argv)
{
    TestQuickFindWindow t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_quickfindwindow.moc"
