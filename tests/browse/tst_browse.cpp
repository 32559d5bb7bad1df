// Browsing through the real main window: the category tree, the product list and grid, the
// navigator and the merge panel, driven by clicks and keys with boxes going to a recorder.

#include "adodb.h"
#include "busycursor.h"
#include "categorymerge.h"
#include "excelapplication.h"
#include "messagerecorder.h"
#include "oleautomation.h"
#include "pricelistbuilder.h"
#include "productsearch.h"
#include "programtexts.h"
#include "tcategorytree.h"
#include "tdbnavigator.h"
#include "tdm.h"
#include "tgradientpanel.h"
#include "tmainform.h"
#include "tpleasewait.h"
#include "tproductlist.h"
#include "tproductsgrid.h"
#include "tquickfind.h"
#include "tvolgafindedit.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// A workbook beside the test program, as the program finds its workbook beside itself.
class BesideProgram {
public:
    // Only makes up the name; the file itself comes from the other constructor or from the test.
    // The process id and the counter keep names apart between parallel runs and between tests of
    // one run. The base name without .xls is what the program gets as its argument, and it shows
    // up again as the database name in the SQL.
    explicit BesideProgram(const QString &tag)
    {
        static int counter = 0;
        base = QStringLiteral("tbr%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(++counter).arg(tag);
        path = QDir(QCoreApplication::applicationDirPath()).filePath(base + QStringLiteral(".xls"));
        QFile::remove(path);
    }
    // Delegating first clears the path, which matters because QFile::copy does not replace an
    // existing file.
    BesideProgram(const char *fixture, const QString &tag) : BesideProgram(tag)
    {
        QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(fixture), path);
    }
    // The tests declare the book before the program, so the program is destroyed first and no
    // longer uses the file when it is removed here.
    ~BesideProgram() { QFile::remove(path); }
    QString base;
    QString path;
};

// A recorder that also watches every moment the program lets pending messages run.
class PumpRecorder : public ui::MessageRecorder {
public:
    // The hook runs before the pending messages, so it sees the window exactly as the program left
    // it at that moment.
    void processMessages() override
    {
        if (onPump)
            onPump();
        MessageRecorder::processMessages();
    }
    std::function<void()> onPump;
};

// Constructing the TProgram runs the whole start-up, with the click on the root included, so the
// tree and the list are filled when this returns. The tests create their recorder before calling
// it, so boxes shown during start-up are recorded as well.
std::unique_ptr<TProgram> start(const BesideProgram &book)
{
    return std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), book.base});
}

// Direct children only, in the order the tree shows them, so a comparison with a list checks
// sorting as well as content.
QStringList childTexts(QTreeWidgetItem *node)
{
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i)
        out << node->child(i)->text(0);
    return out;
}

// The match is exact and minds case, so the tests can tell "A" from "a". Null when there is no
// such child. The pointer is good only until the parent's children are removed.
QTreeWidgetItem *child(QTreeWidgetItem *node, const QString &text)
{
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == text)
            return node->child(i);
    return nullptr;
}

// An item under a collapsed parent has no rectangle on screen, and one scrolled away lies outside
// the viewport. Without opening the ancestors and scrolling first, the click would miss the node.
void clickNode(QTreeWidget *tree, QTreeWidgetItem *node)
{
    for (QTreeWidgetItem *p = node->parent(); p; p = p->parent())
        p->setExpanded(true);
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
}

// A double click as the window system delivers it: press, release, double click, release.
void doubleClickCell(QTableView *view, const QModelIndex &index)
{
    // A window the double click opens (the description viewer) is closed again at once.
    QTimer closer;
    // A modal window runs its own event loop inside sendEvent, so nothing after that call would
    // run until it closes. The timer fires in that inner loop and closes it; it ends with this
    // function.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    closer.start(5);
    const QPoint p = view->visualRect(index).center();
    const QPoint g = view->viewport()->mapToGlobal(p);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        // A release reports no button as still held, while the press and the double click report
        // the left one. sendEvent delivers at once, so signals have been emitted by the time the
        // function returns.
        const bool down = t != QEvent::MouseButtonRelease;
        QMouseEvent e(t, p, g, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &e);
    }
}

QStringList sqlLines(TADOQuery *q) { return q->SQL().Lines(); }

} // namespace

