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

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// A workbook beside the test program, as the program finds its workbook beside itself.
class BesideProgram {
public:
    explicit BesideProgram(const QString &tag)
    {
        static int counter = 0;
        base = QStringLiteral("tbr%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(++counter).arg(tag);
        path = QDir(QCoreApplication::applicationDirPath()).filePath(base + QStringLiteral(".xls"));
        QFile::remove(path);
    }
    BesideProgram(const char *fixture, const QString &tag) : BesideProgram(tag)
    {
        QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(fixture), path);
    }
    ~BesideProgram() { QFile::remove(path); }
    QString base;
    QString path;
};

// A recorder that also watches every moment the program lets pending messages run.
class PumpRecorder : public ui::MessageRecorder {
public:
    void processMessages() override
    {
        if (onPump)
            onPump();
        MessageRecorder::processMessages();
    }
    std::function<void()> onPump;
};

std::unique_ptr<TProgram> start(const BesideProgram &book)
{
    return std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), book.base});
}

QStringList childTexts(QTreeWidgetItem *node)
{
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i)
        out << node->child(i)->text(0);
    return out;
}

QTreeWidgetItem *child(QTreeWidgetItem *node, const QString &text)
{
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == text)
            return node->child(i);
    return nullptr;
}

void clickNode(QTreeWidget *tree, QTreeWidgetItem *node)
{
    for (QTreeWidgetItem *p = node->parent(); p; p = p->parent())
        p->setExpanded(true);
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
}

QStringList sqlLines(TADOQuery *q) { return q->SQL().Lines(); }

} // namespace

