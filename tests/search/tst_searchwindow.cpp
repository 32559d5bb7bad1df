// The cross-sheet search through the real main window: the parameter check, the run over the
// sibling sheets, the history, the jump to the hits, a failing sheet, a second start while
// one runs, and the keyboard.

#include "adodb.h"
#include "busycursor.h"
#include "excelapplication.h"
#include "messagerecorder.h"
#include "oleautomation.h"
#include "productsearch.h"
#include "programtexts.h"
#include "tdm.h"
#include "thypergrid.h"
#include "tmainform.h"
#include "tpricesearch.h"
#include "tpricesearchrule.h"
#include "tquickfind.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Keeps a copy of a fixture workbook next to the test program and removes it at the end of its
// life. The base name goes to the program as its argument. The first line of the list's query
// shows it again as the database name.
class BesideProgram {
public:
    BesideProgram(const char *fixture, const QString &tag)
    {
        // The counter keeps two windows within one test apart, as in the test that compares a
        // disturbed search with an undisturbed one.
        static int counter = 0;
        base = QStringLiteral("tse%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(++counter).arg(tag);
        path = QDir(QCoreApplication::applicationDirPath()).filePath(base + QStringLiteral(".xls"));
        // QFile::copy fails when the target exists, so a leftover must be removed before copying.
        QFile::remove(path);
        QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(fixture), path);
    }
    ~BesideProgram() { QFile::remove(path); }
    QString base;
    QString path;
};

// Records boxes and runs a hook whenever the program lets pending messages run.
class PumpRecorder : public ui::MessageRecorder {
public:
    // The hook runs first, then the normal handling. As the search calls this between its steps, a
    // test can look at the window or act on it in the middle of a run.
    void processMessages() override
    {
        // Calling an empty std::function throws, and most tests set no hook.
        if (onPump)
            onPump();
        MessageRecorder::processMessages();
    }
    std::function<void()> onPump;
};

// Starts the program on its own workbook copy and offers the search panel as s. The pointers
// belong to program and must not be used after it.
struct Window {
    Window(const char *fixture, const QString &tag)
        : book(fixture, tag),
          program(std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), book.base}))
    {
        form = program->Mainform.get();
        dm = program->DM.get();
        s = form->PriceSearch;
    }
    // Fills in field and key the way a user would and presses the search button. The search is
    // finished when the click returns, so grid, heading and history can be checked straight away.
    // The quick find filter set by the jump follows only after its pause and needs a wait.
    void search(const QString &field, const QString &key)
    {
        s->FieldListCmb->setEditText(field);
        s->SearchForTb->setEditText(key);
        QTest::mouseClick(s->PricelistBtn, Qt::LeftButton);
    }
    // Gives each row as name, equals sign and hit count, read from columns 1 and 2. A grid without
    // hits still has one empty row, which comes out as "=".
    QStringList gridRows() const
    {
        QStringList rows;
        for (int r = 0; r < s->ResultGrid->RowCount(); ++r)
            rows << s->ResultGrid->Cells(1, r) + QLatin1Char('=') + s->ResultGrid->Cells(2, r);
        return rows;
    }
    // Members are built in this order: first the file, then the recorder, then the program that
    // needs both. They are destroyed the other way round, so the program ends while its recorder
    // and file still exist.
    BesideProgram book;
    PumpRecorder rec;
    std::unique_ptr<TProgram> program;
    TMainform *form;
    TDM *dm;
    TPriceSearch *s;
};

} // namespace

