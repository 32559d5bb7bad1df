// The main window's layout, toolbar commands, wheel routing and keyboard use, through the
// real window with boxes, shell opens, monitors and the pointer faked by the recorder.

#include "adodb.h"
#include "messagerecorder.h"
#include "oleautomation.h"
#include "productsearch.h"
#include "programtexts.h"
#include "tcategorytree.h"
#include "tdbnavigator.h"
#include "tdm.h"
#include "tgradientpanel.h"
#include "tmainform.h"
#include "tquickfind.h"
#include "tvolgafindedit.h"
#include "tmaintoolbar.h"
#include "tnumberedit.h"
#include "tproductsgrid.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QWheelEvent>

namespace {

// Puts a test workbook into the program's own directory for as long as the object lives. Declare
// it before the program that opens it: locals are destroyed in reverse order, so the program is
// gone before the file is removed.
class BesideProgram {
public:
    BesideProgram(const char *fixture, const QString &tag)
    {
        static int counter = 0;
        // The process id keeps test runs going on at the same time apart, the counter keeps copies
        // within one run apart. In process 4711 the first copy tagged "layout" becomes
        // tml4711-1-layout.xls.
        base = QStringLiteral("tml%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(++counter).arg(tag);
        path = QDir(QCoreApplication::applicationDirPath()).filePath(base + QStringLiteral(".xls"));
        // QFile::copy() refuses to overwrite, so a file left by an earlier process with the same
        // id has to go first.
        QFile::remove(path);
        QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(fixture), path);
    }
    ~BesideProgram() { QFile::remove(path); }
    QString base, path;
};

// Hands over the arguments as a command line would: the program's path first, then the workbook's
// name without its extension. Start-up has run by the time this returns.
std::unique_ptr<TProgram> start(const BesideProgram &book)
{
    return std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), book.base});
}

// The rectangle of w in the coordinates of ancestor, which must really be a parent of w at some
// level. Its bottom() and right() are the last pixel inside: a top of 0 and a height of 33 give a
// bottom of 32.
QRect in(QWidget *w, QWidget *ancestor) { return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size()); }

// Turns the wheel over the centre of w. A negative delta turns it towards the user, which scrolls
// down; 120 is one notch of an ordinary mouse, so -240 is two.
void wheelOver(QWidget *w, int delta)
{
    const QPoint local = w->rect().center();
    QWheelEvent e(local, w->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // Qt addresses a wheel turn to the control under the pointer, whichever has the focus.
    QWidget *under = QApplication::widgetAt(w->mapToGlobal(local));
    // Fails when w is hidden or another control covers its centre. The macro returns from this
    // helper only; the calling test goes on, already marked as failed.
    QVERIFY(under == w);
    // Goes through the application object, so event filters installed on it see the turn before
    // the control does. Calling the control's handler directly would leave them out.
    QCoreApplication::sendEvent(under, &e);
}

} // namespace