class TestBrowse : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        automation::resetRegistry();
        QLocale::setDefault(QLocale::c());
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
        QCOMPARE(rec.boxes.size(), 0);
    }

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

        QVERIFY(top.contains(QString()));                 // "\Loose Items"
        QCOMPARE(top.count(QStringLiteral("A")), 1);       // A\B and a\C: spelled as the first row
        QVERIFY(!top.contains(QStringLiteral("a")));
        QVERIFY(!top.contains(QStringLiteral("Prices"), Qt::CaseInsensitive)); // the sheet's own name
        QCOMPARE(top.filter(QRegularExpression("^hinges$", QRegularExpression::CaseInsensitiveOption)).size(), 1);
        QVERIFY(top.contains(QStringLiteral("Жалюзи")) && top.contains(QStringLiteral("жалюзи")));
        QVERIFY(top.contains(QStringLiteral("Écrous")) && top.contains(QStringLiteral("écrous")));
        QVERIFY(top.contains(QStringLiteral("Locks")));    // blanks around the value
        QVERIFY(top.contains(QStringLiteral("Castors")));  // blank before the backslash
        QVERIFY(top.contains(QStringLiteral("Clearance [Old Stock]")));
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
        clickNode(tree, castors);
        QVERIFY(!childTexts(castors).contains(QStringLiteral("Swivel")));
        bool swivelListed = false;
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
        QVERIFY(sqlLines(dm->ADOReadWrite).first().contains(QLatin1String("like 'Tools\\Carpenter''s\\%'")));

        // Six levels at most; a level-6 node only resets the search.
        QTreeWidgetItem *node = child(root, QStringLiteral("Hinges"));
        for (const char *seg : {"Concealed", "Soft Close", "Satin Chrome", "35mm", "Pair"}) {
            clickNode(tree, node);
            node = child(node, QLatin1String(seg));
            QVERIFY2(node, seg);
        }
        QCOMPARE(TCategoryTree::NodeLevel(node), 6);
        QSignalSpy resets(form->CategoryTree, &TCategoryTree::SearchReset);
        QSignalSpy loads(dm->PLRN, &TADOQuery::dataChanged);
        clickNode(tree, node);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(loads.count(), 0);
        QCOMPARE(node->childCount(), 0);
        QCOMPARE(form->CategoryTree->GetRootNodeText(), QString());
        QCOMPARE(rec.boxes.size(), 0);
    }

    void nodeWithAsManyProductsAsChildrenStaysUnmarkedAndReloads()
    {
        BesideProgram book(QStringLiteral("count"));
        QVERIFY(pricelist::Write(book.path, pricelist::Workbook(QStringLiteral("Prices"), QStringLiteral("V"),
                                                                {{"K-1", "Kit\\X"}, {"K-2", "Kit\\Y"}, {"Z-1", "Zed"}})));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        QTreeWidget *tree = form->ProductTreeView1;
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

        QStringList entries;
        for (QAction *a : ct->TreeviewPopupMenu->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, QStringList({"Collapse this tree item", "-", "Exit", "-", " ", " ", " "}));

        QTreeWidgetItem *castors = child(root, QStringLiteral("Castors"));
        clickNode(tree, castors);
        QCOMPARE(castors->childCount(), 2);
        ct->FullCollapseThisTreeItem1->trigger();
        QCOMPARE(castors->childCount(), 0);
        clickNode(tree, castors); // still bold: nothing rebuilt
        QCOMPARE(castors->childCount(), 0);
        clickNode(tree, child(root, QStringLiteral("Hinges")));
        clickNode(tree, castors);
        QCOMPARE(castors->childCount(), 2);

        clickNode(tree, root);
        ct->FullCollapseThisTreeItem1->trigger();
        QCOMPARE(root->childCount(), 0);
        clickNode(tree, root);
        QCOMPARE(root->childCount(), 10);

        clickNode(tree, child(root, QStringLiteral("Castors")));
        ct->ProductTreeViewExpandBtnClick();
        QVERIFY(child(root, QStringLiteral("Castors"))->isExpanded());
        ct->ProductTreeViewCollapseBtnClick();
        QVERIFY(!root->isExpanded());
        QVERIFY(!child(root, QStringLiteral("Castors"))->isExpanded());

        tree->setCurrentItem(nullptr);
        ct->FullCollapseThisTreeItem1->trigger(); // no node: nothing
        QCOMPARE(root->childCount(), 10);
    }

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
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(tree, &enter);
        QVERIFY(!tree->hasFocus());
        program->DM->fProcessIsActive = false;
        QApplication::setActiveWindow(form);
        QCoreApplication::sendEvent(tree, &enter);
        QVERIFY(tree->hasFocus());

        // Without the focus the selected node shows no highlight but stays selected.
        form->ShowAllBtn->setFocus();
        QVERIFY(tree->currentItem());
        QCOMPARE(tree->palette().color(QPalette::Inactive, QPalette::Highlight),
                 tree->palette().color(QPalette::Active, QPalette::Base));
    }

    void longMergeShowsThePanelAndEveryMergeCountsRows_data()
    {
        QTest::addColumn<int>("categories");
        // The vendor row's empty category is one more row of the query.
        QTest::newRow("500 rows: no panel") << 499;
        QTest::newRow("501 rows: panel") << 500;
    }
    void longMergeShowsThePanelAndEveryMergeCountsRows()
    {
        QFETCH(int, categories);
        QList<pricelist::Product> products;
        for (int i = 0; i < categories; ++i)
            products.append({QStringLiteral("P-%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("Cat %1").arg(i, 4, 10, QLatin1Char('0'))});
        BesideProgram book(QStringLiteral("merge%1").arg(categories));
        QVERIFY(pricelist::Write(book.path, pricelist::Workbook(QStringLiteral("Prices"), QStringLiteral("V"), products)));

        PumpRecorder rec;
        TProgram *seen = nullptr;
        struct Sample { bool panel = false; bool window = false; QString status; QString row; int max = 0; int value = 0; bool updates = true; };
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
                QCOMPARE(s.status, QStringLiteral("Merging (501 records) into tree"));
                QCOMPARE(s.max, 501);
            }
        }
        if (big)
            QCOMPARE(samples.last().value, 501);
        QVERIFY(!form->PleaseWaitPanel->isVisible());
        QCOMPARE(form->Label2->text(), QString());
        QVERIFY(form->ProductTreeView1->updatesEnabled());
        QVERIFY(!program->DM->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
    }

    void failedMergeSaysSoAndCleansUp()
    {
        BesideProgram book("basic.xls", QStringLiteral("fail"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        QTreeWidgetItem *hooks = child(form->ProductTreeView1->topLevelItem(0), QStringLiteral("Hooks"));

        dm->SQLDatabaseName = QStringLiteral("Elsewhere");
        form->CategoryTree->SetTreeviewContainers(PriceSheetName, hooks);
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].kind, ui::BoxKind::ApplicationBox);
        QCOMPARE(rec.boxes[0].icon, ui::Icon::Information);
        QCOMPARE(rec.boxes[0].buttons, ui::Buttons(ui::Button::Ok));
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
        QCOMPARE(rec.boxes.size(), 2);
        QCOMPARE(rec.boxes[1].kind, ui::BoxKind::ErrorReport);
        QVERIFY(!dm->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        QCOMPARE(hooks->childCount(), 0);
    }
};

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestBrowse test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_browse.moc"