class TestBrowse : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and each data row. The default locale is shared by the
    // process and number texts depend on it.
    void init()
    {
        automation::resetRegistry();
        QLocale::setDefault(QLocale::c());
    }

    // The window system may hand the tree the focus while start-up runs: the tree then makes its
    // first node current without selecting it, and start-up must still end with it selected.
    void rootNodeEndsSelectedWhenTheFocusCameFirst()
    {
        BesideProgram book("basic.xls", QStringLiteral("focusfirst"));
        PumpRecorder rec;
        QTreeWidget *tree = nullptr;
        rec.onPump = [&] {
            if (tree && tree->topLevelItemCount() > 0 && !tree->currentItem())
                tree->selectionModel()->setCurrentIndex(tree->model()->index(0, 0), QItemSelectionModel::NoUpdate);
        };
        auto program = std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), book.base},
                                                  [&](TProgram &p) { tree = p.Mainform->ProductTreeView1; });
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        QCOMPARE(tree->selectedItems().size(), 1);
        QCOMPARE(tree->selectedItems().first(), tree->topLevelItem(0));
    }

    void startUpClickOnTheRootListsEverythingAndGrowsTheTopLevel()
    {
        BesideProgram book("basic.xls", QStringLiteral("root"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));

        QTreeWidgetItem *root = form->ProductTreeView1->topLevelItem(0);
        QCOMPARE(childTexts(root), QStringList({"Adhesives", "Brackets", "Cabinet Fittings", "Castors", "Drawer Slides",
                                                "Handles", "Hinges", "Hooks", "Seals", "Wardrobe Fittings"}));
        QVERIFY(root->isExpanded());
        QVERIFY(TCategoryTree::IsNodeBold(root));
        QCOMPARE(sqlLines(dm->ADOReadWrite),
                 QStringList{"Select distinct ProductCategory from [" + book.base + "].[Prices$] order by ProductCategory"});
        // The root lists every row of the sheet, the vendor row included.
        QCOMPARE(sqlLines(dm->PLRN), QStringList({"Select * from [" + book.base + "].[Prices$]", " ORDER BY ProductOrderCode"}));
        QCOMPARE(dm->PLRN->RecordCount(), 61);
        // Both lists of the click were made while the windows were built.
        QVERIFY(dm->ADOReadWrite->lastOpenRanAhead());
        QVERIFY(dm->PLRN->lastOpenRanAhead());
        QCOMPARE(form->RowCountLbl->text(), QStringLiteral("61 Records"));
        QCOMPARE(form->ManufacturerLbl->text(), QString());
        QVERIFY(form->Splitter1Visible());
        QVERIFY(form->ProductGridPanel->isVisible());
        QCOMPARE(form->Label2->text(), QString());
        QVERIFY(!form->PleaseWaitPanel->isVisible());
        QVERIFY(!dm->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        QVERIFY(form->ProductTreeView1->updatesEnabled());

        // Every root click reloads the full list; the top level is only built once.
        dm->PLRN->Close();
        clickNode(form->ProductTreeView1, root);
        QCOMPARE(dm->PLRN->RecordCount(), 61);
        QVERIFY(!dm->PLRN->lastOpenRanAhead());
        QCOMPARE(root->childCount(), 10);
    }

    void categoryClicksLoadTheirProductsAndGrowOneLevel()
    {
        BesideProgram book("basic.xls", QStringLiteral("levels"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        QTreeWidget *tree = form->ProductTreeView1;
        QTreeWidgetItem *root = tree->topLevelItem(0);
        QSignalSpy resets(form->CategoryTree, &TCategoryTree::SearchReset);
        QSignalSpy loads(dm->PLRN, &TADOQuery::dataChanged);

        QTreeWidgetItem *castors = child(root, QStringLiteral("Castors"));
        clickNode(tree, castors);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(tree->currentItem(), castors);
        QCOMPARE(sqlLines(dm->PLRN), QStringList({"Select * from [" + book.base + "].[Prices$]",
                                                  " WHERE ProductCategory  Like :1", " ORDER BY ProductOrderCode"}));
        QCOMPARE(dm->PLRN->Parameters().ParamByName(QStringLiteral("1")).Value().toString(), QStringLiteral("Castors%"));
        QCOMPARE(dm->PLRN->RecordCount(), 10);
        QCOMPARE(form->RowCountLbl->text(), QStringLiteral("10 Records"));
        QCOMPARE(sqlLines(dm->ADOReadWrite),
                 QStringList{"Select distinct  ProductCategory from [" + book.base
                             + "].[Prices$] where ProductCategory like 'Castors\\%' order by ProductCategory"});
        QCOMPARE(childTexts(castors), QStringList({"Braked", "Furniture"}));
        QCOMPARE(form->ManufacturerLbl->text(), QStringLiteral("Acme Hardware\\Castors"));
        QVERIFY(TCategoryTree::IsNodeBold(castors));
        QVERIFY(!TCategoryTree::IsNodeBold(root)); // lost when the selection moved

        // A second click on the bold node reloads nothing but still resets the search.
        const int loadsBefore = loads.count();
        form->RowCountLbl->clear();
        clickNode(tree, castors);
        QCOMPARE(loads.count(), loadsBefore);
        QCOMPARE(resets.count(), 2);
        QCOMPARE(form->RowCountLbl->text(), QStringLiteral("10 Records"));

        // Level 2: the path joins the texts below the root.
        QTreeWidgetItem *furniture = child(castors, QStringLiteral("Furniture"));
        clickNode(tree, furniture);
        QCOMPARE(dm->PLRN->Parameters().ParamByName(QStringLiteral("1")).Value().toString(),
                 QStringLiteral("Castors\\Furniture%"));
        QCOMPARE(childTexts(furniture), QStringList{"Commercial"});
        QCOMPARE(form->ManufacturerLbl->text(), QStringLiteral("Acme Hardware\\Castors\\Furniture"));
        QCOMPARE(TCategoryTree::GetCategoryPath(furniture->child(0), QStringLiteral("Prices")),
                 QStringLiteral("Castors\\Furniture\\Commercial"));
        QVERIFY(!TCategoryTree::IsNodeBold(castors));

        // Keys: every release in the tree runs the click on the node reached.
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(tree->currentItem(), child(castors, QStringLiteral("Braked")));
        QCOMPARE(dm->PLRN->Parameters().ParamByName(QStringLiteral("1")).Value().toString(),
                 QStringLiteral("Castors\\Braked%"));
        QCOMPARE(resets.count(), 4);
        QTest::keyClick(tree, Qt::Key_Shift);
        QCOMPARE(resets.count(), 5);
        // A window shortcut takes the chord's last key: it is offered to the tree, never pressed
        // there. The releases of the keys held for it are no tree keys, in either order.
        for (const bool letterFirst : {true, false}) {
            const Qt::KeyboardModifiers held = Qt::ControlModifier | Qt::ShiftModifier;
            QTest::sendKeyEvent(QTest::Press, tree, Qt::Key_Control, QString(), Qt::ControlModifier);
            QTest::sendKeyEvent(QTest::Press, tree, Qt::Key_Shift, QString(), held);
            QKeyEvent offered(QEvent::ShortcutOverride, Qt::Key_G, held);
            QCoreApplication::sendEvent(tree, &offered);
            if (letterFirst)
                QTest::sendKeyEvent(QTest::Release, tree, Qt::Key_G, QString(), held);
            QTest::sendKeyEvent(QTest::Release, tree, Qt::Key_Shift, QString(), Qt::ControlModifier);
            QTest::sendKeyEvent(QTest::Release, tree, Qt::Key_Control, QString(), {});
            if (!letterFirst)
                QTest::sendKeyEvent(QTest::Release, tree, Qt::Key_G, QString(), {});
            QCOMPARE(resets.count(), 5);
        }
        QTest::keyClick(tree, Qt::Key_Shift); // a key pressed and released here still acts
        QCOMPARE(resets.count(), 6);
        QCOMPARE(rec.boxes.size(), 0);
    }

    // The fixture holds category values that are hard to split or compare. The top level is read
    // once after start-up. Deeper levels exist only after a click on their parent, so each check
    // below clicks the node before looking at its children.
    void oddCategoryValuesGrowTheTreeByTheirRules()
    {
        BesideProgram book("nasty.xls", QStringLiteral("nasty"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        QTreeWidget *tree = form->ProductTreeView1;
        QTreeWidgetItem *root = tree->topLevelItem(0);
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        const QStringList top = childTexts(root);

        // A value starting with a backslash has an empty first segment, and that becomes a node
        // without text.
        QVERIFY(top.contains(QString()));                 // "\Loose Items"
        QCOMPARE(top.count(QStringLiteral("A")), 1);       // A\B and a\C: spelled as the first row
        QVERIFY(!top.contains(QStringLiteral("a")));
        QVERIFY(!top.contains(QStringLiteral("Prices"), Qt::CaseInsensitive)); // the sheet's own name
        // The expression ignores case and is anchored at both ends, so it counts every spelling of
        // hinges but no longer name that contains it. One match means the spellings were merged.
        QCOMPARE(top.filter(QRegularExpression("^hinges$", QRegularExpression::CaseInsensitiveOption)).size(), 1);
        // Case is ignored for A and a, but not for these letters: the two Cyrillic spellings stay
        // two nodes, and so do the two with an accent in the next check.
        QVERIFY(top.contains(QStringLiteral("Жалюзи")) && top.contains(QStringLiteral("жалюзи")));
        QVERIFY(top.contains(QStringLiteral("Écrous")) && top.contains(QStringLiteral("écrous")));
        QVERIFY(top.contains(QStringLiteral("Locks")));    // blanks around the value
        QVERIFY(top.contains(QStringLiteral("Castors")));  // blank before the backslash
        QVERIFY(top.contains(QStringLiteral("Clearance [Old Stock]")));
        // No child may sort before the one above it. Testing "not less" rather than "greater" lets
        // through neighbours that the ordering treats as equal.
        for (int i = 1; i < root->childCount(); ++i)
            QVERIFY2(!CategoryLessThan(root->child(i)->text(0), root->child(i - 1)->text(0)),
                     qPrintable(root->child(i)->text(0)));

        // A segment equal to its parent is not added; a trailing backslash adds nothing.
        QTreeWidgetItem *brackets = child(root, QStringLiteral("Brackets"));
        clickNode(tree, brackets);
        QVERIFY(!childTexts(brackets).contains(QStringLiteral("Brackets")));
        QTreeWidgetItem *seals = child(root, QStringLiteral("Seals"));
        clickNode(tree, seals);
        QVERIFY(!childTexts(seals).contains(QString()));

        // "Castors \Swivel" lists under Castors but adds no child there.
        QTreeWidgetItem *castors = child(root, QStringLiteral("Castors"));
        // The blank before the backslash makes the two patterns disagree. The list's "Castors%"
        // matches "Castors \Swivel", while the tree's "Castors\%" does not, so the product is
        // listed although no child appears.
        clickNode(tree, castors);
        QVERIFY(!childTexts(castors).contains(QStringLiteral("Swivel")));
        bool swivelListed = false;
        // Walks the whole list and leaves the query past its last row, which is harmless here
        // because the next click loads it anew.
        for (dm->PLRN->First(); !dm->PLRN->Eof(); dm->PLRN->Next())
            swivelListed |= dm->PLRN->FieldByName(QStringLiteral("ProductOrderCode")).AsString() == QLatin1String("BSL-0003");
        QVERIFY(swivelListed);

        // An apostrophe in the path: bound in the list, escaped in the tree's pattern.
        QTreeWidgetItem *tools = child(root, QStringLiteral("Tools"));
        clickNode(tree, tools);
        QVERIFY(childTexts(tools).contains(QString()));    // Tools\\Drivers
        QVERIFY(childTexts(tools).contains(QStringLiteral("Drivers")));
        QTreeWidgetItem *carpenter = child(tools, QStringLiteral("Carpenter's"));
        QVERIFY(carpenter);
        clickNode(tree, carpenter);
        QCOMPARE(dm->PLRN->RecordCount(), 1);
        // The tree's statement carries the path as a literal, where the apostrophe has to be
        // doubled. The list passes it as a parameter and needs no escaping, which the single
        // record found above confirms.
        QVERIFY(sqlLines(dm->ADOReadWrite).first().contains(QLatin1String("like 'Tools\\Carpenter''s\\%'")));

        // Six levels at most; a level-6 node only resets the search.
        QTreeWidgetItem *node = child(root, QStringLiteral("Hinges"));
        // Each round clicks a node to build its children and then steps down to the named one.
        // Hinges is level 1, so after five segments the node is at level 6, and that last one has
        // not been clicked yet.
        for (const char *seg : {"Concealed", "Soft Close", "Satin Chrome", "35mm", "Pair"}) {
            clickNode(tree, node);
            node = child(node, QLatin1String(seg));
            QVERIFY2(node, seg);
        }
        QCOMPARE(TCategoryTree::NodeLevel(node), 6);
        // Created only now, so the clicks made on the way down are not counted and the numbers
        // belong to the level 6 click alone.
        QSignalSpy resets(form->CategoryTree, &TCategoryTree::SearchReset);
        QSignalSpy loads(dm->PLRN, &TADOQuery::dataChanged);
        clickNode(tree, node);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(loads.count(), 0);
        QCOMPARE(node->childCount(), 0);
        QCOMPARE(form->CategoryTree->GetRootNodeText(), QString());
        QCOMPARE(rec.boxes.size(), 0);
    }

    // A click marks its node bold only when the product count differs from the number of children.
    // Kit has two products and gets two children, X and Y, so it stays plain. Zed has one product
    // and no children, so it is marked.
    void nodeWithAsManyProductsAsChildrenStaysUnmarkedAndReloads()
    {
        BesideProgram book(QStringLiteral("count"));
        QVERIFY(pricelist::Write(book.path, pricelist::Workbook(QStringLiteral("Prices"), QStringLiteral("V"),
                                                                {{"K-1", "Kit\\X"}, {"K-2", "Kit\\Y"}, {"Z-1", "Zed"}})));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        QTreeWidget *tree = form->ProductTreeView1;
        // The click on the root at start-up has already shown the panel and the splitter. Hiding
        // both first makes it visible whether the click on Kit shows them again.
        form->ProductGridPanel->hide();
        form->SetSplitter1Visible(false);
        QSignalSpy loads(program->DM->PLRN, &TADOQuery::dataChanged);

        QTreeWidgetItem *kit = child(tree->topLevelItem(0), QStringLiteral("Kit"));
        clickNode(tree, kit);
        QCOMPARE(childTexts(kit), QStringList({"X", "Y"}));
        QCOMPARE(form->RowCountLbl->text(), QStringLiteral("2 Records"));
        QVERIFY(!TCategoryTree::IsNodeBold(kit));
        QVERIFY(!form->ProductGridPanel->isVisible());
        QVERIFY(!form->Splitter1Visible());
        // The bold mark is what stops a second click from loading again. Kit never got it, so the
        // same click has to load once more.
        const int after = loads.count();
        clickNode(tree, kit);
        QVERIFY(loads.count() > after);

        // One product, no children: revealed and marked.
        QTreeWidgetItem *zed = child(tree->topLevelItem(0), QStringLiteral("Zed"));
        clickNode(tree, zed);
        QCOMPARE(form->RowCountLbl->text(), QStringLiteral("1 Record"));
        QVERIFY(TCategoryTree::IsNodeBold(zed));
        QVERIFY(form->ProductGridPanel->isVisible());
        QVERIFY(form->Splitter1Visible());
    }

    void popupCollapseAndTreeButtons()
    {
        BesideProgram book("basic.xls", QStringLiteral("popup"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TCategoryTree *ct = form->CategoryTree;
        QTreeWidget *tree = form->ProductTreeView1;
        QTreeWidgetItem *root = tree->topLevelItem(0);

        // Separators are written as "-" so that one list comparison covers the texts, their order
        // and the grouping. The last three entries carry a single blank as their text.
        QStringList entries;
        for (QAction *a : ct->TreeviewPopupMenu->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, QStringList({"Collapse this tree item", "-", "Exit", "-", " ", " ", " "}));

        QTreeWidgetItem *castors = child(root, QStringLiteral("Castors"));
        clickNode(tree, castors);
        QCOMPARE(castors->childCount(), 2);
        // The command works on the current node and removes its children instead of only folding
        // them away.
        ct->FullCollapseThisTreeItem1->trigger();
        QCOMPARE(castors->childCount(), 0);
        // Castors is still bold, so the click returns early and the children stay gone. Only after
        // Hinges has taken the mark does a click on Castors build its two children again.
        clickNode(tree, castors); // still bold: nothing rebuilt
        QCOMPARE(castors->childCount(), 0);
        clickNode(tree, child(root, QStringLiteral("Hinges")));
        clickNode(tree, castors);
        QCOMPARE(castors->childCount(), 2);

        clickNode(tree, root);
        ct->FullCollapseThisTreeItem1->trigger();
        QCOMPARE(root->childCount(), 0);
        // The root behaves differently from Castors above: a click on it builds the top level
        // again straight away, without another node being clicked in between.
        clickNode(tree, root);
        QCOMPARE(root->childCount(), 10);

        // Collapsing the root deleted its children, so the castors pointer from above no longer
        // points to a node. Castors has to be looked up again from here on.
        clickNode(tree, child(root, QStringLiteral("Castors")));
        ct->ProductTreeViewExpandBtnClick();
        QVERIFY(child(root, QStringLiteral("Castors"))->isExpanded());
        // The button folds the whole tree, root included, but keeps the nodes, unlike the menu
        // command.
        ct->ProductTreeViewCollapseBtnClick();
        QVERIFY(!root->isExpanded());
        QVERIFY(!child(root, QStringLiteral("Castors"))->isExpanded());

        tree->setCurrentItem(nullptr);
        ct->FullCollapseThisTreeItem1->trigger(); // no node: nothing
        QCOMPARE(root->childCount(), 10);
    }

    // Sets the busy flag by hand, as if a load were running, and sends the tree the same events as
    // usual. Qt itself still moves the selection; what has to stay away is the program's reaction
    // to it.
    void busyTreeDropsItsEvents()
    {
        BesideProgram book("basic.xls", QStringLiteral("busy"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        QTreeWidget *tree = form->ProductTreeView1;
        QTreeWidgetItem *root = tree->topLevelItem(0);
        QSignalSpy resets(form->CategoryTree, &TCategoryTree::SearchReset);

        program->DM->fProcessIsActive = true;
        QTreeWidgetItem *hooks = child(root, QStringLiteral("Hooks"));
        clickNode(tree, hooks);
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(hooks->childCount(), 0);
        QVERIFY(TCategoryTree::IsNodeBold(root)); // the selection moved but the mark stayed

        // Mouse entry gives the tree the focus only when idle.
        form->ShowAllBtn->setFocus();
        // The enter event is sent directly and not by moving the pointer, so the result does not
        // depend on where the mouse happens to be. The same event object serves for the busy and
        // the idle case.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(tree, &enter);
        QVERIFY(!tree->hasFocus());
        program->DM->fProcessIsActive = false;
        // A widget has the focus only while its window is the active one, so without this
        // hasFocus() could be false even when the tree asked for it.
        QApplication::setActiveWindow(form);
        QCoreApplication::sendEvent(tree, &enter);
        QVERIFY(tree->hasFocus());

        // Without the focus the selected node shows no highlight but stays selected.
        form->ShowAllBtn->setFocus();
        QVERIFY(tree->currentItem());
        // The highlight of an inactive tree has the background's own colour, so it cannot be seen,
        // while currentItem() still knows the node.
        QCOMPARE(tree->palette().color(QPalette::Inactive, QPalette::Highlight),
                 tree->palette().color(QPalette::Active, QPalette::Base));
    }

    void longMergeShowsThePanelAndEveryMergeCountsRows_data()
    {
        QTest::addColumn<int>("categories");
        // The vendor row's empty category is one more row of the query.
        QTest::newRow("500 rows: no panel") << 499;
        QTest::newRow("501 rows: panel") << 500;
        QTest::newRow("66,001 rows: counted past 16 bits") << 66000;
    }
    void longMergeShowsThePanelAndEveryMergeCountsRows()
    {
        QFETCH(int, categories);
        QList<pricelist::Product> products;
        for (int i = 0; i < categories; ++i)
            products.append({QStringLiteral("P-%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("Cat %1").arg(i, 4, 10, QLatin1Char('0'))});
        BesideProgram book(QStringLiteral("merge%1").arg(categories));
        // A list longer than an .xls holds comes as .xlsx, which start-up takes when there is no .xls.
        const bool xlsx = categories > 65000;
        const QString xlsxPath = book.path + QLatin1Char('x');
        struct Remove { QString path; ~Remove() { QFile::remove(path); } } removeXlsx{xlsxPath};
        if (xlsx)
            QVERIFY(writeZip(xlsxPath, pricelist::XlsxWorkbook(QStringLiteral("Prices"), QStringLiteral("V"), products)));
        else
            QVERIFY(pricelist::Write(book.path, pricelist::Workbook(QStringLiteral("Prices"), QStringLiteral("V"), products)));

        PumpRecorder rec;
        TProgram *seen = nullptr;
        struct Sample { bool panel = false; bool window = false; QString status; QString row; int max = 0; int value = 0; bool updates = true; bool barPaints = false; };
        QList<Sample> samples;
        rec.onPump = [&] {
            if (!seen || !seen->DM->fProcessIsActive || seen->Mainform->Label2->text().isEmpty())
                return;
            TMainform *f = seen->Mainform.get();
            Sample s;
            s.panel = f->PleaseWaitPanel->isVisible();
            s.window = seen->PleaseWait->isVisible();
            s.status = f->CurrentProcessLbl->text();
            s.row = f->Label2->text();
            s.max = f->PleaseWaitPanelProgressBar->maximum();
            s.value = f->PleaseWaitPanelProgressBar->value();
            s.updates = f->ProductTreeView1->updatesEnabled();
            s.barPaints = f->PleaseWaitPanelProgressBar->updatesEnabled();
            samples.append(s);
        };
        auto program = std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), book.base},
                                                  [&](TProgram &p) { seen = &p; });
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        TMainform *form = program->Mainform.get();
        QCOMPARE(form->ProductTreeView1->topLevelItem(0)->childCount(), categories);

        QCOMPARE(samples.size(), categories);
        QCOMPARE(samples.first().row, QStringLiteral("2")); // row 1 is the empty category
        QCOMPARE(samples.last().row, QString::number(categories + 1));
        const bool big = categories + 1 > 500;
        for (const Sample &s : samples) {
            QCOMPARE(s.panel, big);
            QVERIFY(!s.updates);
            if (big) {
                QVERIFY(!s.window);
                QCOMPARE(s.status, QStringLiteral("Merging (%1 records) into tree").arg(categories + 1));
                QCOMPARE(s.max, categories + 1);
                if (s.barPaints) // where it may paint, the bar stands at the row
                    QCOMPARE(s.value, s.row.toInt());
            }
        }
        if (big)
            QCOMPARE(samples.last().value, categories + 1);
        QVERIFY(!form->PleaseWaitPanel->isVisible());
        QCOMPARE(form->Label2->text(), QString());
        QVERIFY(form->ProductTreeView1->updatesEnabled());
        QVERIFY(!program->DM->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
    }

    // Covers the two ways a failure is reported. A failed merge shows its own box and goes on,
    // while a failed product load leaves the click as an exception and ends in the general error
    // report. Both must leave the window usable.
    void failedMergeSaysSoAndCleansUp()
    {
        BesideProgram book("basic.xls", QStringLiteral("fail"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        QTreeWidgetItem *hooks = child(form->ProductTreeView1->topLevelItem(0), QStringLiteral("Hooks"));

        // From here on statements name a database that does not exist, so each query fails without
        // any change to the workbook.
        dm->SQLDatabaseName = QStringLiteral("Elsewhere");
        form->CategoryTree->SetTreeviewContainers(PriceSheetName, hooks);
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].kind, ui::BoxKind::ApplicationBox);
        QCOMPARE(rec.boxes[0].icon, ui::Icon::Information);
        QCOMPARE(rec.boxes[0].buttons, ui::Buttons(ui::Button::Ok));
        // Only the part of the text that the program writes itself is compared. The reason after
        // it comes from the failed query, so it is enough that there is one.
        const QString head = QStringLiteral("SetTreeviewContainers encountered an error! The affected container is "
                                            "Select distinct  ProductCategory from [Elsewhere].[Prices$] where "
                                            "ProductCategory like 'Hooks\\%' order by ProductCategory\r\nThe error was...\r\n");
        QVERIFY2(rec.boxes[0].text.startsWith(head), qPrintable(rec.boxes[0].text));
        QVERIFY(rec.boxes[0].text.size() > head.size());
        QCOMPARE(hooks->childCount(), 0);
        QVERIFY(!dm->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        QVERIFY(form->ProductTreeView1->updatesEnabled());
        QVERIFY(!form->PleaseWaitPanel->isVisible());

        // A failing load leaves the click for the general report, with the flag and cursor reset.
        clickNode(form->ProductTreeView1, hooks);
        // Two boxes in all means the click added just one. The load failed first and the exception
        // ended the click, so the merge was not tried and could not add a box of its own.
        QCOMPARE(rec.boxes.size(), 2);
        QCOMPARE(rec.boxes[1].kind, ui::BoxKind::ErrorReport);
        QVERIFY(!dm->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        QCOMPARE(hooks->childCount(), 0);
    }

    void numberFormats_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("shown");
        const int fixed = TGridColumn::Fixed2, optional = TGridColumn::Optional2;
        QTest::newRow("0.00 of 0") << QVariant(0.0) << fixed << "0.00";
        QTest::newRow("0.00 of 12.5") << QVariant(12.5) << fixed << "12.50";
        QTest::newRow("0.00 rounds") << QVariant(2.005 + 1e-9) << fixed << "2.01";
        QTest::newRow("0.00 negative") << QVariant(-3.1) << fixed << "-3.10";
        // As a spreadsheet rounds: the 15 digits it shows, half away from zero.
        QTest::newRow("0.00 of 74.5 * 1.15") << QVariant(74.5 * 1.15) << fixed << "85.68";
        QTest::newRow("0.00 of 1.005") << QVariant(1.005) << fixed << "1.01";
        QTest::newRow("0.00 of -1.005") << QVariant(-1.005) << fixed << "-1.01";
        QTest::newRow("0.00 of 0.004") << QVariant(0.004) << fixed << "0.00";
        QTest::newRow("0.00 of -0.004") << QVariant(-0.004) << fixed << "0.00";
        QTest::newRow("0.00 of 0.005") << QVariant(0.005) << fixed << "0.01";
        QTest::newRow("0.00 of 9.999") << QVariant(9.999) << fixed << "10.00";
        QTest::newRow("0.00 of 123456789.125") << QVariant(123456789.125) << fixed << "123456789.13";
        QTest::newRow("0.00 of 0.0001") << QVariant(0.0001) << fixed << "0.00";
        QTest::newRow("#.## of 85.675") << QVariant(74.5 * 1.15) << optional << "85.68";
        QTest::newRow("0.00 of text") << QVariant(QStringLiteral("POA")) << fixed << "POA";
        QTest::newRow("0.00 of empty") << QVariant() << fixed << "";
        QTest::newRow("#.## of .5") << QVariant(0.5) << optional << ".5";
        QTest::newRow("#.## of 12") << QVariant(12.0) << optional << "12";
        QTest::newRow("#.## of 0") << QVariant(0.0) << optional << "";
        QTest::newRow("#.## of 5.744") << QVariant(5.744) << optional << "5.74";
        QTest::newRow("#.## of 0.001") << QVariant(0.001) << optional << "";
        QTest::newRow("#.## of -0.25") << QVariant(-0.25) << optional << "-.25";
        QTest::newRow("#.## of 10.10") << QVariant(10.1) << optional << "10.1";
        QTest::newRow("0.00 of 1234.5, German") << QVariant(1234.5) << fixed << "1234,50";
        QTest::newRow("#.## of -0.25, German") << QVariant(-0.25) << optional << "-,25";
        QTest::newRow("#.## of 12, German") << QVariant(12.0) << optional << "12";
        QTest::newRow("0.00 of text, German") << QVariant(QStringLiteral("1.5")) << fixed << "1.5";
    }
    void numberFormats()
    {
        QFETCH(QVariant, value);
        QFETCH(int, format);
        QFETCH(QString, shown);
        const bool german = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("German"));
        QCOMPARE(FormatGridNumber(value, TGridColumn::Format(format), german ? QLocale(QLocale::German) : QLocale::c()),
                 shown);
    }

    void gridShowsSevenColumnsReadOnly()
    {
        BesideProgram book("nasty.xls", QStringLiteral("grid"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        TProductsGrid *grid = form->ProductsGrid;
        QAbstractItemModel *m = grid->model();

        QStringList titles;
        QList<int> widths;
        for (int c = 0; c < m->columnCount(); ++c) {
            titles << m->headerData(c, Qt::Horizontal).toString();
            widths << grid->columnWidth(c);
        }
        QCOMPARE(titles, QStringList({"Order Code", "Short Code", "Description (254 chars max in SS)", "Cost", "Margin",
                                      "Sell", "Categories"}));
        const QList<int> laidOut{120, 113, 329, 62, 36, 56, 423};
        for (int c = 0; c < laidOut.size(); ++c) // wider only where the title would be cut
            QCOMPARE(widths[c], std::max(laidOut[c], grid->horizontalHeader()->sectionSizeHint(c)));
        QCOMPARE(widths[0], 120);
        QVERIFY(m->headerData(3, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
        QVERIFY(m->headerData(5, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
        QCOMPARE(m->index(0, 4).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(grid->horizontalHeader()->sectionsMovable());
        QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QVERIFY(grid->verticalHeader()->isVisible()); // the row indicator

        auto rowOf = [&](const QString &code) {
            for (int r = 0; r < m->rowCount(); ++r)
                if (m->index(r, 0).data().toString() == code)
                    return r;
            return -1;
        };
        // One text cell among the costs is shown as the sheet has it; the column stays numbers,
        // in its format and in numeric order with the text after them.
        QCOMPARE(m->index(rowOf(QStringLiteral("POA-0001")), 3).data().toString(), QStringLiteral("POA"));
        QCOMPARE(m->index(rowOf(QStringLiteral("FREE-0001")), 3).data().toString(), QStringLiteral("0.00"));
        const QString sorted = dm->PLRN->Sort();
        dm->PLRN->SetSort(QStringLiteral("ProductCost"));
        QStringList costs;
        for (int r = 0; r < m->rowCount(); ++r)
            if (!m->index(r, 3).data().toString().isEmpty())
                costs << m->index(r, 3).data().toString();
        QCOMPARE(costs.takeLast(), QStringLiteral("POA"));
        QVERIFY(costs.size() > 100);
        for (int k = 1; k < costs.size(); ++k)
            QVERIFY2(costs[k - 1].toDouble() <= costs[k].toDouble(), qPrintable(costs[k - 1] + " " + costs[k]));
        dm->PLRN->SetSort(sorted);
        QCOMPARE(m->index(rowOf(QStringLiteral("FREE-0001")), 4).data().toString(), QString());
        const int lng = rowOf(QStringLiteral("LONG-0002"));
        const QString whole = m->index(lng, 2).data(Qt::ToolTipRole).toString();
        QCOMPARE(whole.size(), 664);
        QVERIFY(whole.contains(QLatin1String("\r\n")));
        QVERIFY(!m->index(lng, 2).data().toString().contains(QLatin1Char('\n'))); // one line, cut by the view
        QCOMPARE(grid->textElideMode(), Qt::ElideRight);

        // The current row carries the indicator; clicking a cell moves it and says which column.
        QSignalSpy cellClicks(grid, &TProductsGrid::CellClick);
        QSignalSpy dblClicks(grid, &TProductsGrid::DblClick);
        grid->scrollToTop();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(m->index(2, 1)).center());
        QCOMPARE(dm->PLRN->RecNo(), 3);
        QCOMPARE(m->headerData(2, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
        QCOMPARE(m->headerData(0, Qt::Vertical).toString(), QString());
        QCOMPARE(cellClicks.takeFirst().at(0).toInt(), 1);
        doubleClickCell(grid, m->index(2, 2));
        QCOMPARE(dblClicks.size(), 1);
        QCOMPARE(dblClicks.takeFirst().at(0).toInt(), 3);
        // Moved columns: the place on screen counts, the model column stays.
        grid->horizontalHeader()->moveSection(2, 0);
        doubleClickCell(grid, m->index(2, 2));
        QCOMPARE(dblClicks.size(), 1);
        QCOMPARE(dblClicks.takeFirst().at(0).toInt(), 1);
        grid->horizontalHeader()->moveSection(0, 2);

        // Keys that would change the list do nothing; copying takes the selection.
        const QString before = m->index(2, 1).data().toString();
        QTest::keyClick(grid, Qt::Key_Delete);
        QTest::keyClicks(grid, QStringLiteral("x"));
        QCOMPARE(m->index(2, 1).data().toString(), before);
        QCOMPARE(dm->PLRN->State(), dsBrowse);
        grid->selectionModel()->select(QItemSelection(m->index(0, 0), m->index(1, 1)), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(grid->SelectionText(),
                 m->index(0, 0).data().toString() + "\t" + m->index(0, 1).data().toString() + "\n"
                     + m->index(1, 0).data().toString() + "\t" + m->index(1, 1).data().toString());
        QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(grid->selectionModel()->selectedIndexes().size(), m->rowCount() * m->columnCount());
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text().count(QLatin1Char('\n')), m->rowCount() - 1);

        // A title clicked with Ctrl selects its column instead of sorting.
        const bool direction = form->ProductList->fSortedDESC;
        QHeaderView *titlesView = grid->horizontalHeader();
        QTest::mouseClick(titlesView->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          QPoint(titlesView->sectionViewportPosition(3) + 10, titlesView->height() / 2));
        QCOMPARE(form->ProductList->fSortedDESC, direction);
        QVERIFY(grid->selectionModel()->isColumnSelected(3));

        QStringList entries;
        for (QAction *a : grid->ProductsGridPopupMenu->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, QStringList({"Copy Product Order Code to clipboard", "Copy Product Short Code to clipboard", "-", "Find in the list...", "-", "Exit"}));
        QCOMPARE(grid->CopyProductOrderCodetoClipboard1->icon().cacheKey(), grid->CopyProductShortCodetoclipboard1->icon().cacheKey());
        QCOMPARE(rec.boxes.size(), 0);
    }

    // The row indicator is as wide as a plain header makes it, wherever the current row stands
    // (a header measures only its first and last hundred rows) and in whatever font.
    void rowIndicatorIsAsWideAsAPlainHeader()
    {
        BesideProgram book(QStringLiteral("indicator"));
        QList<pricelist::Product> rows;
        for (int i = 0; i < 450; ++i)
            rows.append({QStringLiteral("R-%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Cat")});
        QVERIFY(pricelist::Write(book.path, pricelist::Workbook(QStringLiteral("Prices"), QStringLiteral("V"), rows)));
        ui::MessageRecorder rec;
        auto program = start(book);
        TProductsGrid *grid = program->Mainform->ProductsGrid;
        QHeaderView *indicator = grid->verticalHeader();
        QHeaderView plain(Qt::Vertical);
        plain.setModel(grid->model());
        plain.setSectionResizeMode(QHeaderView::Fixed);
        auto widths = [&] {
            plain.setFont(indicator->font());
            return QStringLiteral("%1 against %2").arg(indicator->sizeHint().width()).arg(plain.sizeHint().width());
        };
        auto same = [&](const QString &w) { return w.section(QLatin1Char(' '), 0, 0) == w.section(QLatin1Char(' '), 2, 2); };
        QVERIFY(grid->model()->rowCount() >= 450);
        QVERIFY2(same(widths()), qPrintable(widths()));
        for (int recNo : {150, 300, 450, 1}) {
            program->DM->PLRN->SetRecNo(recNo);
            const QString w = widths();
            QVERIFY2(same(w), qPrintable(QStringLiteral("row %1: ").arg(recNo) + w));
        }
        QFont big = indicator->font();
        big.setPointSizeF(big.pointSizeF() * 2);
        indicator->setFont(big);
        const QString w = widths();
        QVERIFY2(same(w) && indicator->sizeHint().width() > 15, qPrintable(w));
        QCOMPARE(rec.boxes.size(), 0);
    }

    void numberColumnsShowTheirFormats()
    {
        BesideProgram book(QStringLiteral("formats"));
        QVERIFY(pricelist::Write(book.path, pricelist::Workbook(QStringLiteral("Prices"), QStringLiteral("V"),
                                                                {{"A-1", "X", 0}, {"A-2", "X", 2}, {"A-3", "X", 48.4}})));
        ui::MessageRecorder rec;
        auto program = start(book);
        QAbstractItemModel *m = program->Mainform->ProductsGrid->model();
        QStringList shown;
        for (int r = 0; r < m->rowCount() - 1; ++r) // the vendor row "V" comes last
            shown << m->index(r, 3).data().toString() + "|" + m->index(r, 4).data().toString() + "|"
                         + m->index(r, 5).data().toString();
        QCOMPARE(shown, QStringList({"0.00||0.00", "2.00|.5|2.50", "48.40|12.1|60.50"}));
        // The point is the user's decimal separator, as in the margin box.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(m->index(2, 3).data().toString() + "|" + m->index(1, 4).data().toString(), QStringLiteral("48,40|,5"));
    }

    void findDialogMovesToTheNextMatchingCell()
    {
        BesideProgram book("nasty.xls", QStringLiteral("find"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TProductsGrid *grid = program->Mainform->ProductsGrid;
        TDM *dm = program->DM.get();
        auto code = [dm] { return dm->PLRN->FieldByName(QStringLiteral("ProductOrderCode")).AsString(); };
        QVERIFY(grid->FindText(QStringLiteral("LADDER HOOK")));
        QCOMPARE(code(), QStringLiteral("OBR-10001"));
        QCOMPARE(grid->currentIndex().column(), 2);
        QVERIFY(grid->FindText(QStringLiteral("ladder hook"))); // the only one: found again after wrapping
        QCOMPARE(code(), QStringLiteral("OBR-10001"));
        QVERIFY(!grid->FindText(QStringLiteral("no such text anywhere")));
        QCOMPARE(code(), QStringLiteral("OBR-10001"));

        // Through the window's shortcuts, as a window system delivers them: Ctrl+F stays the
        // quick find's, Ctrl+Shift+F opens the grid's dialog, and so does the popup entry.
        program->Mainform->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(program->Mainform.get()));
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!grid->FindDialog);
        QCOMPARE(QApplication::focusWidget(), program->Mainform->QuickFind->QuickFind1);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(grid->FindDialog && grid->FindDialog->isVisible());
        grid->FindDialog->close();
        grid->FindInList1->trigger();
        QVERIFY(grid->FindDialog->isVisible());
        auto *edit = grid->FindDialog->findChild<QLineEdit *>(QStringLiteral("FindEdit"));
        edit->setText(QStringLiteral("Crème"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(code(), QStringLiteral("KNB-É100"));
        grid->FindDialog->close();
    }

    void productListLoadsCountsAndSorts()
    {
        BesideProgram book("nasty.xls", QStringLiteral("list"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        TProductList *list = form->ProductList;
        auto code = [dm] { return dm->PLRN->FieldByName(QStringLiteral("ProductOrderCode")).AsString(); };

        // The root listed every row (3 without a code, and the vendor row); Show all leaves out
        // empty codes and forgets the category.
        QCOMPARE(dm->PLRN->RecordCount(), 121);
        // The label is given a text first, because it is already empty after the click on the root
        // and clearing it would not show.
        form->ManufacturerLbl->setText(QStringLiteral("x"));
        QTest::mouseClick(form->ShowAllBtn, Qt::LeftButton);
        QCOMPARE(sqlLines(dm->PLRN), QStringList({"Select* from [" + book.base + "].[Prices$]", " where ProductOrderCode <> ''",
                                                  " ORDER BY ProductOrderCode"}));
        QCOMPARE(dm->PLRN->RecordCount(), 118);
        QCOMPARE(form->RowCountLbl->text(), QStringLiteral("118 Records"));
        QCOMPARE(form->ManufacturerLbl->text(), QString());
        QVERIFY(TCategoryTree::IsNodeBold(form->ProductTreeView1->topLevelItem(0))); // the tree stays as it was

        // " = " without a wildcard, " Like " with one; the filter is always a bound value.
        list->LoadCategoryProducts(PriceSheetName, QStringLiteral("Tools\\Carpenter's"));
        QCOMPARE(sqlLines(dm->PLRN).at(1), QStringLiteral(" WHERE ProductCategory  = :1"));
        QCOMPARE(dm->PLRN->RecordCount(), 1);
        // This category has a percent sign in its own name. The sign counts as a wildcard, so the
        // statement uses Like and may match more than the one category, which is why only a lower
        // limit is checked.
        list->LoadCategoryProducts(PriceSheetName, QStringLiteral("Drawer Slides\\100%"));
        QCOMPARE(sqlLines(dm->PLRN).at(1), QStringLiteral(" WHERE ProductCategory  Like :1"));
        QVERIFY(dm->PLRN->RecordCount() >= 1);
        list->LoadCategoryProducts(PriceSheetName, QStringLiteral("Hooks"));
        // The count with "=" covers products filed directly under Hooks, and the one with the
        // wildcard adds those in its subcategories, so it has to be larger.
        const int exact = dm->PLRN->RecordCount();
        list->LoadCategoryProducts(PriceSheetName, QStringLiteral("Hooks%"));
        QVERIFY(dm->PLRN->RecordCount() > exact);
        QVERIFY(!dm->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);

        // Title clicks share one direction: the first sorts descending, each further one turns it.
        QHeaderView *titles = form->ProductsGrid->horizontalHeader();
        auto clickTitle = [titles](int column) {
            QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                              QPoint(titles->sectionViewportPosition(column) + 10, titles->height() / 2));
        };
        // Starts from a known direction, as each click turns the flag before it sorts: false
        // becomes true and the first click sorts descending.
        list->fSortedDESC = false;
        clickTitle(0);
        QVERIFY(list->fSortedDESC);
        QCOMPARE(dm->PLRN->Sort(), QStringLiteral("ProductOrderCode DESC"));
        QCOMPARE(dm->PLRN->RecNo(), 1);
        const QString last = code();
        // The flag belongs to the list and not to a column, so the second click sorts cost
        // ascending although cost was not sorted before. The third, on the order code, is
        // descending again and brings back the same first row.
        clickTitle(3);
        QVERIFY(!list->fSortedDESC);
        QCOMPARE(dm->PLRN->Sort(), QStringLiteral("ProductCost"));
        clickTitle(0);
        QCOMPARE(dm->PLRN->Sort(), QStringLiteral("ProductOrderCode DESC"));
        QCOMPARE(code(), last);
        // Nothing to sort: neither order nor direction changes.
        dm->PLRN->SetFilter(QStringLiteral("1 = 0"));
        dm->PLRN->SetFiltered(true);
        // The filter 1 = 0 leaves no rows. A click on a title must then return before it turns the
        // direction, or the next sort with rows would go the wrong way.
        clickTitle(5);
        QVERIFY(list->fSortedDESC);
        QCOMPARE(dm->PLRN->Sort(), QStringLiteral("ProductOrderCode DESC"));
        list->ShowRecordCnt();
        QCOMPARE(form->RowCountLbl->text(), QString());
        dm->PLRN->SetFiltered(false);
        QCOMPARE(rec.boxes.size(), 0);
    }

    // Zero and negative counts give an empty text instead of "0 Records", and large numbers are
    // written without a separator.
    void recordCountText()
    {
        QCOMPARE(TProductList::RecordCountText(0), QString());
        QCOMPARE(TProductList::RecordCountText(-1), QString());
        QCOMPARE(TProductList::RecordCountText(1), QStringLiteral("1 Record"));
        QCOMPARE(TProductList::RecordCountText(2), QStringLiteral("2 Records"));
        QCOMPARE(TProductList::RecordCountText(65000), QStringLiteral("65000 Records"));
    }

    // First uses the real clipboard through the menu commands, then replaces the writer and the
    // pause, so that failures can be made to order and the test does not really wait.
    void copyCommandsRetryABoundedNumberOfTimes()
    {
        BesideProgram book("basic.xls", QStringLiteral("copy"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        TProductList *list = form->ProductList;

        dm->PLRN->SetRecNo(2);
        form->ProductsGrid->CopyProductOrderCodetoClipboard1->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ADH-10832"));
        form->ProductsGrid->CopyProductShortCodetoclipboard1->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AEC832"));

        QList<int> pauses;
        int attempts = 0;
        int failFirst = 2;
        list->Pause = [&](int ms) { pauses << ms; };
        // Fails for the first failFirst calls and then succeeds. With 2 the calls give false,
        // false and true: three attempts, with a pause of 100 ms after the first and 200 ms after
        // the second.
        list->ClipboardWriter = [&](const QString &) { return ++attempts > failFirst; };
        QVERIFY(list->CopyTextToClipboard(QStringLiteral("x")));
        QCOMPARE(pauses, QList<int>({100, 200}));
        QCOMPARE(attempts, 3);
        QCOMPARE(rec.boxes.size(), 0);

        pauses.clear();
        attempts = 0;
        // More failures than there are attempts, so the copy gives up. The pauses are the same two
        // as before, which shows that there is no wait after the last attempt.
        failFirst = 1000;
        QVERIFY(!list->CopyTextToClipboard(QStringLiteral("ABC-1")));
        QCOMPARE(attempts, TProductList::kClipboardAttempts);
        QCOMPARE(pauses, QList<int>({100, 200}));
        QCOMPARE(rec.boxes.size(), 1);
        // The box has to contain the text that could not be copied, so that the user does not lose
        // it.
        QVERIFY(rec.boxes[0].text.contains(QLatin1String("ABC-1")));
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);

        // An empty list copies an empty text.
        QString copied = QStringLiteral("unset");
        // The writer keeps what it is given. The starting value "unset" tells a copy of an empty
        // text from a copy that never reached the writer.
        list->ClipboardWriter = [&](const QString &t) { copied = t; return true; };
        list->LoadCategoryProducts(PriceSheetName, QStringLiteral("No such category"));
        list->CopyProductOrderCodetoClipboard1Click();
        QCOMPARE(copied, QString());
    }

    // The buttons, the query and the grid share one current row. Each move is checked in the
    // query, counted from 1, and in the grid, counted from 0, so record 61 is grid row 60.
    void navigatorMovesTheSharedRow()
    {
        BesideProgram book("basic.xls", QStringLiteral("nav"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        TDBNavigator *nav = form->DBNavigator1;
        QCOMPARE(QStringList({nav->FirstBtn->accessibleName(), nav->PriorBtn->accessibleName(), nav->NextBtn->accessibleName(),
                              nav->LastBtn->accessibleName()}),
                 QStringList({"First", "Prior", "Next", "Last"}));
        QVERIFY(nav->FirstBtn->autoRaise());
        QVERIFY(!nav->FirstBtn->toolTip().isEmpty());

        QCOMPARE(dm->PLRN->RecNo(), 1);
        // On the first record there is nowhere to go back to, so Prior is disabled. Next is
        // checked in the same way on the last one.
        QVERIFY(!nav->PriorBtn->isEnabled());
        QTest::mouseClick(nav->LastBtn, Qt::LeftButton);
        QCOMPARE(dm->PLRN->RecNo(), 61);
        QCOMPARE(form->ProductsGrid->currentIndex().row(), 60);
        QVERIFY(!nav->NextBtn->isEnabled());
        QTest::mouseClick(nav->PriorBtn, Qt::LeftButton);
        QCOMPARE(dm->PLRN->RecNo(), 60);
        QCOMPARE(form->ProductsGrid->currentIndex().row(), 59);
        QTest::mouseClick(nav->FirstBtn, Qt::LeftButton);
        QTest::mouseClick(nav->NextBtn, Qt::LeftButton);
        QCOMPARE(dm->PLRN->RecNo(), 2);
        QCOMPARE(form->ProductsGrid->GridModel()->headerData(1, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
    }

    // Runs the separate command-line program and compares its output with the tree in the window.
    // Both have to split, match and sort categories alike, so a change to these rules in only one
    // of them shows up here.
    void companionPrintsTheChildrenAClickAdds()
    {
        // Returns standard output alone, so error messages do not disturb the comparison. The wait
        // is limited to a minute, and the exit code is stored only for callers that ask for it.
        auto run = [](const QStringList &args, int *code = nullptr) {
            QProcess p;
            p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pricelist"), args);
            p.waitForFinished(60000);
            if (code)
                *code = p.exitCode();
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        const QString nasty = QStringLiteral(PL_TEST_DATA_DIR "/nasty.xls");

        // The same children, in the same order, as the window's tree on the same file.
        BesideProgram book("nasty.xls", QStringLiteral("cli"));
        ui::MessageRecorder rec;
        auto program = start(book);
        QTreeWidget *tree = program->Mainform->ProductTreeView1;
        QTreeWidgetItem *root = tree->topLevelItem(0);
        // Builds the output expected from the program: one child per line with a line feed after
        // the last one too, and nothing at all when there are no children.
        auto lines = [](const QStringList &texts) { return texts.isEmpty() ? QString() : texts.join('\n') + '\n'; };
        QCOMPARE(run({QStringLiteral("tree"), nasty}), lines(childTexts(root)));
        QTreeWidgetItem *tools = child(root, QStringLiteral("Tools"));
        // The window builds the children of Tools only on a click, so the node has to be clicked
        // before its texts can be compared.
        clickNode(tree, tools);
        QCOMPARE( run({QStringLiteral("tree"), nasty, QStringLiteral("tools")}), lines(childTexts(tools))); // matched as the tree matches
        QTreeWidgetItem *hinges = child(root, QStringLiteral("Hinges"));
        clickNode(tree, hinges);
        QCOMPARE( run({QStringLiteral("tree"), nasty, QStringLiteral("Hinges")}), lines(childTexts(hinges)));

        int code = 0;
        QCOMPARE( run({QStringLiteral("tree"), nasty, QStringLiteral("Hinges\\Concealed\\Soft Close\\Satin Chrome\\35mm\\Pair")}, &code), QString());
        // A category at the deepest level exists but has no children: empty output and code 0. An
        // unknown category gives code 1, so a caller can tell the two cases apart.
        QCOMPARE(code, 0);
         run({QStringLiteral("tree"), nasty, QStringLiteral("No such")}, &code);
        QCOMPARE(code, 1);

        // The tree's own statement runs through the companion's sql command.
        const QString statement = CategoryStatement(QStringLiteral("basic"), QStringLiteral("Prices"),
                                                    QStringLiteral("Castors"), QStringLiteral("Castors"));
        const QStringList out = run({QStringLiteral("sql"), QStringLiteral(PL_TEST_DATA_DIR "/basic.xls"), statement}, &code)
                                    .split('\n', Qt::SkipEmptyParts);
        QCOMPARE(code, 0);
        // The statement returns whole category values from all levels below Castors. Reducing them
        // to direct children is the tree's work, so Castors\Furniture\Commercial appears here
        // although it is no child of Castors.
        QVERIFY2(out.contains(QStringLiteral("Castors\\Braked")) && out.contains(QStringLiteral("Castors\\Furniture\\Commercial")),
                 qPrintable(out.join('|')));
    }

    // Asks Qt's accessibility interface for the name of each control in the main window, as a
    // screen reader does. A new control without a name fails here without being listed anywhere.
    void everyControlHasANameAScreenReaderCanRead()
    {
        BesideProgram book("basic.xls", QStringLiteral("a11y"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        QCOMPARE(form->ProductTreeView1->accessibleName(), QStringLiteral("Categories"));
        QCOMPARE(form->ProductsGrid->accessibleName(), QStringLiteral("Products"));

        QStringList unnamed;
        const QList<QWidget *> widgets = form->findChildren<QWidget *>();
        for (QWidget *w : widgets) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
            if (!a)
                continue;
            const QAccessible::Role role = a->role();
            // Only roles that a user operates or reads as a unit need a name. Plain containers and
            // frames have none and are passed over.
            const bool control = role == QAccessible::PushButton || role == QAccessible::CheckBox
                                 || role == QAccessible::RadioButton || role == QAccessible::ComboBox
                                 || role == QAccessible::EditableText || role == QAccessible::Tree
                                 || role == QAccessible::Table || role == QAccessible::List
                                 || role == QAccessible::ProgressBar || role == QAccessible::SpinBox
                                 || role == QAccessible::ButtonMenu || role == QAccessible::ButtonDropDown;
            // A name made only of blanks counts as missing. The controls are collected and not
            // checked one at a time, so a single run reports all of them with class and object
            // name.
            if (control && a->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1String(", "))));
        // Labels are read by their own text.
        QAccessibleInterface *label = QAccessible::queryAccessibleInterface(form->RowCountLbl);
        QCOMPARE(label->text(QAccessible::Name), form->RowCountLbl->text());
    }
};

// Stands in for QTEST_MAIN, which would create a plain QApplication where this program runs under
// its own TApplication. The application is declared first, so it exists before any window and is
// still there when the test object goes.
int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestBrowse test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_browse.moc"