// Every test that needs the program starts one of its own, so history, hits and filter begin fresh
// each time.
class TestSearchWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, and resets the state shared by the whole process.
    void init()
    {
        automation::resetRegistry();
        QLocale::setDefault(QLocale::c());
    }

    void startState()
    {
        Window w("nasty.xls", QStringLiteral("start"));
        QCOMPARE(w.s->FieldListCmb->currentText(), QStringLiteral("Choose a field ..."));
        QCOMPARE(w.s->CurrentTableLbl->text(), QStringLiteral("Search for ..."));
        QCOMPARE(w.s->Label3->text(), QStringLiteral("Hits ...    "));
        // The grid does not shrink below one row. Before the first search that row is empty.
        QCOMPARE(w.s->ResultGrid->RowCount(), 1);
        QCOMPARE(w.s->FieldListCmb->accessibleName(), QStringLiteral("Search field"));
        QCOMPARE(w.s->SearchForTb->accessibleName(), QStringLiteral("Search key"));
        QCOMPARE(w.s->PricelistBtn->accessibleName(), QStringLiteral("Search"));
        QCOMPARE(w.s->ResultGrid->accessibleName(), QStringLiteral("Search hits"));
    }

    void unsetParametersWarn_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::newRow("no field chosen") << "Choose a field ..." << "hinge";
        QTest::newRow("empty field") << "" << "hinge";
        QTest::newRow("not a column") << "ProductPrice" << "hinge";
        // The field is compared as it stands, blanks included, while the key is trimmed. One
        // leading blank is enough to make the field unknown.
        QTest::newRow("blank around the field") << " ProductOrderCode" << "hinge";
        QTest::newRow("empty key") << "ProductOrderCode" << "";
        // Nothing is left of this key after trimming, so it counts as empty.
        QTest::newRow("key of blanks") << "ProductOrderCode" << " \t ";
    }
    void unsetParametersWarn()
    {
        QFETCH(QString, field);
        QFETCH(QString, key);
        Window w("nasty.xls", QStringLiteral("warn"));
        // A marker in the grid. It survives only if the parameters are checked before the old hits
        // are cleared.
        w.s->ResultGrid->SetCells(1, 0, QStringLiteral("kept"));
        w.search(field, key);
        QCOMPARE(w.rec.boxes.size(), 1);
        const ui::MessageBox &box = w.rec.boxes.first();
        QCOMPARE(box.kind, ui::BoxKind::ApplicationBox);
        QCOMPARE(box.title, QStringLiteral("Warning"));
        QCOMPARE(box.text, QStringLiteral("Please set the search parameters!"));
        QCOMPARE(box.icon, ui::Icon::None);
        QCOMPARE(box.buttons, ui::Buttons(ui::Button::Ok));
        QCOMPARE(w.s->ResultGrid->Cells(1, 0), QStringLiteral("kept"));
        QVERIFY(w.s->History().isEmpty());
    }

    void searchListsSiblingsAndShowsTheHits()
    {
        Window w("nasty.xls", QStringLiteral("hits"));
        QStringList labels;
        // Notes the heading each time messages are let through. Several calls can come under one
        // heading, so a text is added only when it differs from the last one.
        w.rec.onPump = [&] {
            if (labels.isEmpty() || labels.last() != w.s->CurrentTableLbl->text())
                labels << w.s->CurrentTableLbl->text();
        };
        TQuickFind *qf = w.form->QuickFind;
        QSignalSpy changes(qf, &TQuickFind::FilterChanged);
        // Field compared without regard to case; the key is trimmed.
        w.search(QStringLiteral("productshortcode"), QStringLiteral("  o'brien  "));
        QVERIFY2(w.rec.boxes.isEmpty(), qPrintable(w.rec.texts().join(QLatin1String(" | "))));
        // Only the first three headings are compared, which is enough to fix the order of the
        // sheets.
        QCOMPARE(labels.mid(0, 3), (QStringList{"Searching Prices$ ...", "Searching Prices2$ ...", "Searching Old Prices$ ..."}));
        QCOMPARE(w.s->CurrentTableLbl->text(), QStringLiteral("Search for ..."));
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        // Only the tables with hits, as the rule counts them.
        QStringList expected;
        // The expected rows come from running the search rule directly on the same connection. The
        // test thus checks that the window passes on what the rule finds, not the counting itself.
        // Tables with no hits are left out, and the dollar sign is taken off the name.
        TADOQuery q;
        q.SetConnection(w.dm->PLRNDB);
        SearchPriceSheetsWith(q, w.dm->SQLDatabaseName, SearchTables(w.dm->PLRNDB->GetTableNames(), PriceSheetName),
                              QStringLiteral("productshortcode"), QStringLiteral("o'brien"), {},
                              [&](const QString &t, int n) { if (n) expected << QString(t).remove(QLatin1Char('$')) + '=' + QString::number(n); });
        QVERIFY(!expected.isEmpty());
        QCOMPARE(w.gridRows(), expected);
        // The history takes the trimmed key, whereas the box keeps the blanks the user typed.
        QCOMPARE(w.s->History(), QStringList{"o'brien"});
        QCOMPARE(w.s->SearchForTb->currentText(), QStringLiteral("  o'brien  "));

        // The jump: root selected, the whole list, the quick find on the field with the key.
        QCOMPARE(w.form->ProductTreeView1->currentItem(), w.form->ProductTreeView1->topLevelItem(0));
        QVERIFY(w.form->Splitter1Visible());
        // The field arrives in the case in which it was typed. The label and the filter below use
        // the same spelling.
        QCOMPARE(qf->QuickFind1->DataField(), QStringLiteral("productshortcode"));
        QCOMPARE(qf->QuickFindLabel1->text(), QStringLiteral("productshortcode QF"));
        QCOMPARE(qf->QuickFind1->text(), QStringLiteral("o'brien"));
        QCOMPARE(w.dm->PLRN->SQL().Lines().first(), "Select* from [" + w.book.base + "].[Prices$]");
        // The jump sets the text at once, but the filter comes after the quick find's pause. Field
        // and key together lead to one change.
        QTRY_COMPARE(changes.count(), 1);
        // The apostrophe of the key is doubled inside the literal, so it does not end it.
        QCOMPARE(w.dm->PLRN->Filter(), QStringLiteral("(productshortcode like '%o''brien%')"));
        QCOMPARE(w.dm->PLRN->RecordCount(), 1);
        QCOMPARE(w.form->RowCountLbl->text(), QStringLiteral("1 Record"));
        // PL_SHOT_DIR=/some/dir keeps a picture of the window for a look by eye.
        if (qEnvironmentVariableIsSet("PL_SHOT_DIR"))
            w.form->grab().save(qEnvironmentVariable("PL_SHOT_DIR") + QStringLiteral("/search.png"));

        // Changing field and key, then Enter on a hit: the new filter, no new search.
        const QStringList rows = w.gridRows();
        // Rows of the last search are kept above, so that a new search started by mistake would
        // show up as other rows or as a longer history.
        w.s->FieldListCmb->setEditText(QStringLiteral("ProductOrderCode"));
        w.s->SearchForTb->setEditText(QStringLiteral("rus"));
        w.s->ResultGrid->setFocus();
        w.s->ResultGrid->setCurrentCell(0, 1);
        QTest::keyClick(w.s->ResultGrid, Qt::Key_Return);
        QCOMPARE(qf->QuickFind1->text(), QStringLiteral("rus"));
        QTRY_COMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductOrderCode like '%rus%')"));
        QCOMPARE(w.dm->PLRN->RecordCount(), 2);
        QCOMPARE(w.gridRows(), rows);
        QCOMPARE(w.s->History(), QStringList{"o'brien"});

        // A double click below the hits, where no row is, shows them as well.
        w.s->SearchForTb->setEditText(QStringLiteral("hook"));
        QWidget *empty = w.s->ResultGrid->viewport();
        // A point three pixels above the lower edge. The next check makes sure that it really lies
        // below the last row.
        const QPoint below(empty->width() / 2, empty->height() - 3);
        QVERIFY(!w.s->ResultGrid->indexAt(below).isValid());
        QTest::mouseDClick(empty, Qt::LeftButton, {}, below);
        QCOMPARE(qf->QuickFind1->text(), QStringLiteral("hook"));
        QTRY_COMPARE(w.dm->PLRN->Filter(), QStringLiteral("(ProductOrderCode like '%hook%')"));
        QCOMPARE(w.gridRows(), rows);
    }

    void keysWithBarsAndNothingFound()
    {
        Window w("nasty.xls", QStringLiteral("bars"));
        // Enter in the key box searches; an empty middle piece only asks for a value.
        w.s->FieldListCmb->setEditText(QStringLiteral("ProductDescription"));
        w.s->SearchForTb->setEditText(QStringLiteral("epoxy||tin"));
        // The key goes to the line edit inside the combo box, which is where a user's typing
        // arrives.
        QTest::keyClick(w.s->SearchForTb->lineEdit(), Qt::Key_Return);
        const QStringList withEmpty = w.gridRows();
        // Makes sure of a first row with a count. Otherwise two empty results would pass as equal
        // in the comparison below.
        QVERIFY(!withEmpty.isEmpty() && !withEmpty.first().endsWith(QLatin1Char('=')));
        w.search(QStringLiteral("ProductDescription"), QStringLiteral("epoxy|tin"));
        QCOMPARE(w.gridRows(), withEmpty);
        // The newest key comes first. Both stay because they differ as text, even though they find
        // the same rows.
        QCOMPARE(w.s->History(), (QStringList{"epoxy|tin", "epoxy||tin"}));

        // Nothing found: one empty row, the heading says so, no history, the list as it was.
        QTRY_VERIFY(!w.dm->PLRN->Filter().isEmpty());
        const QString filter = w.dm->PLRN->Filter();
        const int count = w.dm->PLRN->RecordCount();
        w.search(QStringLiteral("ProductDescription"), QStringLiteral("no such thing at all"));
        // The single empty row: no name, no count, only the equals sign added by gridRows.
        QCOMPARE(w.gridRows(), QStringList{"="});
        QCOMPARE(w.s->CurrentTableLbl->text(), QStringLiteral("- NOT FOUND -"));
        QCOMPARE(w.s->History().size(), 2);
        // Longer than the pause of the quick find. A jump after the failed search would have
        // changed the filter by then.
        QTest::qWait(200);
        QCOMPARE(w.dm->PLRN->Filter(), filter);
        QCOMPARE(w.dm->PLRN->RecordCount(), count);
        // A key that would end a literal is only text.
        w.search(QStringLiteral("ProductOrderCode"), QStringLiteral("x') OR ('1'='1"));
        // As plain text this key matches no code. Had its apostrophe ended the literal, the added
        // condition would be true for every row and there would be hits.
        QCOMPARE(w.s->CurrentTableLbl->text(), QStringLiteral("- NOT FOUND -"));
        QVERIFY(w.rec.boxes.isEmpty());
        // A tree click sets the heading back.
        QTreeWidget *tree = w.form->ProductTreeView1;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(0)).center());
        QCOMPARE(w.s->CurrentTableLbl->text(), QStringLiteral("Search for ..."));
    }

    void enterReleasedOnTheFocusedTreeKeepsTheHits()
    {
        // A window system sends the release to whatever has the focus by then: the tree,
        // which the jump focused. A release without its press must not click the tree.
        Window w("nasty.xls", QStringLiteral("enter"));
        w.form->activateWindow();
        w.s->FieldListCmb->setEditText(QStringLiteral("ProductShortCode"));
        w.s->SearchForTb->setEditText(QStringLiteral("o'brien"));
        w.s->SearchForTb->lineEdit()->setFocus();
        // Press and release are sent apart because the focus moves between them. A keyClick would
        // send both to the line edit and miss the case.
        QTest::sendKeyEvent(QTest::Press, w.s->SearchForTb->lineEdit(), Qt::Key_Return, '\r', {});
        QWidget *focused = QApplication::focusWidget();
        // The whole search and the jump run inside the press, so the tree already has the focus
        // when the press returns.
        QCOMPARE(focused, w.form->ProductTreeView1);
        QTest::sendKeyEvent(QTest::Release, focused, Qt::Key_Return, '\r', {});
        TQuickFind *qf = w.form->QuickFind;
        QCOMPARE(qf->QuickFind1->text(), QStringLiteral("o'brien"));
        // Had the release acted as a click on the tree, the quick find would have been cleared and
        // the full list would be showing.
        QTRY_COMPARE(w.dm->PLRN->RecordCount(), 1);
        QCOMPARE(w.form->RowCountLbl->text(), QStringLiteral("1 Record"));
        // A key pressed and released on the tree still acts.
        QTest::keyClick(w.form->ProductTreeView1, Qt::Key_Down);
        // The key moves the tree to another node, which clears the quick find just as a click
        // does.
        QVERIFY(qf->QuickFind1->text().isEmpty());
    }

    void historyKeepsEightDistinctKeysThatFound()
    {
        Window w("nasty.xls", QStringLiteral("history"));
        // Nine keys for eight places: the oldest, "ADH", drops out, and the rest stand with the
        // newest first.
        const QStringList keys{"ADH", "HNG", "LCK", "FST", "SLD", "BRK", "CST", "TLS", "SEL"};
        for (const QString &k : keys)
            w.search(QStringLiteral("ProductOrderCode"), k);
        QCOMPARE(w.s->History(), (QStringList{"SEL", "TLS", "CST", "BRK", "SLD", "FST", "LCK", "HNG"}));
        w.search(QStringLiteral("ProductOrderCode"), QStringLiteral("sld"));   // another case: nothing added
        w.search(QStringLiteral("ProductOrderCode"), QStringLiteral("QQQQ-NONE")); // found nothing
        // The list is the same as before, order included. Repeating "SLD" in another case does not
        // move it to the front either.
        QCOMPARE(w.s->History(), (QStringList{"SEL", "TLS", "CST", "BRK", "SLD", "FST", "LCK", "HNG"}));
        QCOMPARE(w.s->SearchForTb->maxVisibleItems(), 8);
        QVERIFY(w.rec.boxes.isEmpty());
    }

    void failingSheetEndsTheSearch()
    {
        // Price sheet "S"; "Stock" contains it and has no ProductShortCode.
        Window w("search-broken.xls", QStringLiteral("broken"));
        // Remembered to show later that a failed search leaves the list alone.
        const QString filter = w.dm->PLRN->Filter();
        w.search(QStringLiteral("ProductShortCode"), QStringLiteral("1"));
        QCOMPARE(w.rec.boxes.size(), 1);
        QCOMPARE(w.rec.boxes.first().kind, ui::BoxKind::ErrorReport);
        QVERIFY(w.rec.boxes.first().text.contains(QStringLiteral("ProductShortCode")));
        QCOMPARE(w.s->ResultGrid->RowCount(), 1);
        // The row of the sheet searched before the failure stays in the grid.
        QCOMPARE(w.s->ResultGrid->Cells(1, 0), QStringLiteral("S"));
        QCOMPARE(w.s->CurrentTableLbl->text(), QStringLiteral("Search for ..."));
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        // There was a hit in "S", yet a search that ends in an error adds no key to the history
        // and makes no jump to the list.
        QVERIFY(w.s->History().isEmpty());
        QCOMPARE(w.form->QuickFind->QuickFind1->text(), QString());
        QCOMPARE(w.dm->PLRN->Filter(), filter);
        // A start is ignored while Searching is true, so the flag must also be reset after an
        // error or no further search could begin.
        QVERIFY(!w.s->Searching());
    }

    // A second start while the first lets messages run is ignored.
    void secondStartWhileSearchingIsIgnored()
    {
        Window w("nasty.xls", QStringLiteral("twice"));
        int nested = 0;
        w.rec.onPump = [&] {
            // Counts only calls made during a search and acts on the first one. The key and mouse
            // events sent below could let messages run again and would otherwise enter this block
            // a second time.
            if (w.s->Searching() && nested++ == 0) {
                w.s->SearchForTb->setEditText(QStringLiteral("RUS"));
                QTest::keyClick(w.s->SearchForTb->lineEdit(), Qt::Key_Return);
                QTest::mouseClick(w.s->PricelistBtn, Qt::LeftButton);
                // The third way in, after Enter and the button: showing the hits must also do
                // nothing while the search runs.
                w.s->ResultGridDblClick();
            }
        };
        w.search(QStringLiteral("ProductOrderCode"), QStringLiteral("ADH"));
        // Proves that the hook did act during the search. Without this the test would pass even if
        // messages were never let through.
        QVERIFY(nested > 0);
        QVERIFY(w.rec.boxes.isEmpty());
        QCOMPARE(w.s->History(), QStringList{"ADH"});
        w.rec.onPump = nullptr;
        // The same search in a second program, left undisturbed. Equal rows show that the attempts
        // in between neither restarted nor changed the first search.
        Window alone("nasty.xls", QStringLiteral("alone"));
        alone.search(QStringLiteral("ProductOrderCode"), QStringLiteral("ADH"));
        QCOMPARE(w.gridRows(), alone.gridRows());
    }

    void doubleClickWithAFieldTheListLacks()
    {
        Window w("nasty.xls", QStringLiteral("badjump"));
        w.search(QStringLiteral("ProductOrderCode"), QStringLiteral("rus"));
        // The filter from the first jump must have settled, since the last check expects these two
        // rows to be still there.
        QTRY_COMPARE(w.dm->PLRN->RecordCount(), 2);
        w.s->FieldListCmb->setEditText(QStringLiteral("Nonsense"));
        w.s->ResultGridDblClick();
        // The unknown field ends in one error box and not in an exception reaching the caller. The
        // quick find keeps its former field and filter.
        QCOMPARE(w.rec.boxes.size(), 1);
        QCOMPARE(w.rec.boxes.first().kind, ui::BoxKind::ErrorReport);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        QCOMPARE(w.form->QuickFind->QuickFind1->DataField(), QStringLiteral("ProductOrderCode"));
        QCOMPARE(w.dm->PLRN->RecordCount(), 2);
    }

    void findTreeNodeByText()
    {
        // The items belong to the tree, directly or through their parents, and are deleted with
        // it.
        QTreeWidget tree;
        auto *root = new QTreeWidgetItem(&tree, {"Prices"});
        auto *a = new QTreeWidgetItem(root, {"A"});
        auto *deep = new QTreeWidgetItem(a, {"Deep"});
        auto *b = new QTreeWidgetItem(root, {"B"});
        auto *again = new QTreeWidgetItem(b, {"Prices"});
        auto *other = new QTreeWidgetItem(&tree, {"Other"});
        // Two nodes carry this text. Without a start node the search begins at the top, so the
        // root is found before the deeper one.
        QCOMPARE(FindTreeNodeByText(&tree, nullptr, QStringLiteral("Prices")), root);
        QCOMPARE(FindTreeNodeByText(&tree, nullptr, QStringLiteral("Deep")), deep);
        QCOMPARE(FindTreeNodeByText(&tree, nullptr, QStringLiteral("Other")), other);
        // The text must match in case too.
        QCOMPARE(FindTreeNodeByText(&tree, nullptr, QStringLiteral("deep")), nullptr);
        // With a start node only its branch is searched. "Prices" then means the node below B, and
        // "Deep", which hangs below A, is not found.
        QCOMPARE(FindTreeNodeByText(&tree, b, QStringLiteral("Prices")), again);
        QCOMPARE(FindTreeNodeByText(&tree, b, QStringLiteral("Deep")), nullptr);
        QTreeWidget empty;
        QCOMPARE(FindTreeNodeByText(&empty, nullptr, QStringLiteral("Prices")), nullptr);
    }
};

// Returns 0 when no test failed. A QApplication must exist before the call, because windows and
// widgets are created in the tests.
int runSearchWindowTests(int argc, char **argv)
{
    TestSearchWindow t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_searchwindow.moc"