class TestMainLayout : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test, so a class registered or removed by one test does not reach the next.
    void init() { automation::resetRegistry(); }

    void regionsSitWhereTheyBelong()
    {
        {
            // A main window on its own, with no program and no workbook behind it, shows the state
            // before the first category load. The block ends its life before the program below
            // builds its own window.
            TMainform bare;
            QVERIFY(!bare.Splitter1Visible()); // shown by the first category load
            QCOMPARE(bare.size(), QSize(807, 561));
            const Qt::WindowFlags f = bare.windowFlags();
            QVERIFY(f & Qt::WindowSystemMenuHint && f & Qt::WindowCloseButtonHint);
            QVERIFY(!(f & Qt::WindowMinimizeButtonHint) && !(f & Qt::WindowMaximizeButtonHint));
            QCOMPARE(bare.windowTitle(), QStringLiteral("Product Price Search"));
        }
        BesideProgram book("nasty.xls", QStringLiteral("layout"));
        // In place before the program starts, so that boxes raised during start-up are caught too,
        // and still there when the program is destroyed.
        ui::MessageRecorder rec;
        auto program = start(book);
        // A borrowed pointer: the program owns the window, so it is valid only while program
        // lives.
        TMainform *form = program->Mainform.get();
        QCOMPARE(form->TopBand->height(), 33);
        QCOMPARE(form->TopBand->geometry().top(), 0);
        QVERIFY(form->TopBand->isAncestorOf(form->Label10) && form->TopBand->isAncestorOf(form->Panel1)
                && form->TopBand->isAncestorOf(form->DBNavigator1));
        QCOMPARE(form->Panel1->size(), QSize(325, 25));
        const QRect nav = in(form->DBNavigator1, form);
        // The navigator sits at the right edge. At a width of 807 its last pixel must lie beyond
        // 787.
        QVERIFY(nav.right() > form->width() - 20);
        QVERIFY(in(form->Label10, form).right() < in(form->Panel1, form).left());
        // The toolbar keeps its place relative to the width.
        for (int width : {807, 1100}) {
            // The new size reaches the child controls only when the layout has run, hence the
            // event round before measuring.
            form->resize(width, 561);
            QCoreApplication::processEvents();
            // Near the middle is enough, as the controls on both sides differ in width. At 1100
            // the middle is 550, so the centre of Panel1 may lie from 491 to 609.
            QVERIFY(qAbs(in(form->Panel1, form).center().x() - width / 2) < 60);
        }
        // Back to the size the window starts with, for the checks that follow.
        form->resize(807, 561);
        QCoreApplication::processEvents();

        QCOMPARE(form->Splitter2->widget(0), form->ProductTreeView1);
        QCOMPARE(form->Splitter2->widget(1), form->FullSrchPnl);
        QCOMPARE(form->FullSrchPnl->width(), 215);
        QVERIFY(in(form->Label4, form->FullSrchPnl).top() < 40);
        QCOMPARE(form->Label4->text(), QStringLiteral("Set your Profit Margin %"));
        QCOMPARE(form->ProductGridPanel->height(), 218);
        QVERIFY(form->ProductGridPanel->isAncestorOf(form->ProductsGrid));
        QVERIFY(in(form->ProductGridPanel, form).top() > in(form->ProductTreeView1, form).bottom());
        QCOMPARE(form->StatusLine->height(), 21);
        // bottom() names the last pixel row, so a status line that touches the lower edge of a
        // window 561 high ends at 560.
        QCOMPARE(in(form->StatusLine, form).bottom(), form->height() - 1);
        QVERIFY(!form->PleaseWaitPanel->isVisible());
        // The panel is hidden at this point, but a hidden control keeps its geometry, so its place
        // can still be checked.
        QVERIFY(in(form->Splitter2, form).contains(in(form->PleaseWaitPanel, form).center()));
        QVERIFY(form->Splitter1Visible()); // the root click at start-up listed products

        // The look, kept for a person to check.
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
        // The scale factor goes into the file name, so runs at different scales do not overwrite
        // each other's picture: a factor of 2 gives mainwindow-nasty-x2.png, no factor gives
        // mainwindow-nasty.png.
        const QString shot = QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QStringLiteral("mainwindow-nasty") + (scale.isEmpty() ? QString() : "-x" + scale)
                                           + QStringLiteral(".png"));
        QVERIFY(form->grab().save(shot));
    }

    void toolbarButtonsInOrderWithTheirHints()
    {
        BesideProgram book("basic.xls", QStringLiteral("toolbar"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        // Only direct children of Panel1 count. The list follows the order of the children within
        // their parent, so the comparison below checks that order, not the positions on the
        // screen.
        const QList<QToolButton *> buttons = form->Panel1->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly);
        QStringList names, hints;
        for (QToolButton *b : buttons) {
            QVERIFY(!b->icon().isNull());
            QVERIFY(!b->accessibleName().isEmpty());
            // The hint must show the shortcut in the platform's own spelling. The object name is
            // given as the message, since a failure inside the loop would not tell which button it
            // was.
            QVERIFY2(!b->shortcut().isEmpty() && b->toolTip().contains(b->shortcut().toString(QKeySequence::NativeText)),
                     qPrintable(b->objectName()));
            names << b->objectName();
            // Cuts off the shortcut, which follows the hint in brackets. The last bracket is
            // looked for because a hint may hold one itself: "(will be read only)" has to stay.
            hints << b->toolTip().left(b->toolTip().lastIndexOf(QStringLiteral(" (")));
        }
        QCOMPARE(names, QStringList({"CollapseToRibbonBtn", "ExpandWindow", "ShowReadMeBtn", "FullSrchPnlBtn",
                                     "ProductGridPanelBtn", "ProductTreeViewCollapseBtn", "ProductTreeViewExpandBtn",
                                     "AppFolderBtn", "CheckForUpdatesBtn", "ExcelBtn", "CalulatorBtn"}));
        QCOMPARE(hints.mid(2), QStringList({"Show ReadMe text document", "Show/Hide Search panel", "Show/Hide Product Grid",
                                            "Collapse active tree nodes", "Expand active tree nodes", "Open application folder",
                                            "Check for program updates", "Open data spreadsheet (will be read only)",
                                            "Open Margin Calculator"}));
        QCOMPARE(hints[0], QStringLiteral("Collapse window to Ribbon height"));
        // The hint window shows the hint, then the help line, for 4000 ms.
        QToolButton *b = form->Toolbar->ExcelBtn;
        // Asks for the hint directly instead of resting the pointer on the button and waiting for
        // Qt's delay.
        QHelpEvent help(QEvent::ToolTip, b->rect().center(), b->mapToGlobal(b->rect().center()));
        QCoreApplication::sendEvent(b, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // The help line is added only when the hint is shown; the button's own toolTip() does not
        // hold it.
        QCOMPARE(QToolTip::text(), b->toolTip() + QStringLiteral("\n\nPress F1 for more help."));
        QCOMPARE(ui::hintHidePause(), 4000);
        // The hint window is shared by the whole application, so it is not left standing for the
        // next test.
        QToolTip::hideText();
    }

    void windowCommandsFollowTheMonitorUnderThePointer()
    {
        BesideProgram book("basic.xls", QStringLiteral("monitors"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TMainToolbar *bar = form->Toolbar;
        // Each monitor is a pair of the whole area and the smaller work area, here 40 pixels less
        // in height. The heights expected below, 768 and 1080, come from the whole area.
        rec.fakeMonitors = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                            {QRect(1920, 0, 1366, 768), QRect(1920, 0, 1366, 728)}};
        form->setGeometry(100, 100, 807, 561);
        // Read back from the frame, because the window frame may add to the left of the 100 asked
        // for. Collapsing must keep this value.
        const int left = form->frameGeometry().left();
        // The second monitor spans x from 1920 to 3285. The window itself stays on the first, so
        // the two commands below can be told apart by the monitor they use.
        rec.fakePointer = QPoint(2000, 300); // on the second monitor

        QTest::mouseClick(bar->CollapseToRibbonBtn, Qt::LeftButton);
        QCOMPARE(form->frameGeometry().height(), 90);
        QCOMPARE(form->frameGeometry().top(), 5);
        QCOMPARE(form->frameGeometry().left(), left);
        QCOMPARE(form->width(), 807);

        // From any other height: 600, centred on the pointer's monitor; from 600: tall.
        QTest::mouseClick(bar->ExpandWindow, Qt::LeftButton);
        QCOMPARE(form->frameGeometry().height(), 600);
        // The second monitor gives (768 - 600) / 2 = 84; the first would have given 240.
        QCOMPARE(form->frameGeometry().top(), (768 - 600) / 2);
        QTest::mouseClick(bar->ExpandWindow, Qt::LeftButton);
        // 1080 - 46 = 1034. The second monitor, 768 high, would have given 722 instead.
        QCOMPARE(form->frameGeometry().height(), 1080 - 46); // the monitor that holds the window
        QCOMPARE(form->frameGeometry().top(), 0);
        // 1034 counts as any other height again, so repeated clicks switch between 600 and tall.
        QTest::mouseClick(bar->ExpandWindow, Qt::LeftButton);
        QCOMPARE(form->frameGeometry().height(), 600);

        // Show and hide the panels.
        QTest::mouseClick(bar->FullSrchPnlBtn, Qt::LeftButton);
        QVERIFY(!form->FullSrchPnl->isVisible());
        // Only the panel goes; the splitter with the product tree in it stays.
        QVERIFY(form->Splitter2->isVisible());
        QTest::mouseClick(bar->FullSrchPnlBtn, Qt::LeftButton);
        QVERIFY(form->FullSrchPnl->isVisible());
        // The panel must come back to its old place after the tree, not merely become visible.
        QCOMPARE(form->Splitter2->indexOf(form->FullSrchPnl), 1);
        QTest::mouseClick(bar->ProductGridPanelBtn, Qt::LeftButton);
        QVERIFY(!form->ProductGridPanel->isVisible());
        // Splitter1 belongs to the grid panel and has to vanish and return together with it.
        QVERIFY(!form->Splitter1Visible());
        QTest::mouseClick(bar->ProductGridPanelBtn, Qt::LeftButton);
        QVERIFY(form->ProductGridPanel->isVisible());
        QVERIFY(form->Splitter1Visible());
        QCOMPARE(rec.boxes.size(), 0);

        // A maximised window ignores the collapse command, so its frame must be the same before
        // and after.
        form->showMaximized();
        const QRect before = form->frameGeometry();
        bar->CollapseToRibbonBtnClick();
        QCOMPARE(form->frameGeometry(), before);
    }

    void filesBesideTheProgramOpenThroughTheShell()
    {
        BesideProgram book("basic.xls", QStringLiteral("shell"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TMainToolbar *bar = form->Toolbar;
        QTemporaryDir dir;
        const QString saved = AppFolder;
        // An empty folder takes the place of the program's, so none of the files are found at
        // first. The separator at the end is needed because the paths are made by appending a file
        // name directly. AppFolder is a global that outlives this test, hence the saved copy.
        AppFolder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        DataFolder = AppFolder;

        QTest::mouseClick(bar->ShowReadMeBtn, Qt::LeftButton);
        QTest::mouseClick(bar->CalulatorBtn, Qt::LeftButton);
        QTest::mouseClick(bar->ExcelBtn, Qt::LeftButton);
        // One box per button, in the order of the clicks, so the index below tells which button
        // raised it.
        QCOMPARE(rec.boxes.size(), 3);
        for (const ui::MessageBox &b : rec.boxes) {
            QCOMPARE(b.kind, ui::BoxKind::SystemMessageBox);
            QCOMPARE(b.title, QStringLiteral("Problem!"));
            QCOMPARE(b.icon, ui::Icon::Error);
            QVERIFY(!b.owner);
        }
        QCOMPARE(rec.boxes[0].text, QStringLiteral("Cannot find ") + AppFolder + QStringLiteral("ReadMe.txt"));
        QVERIFY(rec.boxes[0].topmost);
        QCOMPARE(rec.boxes[1].text, QStringLiteral("Cannot find ") + TMainToolbar::CalculatorPath(AppFolder));
        QCOMPARE(rec.boxes[2].text, QStringLiteral("Sorry - cannot find file ...\r\n\r\n") + AppFolder + book.base
                                        + QStringLiteral(".xls\r\n\r\nMake sure the Pricing Import Source(spreadsheet name)is PLRN.xls"));
        // A file that is not found must not be handed to the shell either.
        QVERIFY(rec.opened.isEmpty());

        // Empty files do: the buttons need them to exist, and the recorder takes the opens instead
        // of a real application.
        for (const QString &name : {QStringLiteral("ReadMe.txt"), QStringLiteral("MarginCalculator"), book.base + ".xls"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QTest::mouseClick(bar->ShowReadMeBtn, Qt::LeftButton);
        QTest::mouseClick(bar->CalulatorBtn, Qt::LeftButton);
        QTest::mouseClick(bar->ExcelBtn, Qt::LeftButton);
        QTest::mouseClick(bar->AppFolderBtn, Qt::LeftButton);
        // Still the three boxes from before: the second round of clicks raised none.
        QCOMPARE(rec.boxes.size(), 3);
        QCOMPARE(rec.opened.size(), 4);
        QCOMPARE(rec.opened[0].target, AppFolder + QStringLiteral("ReadMe.txt"));
        QCOMPARE(rec.opened[1].target, TMainToolbar::CalculatorPath(AppFolder));
#ifdef Q_OS_WIN
        // Here the spreadsheet application is the target and the workbook its argument; on other
        // systems the workbook's path itself is opened.
        QCOMPARE(rec.opened[2].target, QStringLiteral("excel.exe"));
        QCOMPARE(rec.opened[2].arguments, QStringList{AppFolder + book.base + ".xls"});
#else
        QCOMPARE(rec.opened[2].target, AppFolder + book.base + ".xls");
#endif
        QCOMPARE(rec.opened[3].target, AppFolder);
        AppFolder = DataFolder = saved;
    }

    void wheelGoesToTheControlUnderThePointer()
    {
        BesideProgram book("nasty.xls", QStringLiteral("wheel"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        QApplication::setActiveWindow(form);
        // With every branch open the tree is taller than its viewport. The check on maximum()
        // makes sure of it, as a tree that fits could not scroll.
        form->ProductTreeView1->expandAll();
        QCoreApplication::processEvents();
        QScrollBar *treeBar = form->ProductTreeView1->verticalScrollBar();
        QVERIFY(treeBar->maximum() > 0);
        treeBar->setValue(0);

        // The focus starts elsewhere, so finding it on the tree afterwards shows that the wheel
        // turn moved it.
        form->ProductsGrid->setFocus();
        wheelOver(form->ProductTreeView1->viewport(), -240);
        QVERIFY(treeBar->value() > 0);
        QVERIFY(form->ProductTreeView1->hasFocus());

        // Also a control that Qt gives no focus for a wheel turn.
        QVERIFY(form->QuickFind->QuickFind1->focusPolicy() != Qt::WheelFocus);
        wheelOver(form->QuickFind->QuickFind1, -120);
        QVERIFY(form->QuickFind->QuickFind1->hasFocus());

        // With the description viewer open the wheel behaves as Qt's own: the focus stays.
        form->fEditorIsActive = true;
        // The turn still goes to the tree, since the pointer is there, but the grid must keep the
        // focus while fEditorIsActive is set.
        form->ProductsGrid->setFocus();
        wheelOver(form->ProductTreeView1->viewport(), -240);
        QVERIFY(form->ProductsGrid->hasFocus());
        form->fEditorIsActive = false;
    }

    void keyboardAloneBrowsesAndEveryControlIsNamed()
    {
        BesideProgram book("basic.xls", QStringLiteral("keys"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        form->activateWindow();
        // Keyboard focus and shortcuts work only in the active window, and the window system may
        // take a moment to activate it.
        QVERIFY(QTest::qWaitForWindowActive(form));
        QTreeWidget *tree = form->ProductTreeView1;
        tree->setFocus();
        QVERIFY(tree->hasFocus());

        // Down to the first category: its products are listed.
        QTest::keyClick(tree, Qt::Key_Down);
        // Start-up leaves the root selected, so one step down lands on its first child.
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Adhesives"));
        QCOMPARE(program->DM->PLRN->RecordCount(), 7);
        // Tab reaches the grid; the arrow keys move the shared row.
        for (int i = 0; i < 12 && !form->ProductsGrid->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The loop gives up after 12 presses of Tab, so a grid that the keyboard cannot reach
        // fails here instead of looping for ever.
        QVERIFY(form->ProductsGrid->hasFocus());
        QTest::keyClick(form->ProductsGrid, Qt::Key_Down);
        // RecNo() counts from 1. The fresh list stands on row 1, and one key press in the grid
        // moves the dataset itself to row 2.
        QCOMPARE(program->DM->PLRN->RecNo(), 2);
        // The toolbar's shortcuts work wherever the focus is.
        int toggles = 0;
        // The clicks are counted apart from the panel's state, so that a shortcut which fires
        // twice, hiding and showing again, does not pass unnoticed.
        connect(form->Toolbar->ProductGridPanelBtn, &QToolButton::clicked, [&] { ++toggles; });
        // A shortcut presses the button briefly, as a click would.
        QTest::keyClick(form->ProductsGrid, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(toggles, 1);
        QVERIFY(!form->ProductGridPanel->isVisible());
        // Sent to the tree this time: the grid has just been hidden along with its panel.
        QTest::keyClick(tree, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(form->ProductGridPanel->isVisible());
        QTest::keyClick(tree, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier); // show all
        QTRY_COMPARE(program->DM->PLRN->RecordCount(), 61);

        QStringList unnamed;
        // Checks what a user can act on: controls that take the focus, and buttons even if they do
        // not. Plain labels and containers are passed over, as are widgets without an accessible
        // interface.
        for (QWidget *w : form->findChildren<QWidget *>()) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
            if (!a || !(w->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton *>(w)))
                continue;
            if (a->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
        }
        // Compared once after the loop, so a single run lists all the nameless controls.
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1String(", "))));
    }
};

// Written out instead of using Qt's ready-made macro because the windows need a TApplication. It
// must exist before the first widget is made.
int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestMainLayout test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainlayout.moc"
