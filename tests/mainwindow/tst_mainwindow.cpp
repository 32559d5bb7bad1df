/*
 * Starts the whole program on small workbooks copied beside the test executable and checks what
 * start-up leaves behind: globals, connection, windows and message boxes. A typical test makes a
 * BesideProgram, then a MessageRecorder, then calls startProgram(); this order lets the recorder
 * catch boxes raised inside the TProgram constructor and keeps the file until the program is gone.
 * What holds only during start-up is observed through the hook passed to startProgram() or through
 * rec.onShow. Smaller tests use TMainform, TPleaseWait or the static functions of TDM alone.
 * Globals such as WorkbookName and AppFolder outlive a test, while init() resets the class
 * registry before each one.
 */
#include "adodb.h"
#include "busycursor.h"
#include "excelapplication.h"
#include "messagerecorder.h"
#include "oleautomation.h"
#include "productsearch.h"
#include "programtexts.h"
#include "tdm.h"
#include "tgradientpanel.h"
#include "tmainform.h"
#include "tnumberedit.h"
#include "tpleasewait.h"
#include "tproductlist.h"
#include "tproductsgrid.h"
#include "treenode.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <latch>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// A workbook copied beside the test program under a name of its own, as the program finds its
// workbook beside itself. Removed again at the end of the test.
class BesideProgram {
public:
    // An empty source copies nothing and only reserves a name: the test of a missing workbook
    // relies on that, and the test of unreadable ones writes its own file to path. The tag goes
    // into the file name unchanged, so it may hold any character the file system accepts.
    BesideProgram(const QString &source, const QString &tag, const QString &suffix = QStringLiteral(".xls"))
    {
        static int counter = 0;
        // In process 4711 the first copy tagged "basic" gets the base name tmw4711-1-basic. The
        // base is what the program gets as its argument; only path carries the suffix.
        base = QStringLiteral("tmw%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(++counter).arg(tag);
        path = QDir(QCoreApplication::applicationDirPath()).filePath(base + suffix);
        // QFile::copy() does not overwrite, and the test of a missing workbook needs the place to
        // be empty.
        QFile::remove(path);
        if (!source.isEmpty())
            QFile::copy(source, path);
    }
    ~BesideProgram() { QFile::remove(path); }
    QString base;
    QString path;
};

// The macro has to be defined as a quoted string, since the compiler joins it with the slash that
// follows.
QString sharedData(const char *name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name); }
QString ownData(const char *name) { return QStringLiteral(PL_MAINWINDOW_DATA_DIR "/") + QLatin1String(name); }

// The program keeps and shows paths with the separators of the system, so expected paths are
// turned the same way. On Unix this changes nothing.
QString nativePath(const QString &path) { return QDir::toNativeSeparators(path); }

// Takes the arguments without the program's own path, which is put in front here. The hook runs
// inside the constructor, when the windows and the data module exist but the workbook has not been
// opened; it is the place to set handlers or to keep a pointer to the program, as the returned one
// is not available until start-up is over.
std::unique_ptr<TProgram> startProgram(const QStringList &args, const std::function<void(TProgram &)> &before = {})
{
    QStringList argv{QCoreApplication::applicationFilePath()};
    argv += args;
    return std::make_unique<TProgram>(argv, before);
}

QStringList sqlLines(TADOQuery *q) { return q->SQL().Lines(); }

const QString kProviderNote = QStringLiteral("Note that this application version requires Microsoft Excel to be available.");

} // namespace

class TestMainwindow : public QObject {
    Q_OBJECT
private slots:
#ifdef __GLIBC__
    // First: the heaps a process has made are never given back.
    void threadsStartedAtOnceShareThreeHeaps()
    {
        // Counts the heaps by their opening tags in the allocator's XML report. The stream has to
        // be closed before text and size are read, as only then are they sure to be complete; the
        // buffer then belongs to the caller, hence the free().
        auto heaps = [] {
            char *text = nullptr;
            std::size_t size = 0;
            FILE *f = open_memstream(&text, &size);
            malloc_info(0, f);
            std::fclose(f);
            const qsizetype n = QByteArray(text, qsizetype(size)).count("<heap nr=");
            std::free(text);
            return n;
        };
        // Set before the threads exist, because a limit does not take back heaps already made. For
        // the same reason the count so far is taken into the expected value below.
        TProgram::ShareHeaps();
        const qsizetype before = heaps();
        // Six threads that each hold memory at the same time would take a heap each.
        constexpr int kThreads = 6;
        // Two latches hold the threads in step: allocated tells this thread that all six own a
        // block, and done keeps them from freeing it until the heaps have been counted. Without
        // the second, an early thread could finish and leave its heap to a later one.
        std::latch allocated(kThreads), done(1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&] {
                void *volatile p = std::malloc(4096); // (an unused block may be optimised away)
                static_cast<char *>(p)[0] = 1;
                allocated.count_down();
                done.wait();
                std::free(p);
            });
        allocated.wait();
        const qsizetype after = heaps();
        // Must come before the joins, as the threads wait for it.
        done.count_down();
        for (std::thread &t : threads)
            t.join();
        // Compared only after the joins: a failed comparison returns at once, and destroying a
        // thread that was not joined ends the process. With one heap before, three are expected;
        // with five already there, still five.
        QCOMPARE(after, std::max<qsizetype>(before, 3));
    }
#endif

    void programFolderAsTheSystemTellsIt()
    {
        // A read started before Qt starts finds the list by the system's word: it must name the
        // folder Qt names, or start-up reads the list a second time.
        QCOMPARE(SystemProgramFolder(), ProgramFolder());
    }

    void init()
    {
        automation::resetRegistry();
        // The plain C locale keeps numbers the same on every machine: 27.5, never 27,5.
        QLocale::setDefault(QLocale::c());
    }

    void startsOnTheWorkbookBesideTheProgram()
    {
        BesideProgram book(sharedData("basic.xls"), QStringLiteral("basic"));
        ui::MessageRecorder rec;

        // Each default is the opposite of what is expected, so a handler that is never called
        // fails the checks below instead of passing by chance.
        struct Seen { bool pleaseWaitVisible = false; QString status; bool busy = true; bool hourglass = false; int clicks = 0; };
        Seen seen;
        // The handler keeps references to seen and to the program. Both stay valid: seen is
        // declared before program and so outlives it, and the program stays where it was built.
        auto program = startProgram({book.base}, [&](TProgram &p) {
            p.Mainform->SetProductTreeView1ClickHandler([&seen, &p] {
                ++seen.clicks;
                seen.pleaseWaitVisible = p.PleaseWait->isVisible();
                seen.status = p.PleaseWait->CurrentProcessLbl->text();
                seen.busy = p.DM->fProcessIsActive;
                seen.hourglass = ui::screenCursor() == ui::ScreenCursor::HourGlass;
            });
        });
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();

        // On failure this prints the texts of the boxes, which usually names the cause at once.
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        QCOMPARE(ui::applicationTitle(), QStringLiteral("Acme Hardware Product Search"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Acme Hardware Price Search"));
        QVERIFY(program->MainformOpen());

        QCOMPARE(WorkbookName, book.base);
        QCOMPARE(WorkbookPath, nativePath(book.path));
        QCOMPARE(dm->SQLDatabaseName, book.base);
        QCOMPARE(PriceSheetName, QStringLiteral("Prices"));
        QCOMPARE(VendorName, QStringLiteral("Acme Hardware"));
        // Compared in full, since items are easily lost or reordered when the string is put
        // together. The path must appear in the system's own spelling.
        QCOMPARE(dm->Cstring,
                 QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=") + nativePath(book.path)
                     + QStringLiteral(";Mode=Share Deny Write;Extended Properties=Excel 8.0;Persist Security Info=False;"
                                      "Jet OLEDB:System database=\"\";Jet OLEDB:Registry Path=\"\";"
                                      "Jet OLEDB:Database Password=\"\";Jet OLEDB:Engine Type=35;"
                                      "Jet OLEDB:Database Locking Mode=0;Jet OLEDB:Global Partial Bulk Ops=2;"
                                      "Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password=\"\";"
                                      "Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;"
                                      "Jet OLEDB:Don't Copy Locale on Compact=False;"
                                      "Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False;HDR=YES"));
        QVERIFY(dm->PLRNDB->Connected());
        QCOMPARE(dm->PLRNDB->CommandTimeout(), 60);
        QVERIFY(!dm->PLRNDB->LoginPrompt());
        // The Mode property of the connection and the Mode item inside the string hold different
        // values, and each is checked for its own.
        QCOMPARE(dm->PLRNDB->Mode(), cmShareDenyNone);
        QCOMPARE(dm->PLRN->CommandTimeout(), 30);
        QCOMPARE(dm->ADOReadWrite->CommandTimeout(), 60);
        QCOMPARE(dm->ADOReadOnly->LockType(), ltReadOnly);
        QCOMPARE(dm->PLRNdata->DataSet(), dm->PLRN);

        // The tree: one root named after the price sheet, selected, images 10 and 11.
        QTreeWidget *tree = form->ProductTreeView1;
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem *root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("Prices"));
        QCOMPARE(root->data(0, ImageIndexRole).toInt(), 10);
        QCOMPARE(root->data(0, SelectedIndexRole).toInt(), 11);
        QCOMPARE(tree->currentItem(), root);

        // The product list: every row with an order code (the vendor row has one), by order code.
        QCOMPARE(sqlLines(dm->PLRN), QStringList({QStringLiteral("Select* from [") + book.base + QStringLiteral("].[Prices$]"),
                                                  QStringLiteral(" where ProductOrderCode <> ''"),
                                                  QStringLiteral(" ORDER BY ProductOrderCode")}));
        QCOMPARE(dm->PLRN->RecordCount(), 61);
        QVERIFY(dm->PLRN->lastOpenRanAhead()); // made while the windows were built
        // The vendor row comes first because the order ignores case: in "Acme" and "ADH" the c
        // sorts before the d. By character codes the capital D would come first and row 0 would be
        // a product.
        QCOMPARE(dm->PLRN->FieldByName(QStringLiteral("ProductOrderCode")).AsString(), QStringLiteral("Acme Hardware"));
        QCOMPARE(form->ProductsGrid->model()->rowCount(), 61);
        QCOMPARE(form->ProductsGrid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Order Code"));
        // Row 0 is the vendor row, so the first product stands in row 1.
        QCOMPARE(form->ProductsGrid->model()->index(1, 0).data().toString(), QStringLiteral("ADH-10832"));

        QCOMPARE(form->DiscountTb->text(), QStringLiteral("25"));
        // The handler set above takes the place of the program's own, so the root click loaded no
        // category here. After an ordinary start the splitter is visible.
        QVERIFY(!form->Splitter1Visible());             // shown by the first category load
        QVERIFY(form->ProductGridPanel->isVisible());
        QVERIFY(form->FullSrchPnl->isVisible());
        QVERIFY(!form->PleaseWaitPanel->isVisible());
        QCOMPARE(form->Label10->text(), QStringLiteral("Product QuickFind"));
        QCOMPARE(form->Label10->toolTip(), WorkbookPath);

        // The tree's click ran once, with the please-wait window still up, the data module idle.
        QCOMPARE(seen.clicks, 1);
        QVERIFY(seen.pleaseWaitVisible);
        QCOMPARE(seen.status, QStringLiteral("...Getting discount setting"));
        QVERIFY(!seen.busy);
        QVERIFY(seen.hourglass);

        QVERIFY(!program->PleaseWait->isVisible());
        QCOMPARE(program->PleaseWait->CurrentProcessLbl->text(), QString());
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        QVERIFY(!dm->fProcessIsActive);
        // Either no such class is registered or none of its servers is still running; the second
        // question is asked only if the first answer is yes.
        QVERIFY(!automation::classRegistered(QStringLiteral("Excel.Application"))
                || !TDM::IsObjectActive(QStringLiteral("Excel.Application"))); // every server quit again

        // While the data module is busy a click on the tree is dropped.
        dm->fProcessIsActive = true;
        // Item views get their mouse events through the viewport, so the click goes there, in the
        // viewport's coordinates.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
        QCOMPARE(seen.clicks, 1);
        dm->fProcessIsActive = false;
        // The same click with the flag cleared is taken, which shows that the flag alone stopped
        // the one before.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
        QCOMPARE(seen.clicks, 2);
    }

    void bundledSampleStartsCleanly()
    {
        // Works on a copy, so the sample in the source folder is not opened itself.
        BesideProgram book(QStringLiteral(PL_APP_SOURCE_DIR "/PLRN.xls"), QStringLiteral("sample"));
        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        QCOMPARE(program->Mainform->windowTitle(), QStringLiteral("Acme Hardware Price Search"));
        QCOMPARE(program->DM->PLRN->RecordCount(), 401);
        QCOMPARE(program->Mainform->DiscountTb->text(), QStringLiteral("25"));
    }

    // Each row gives a workbook, the margin text expected from it and the vendor. The fraction
    // must survive as 27.5, not be rounded to 27 or 28, and blanks around a vendor's name must be
    // gone while the apostrophe, the ampersand and the umlaut stay.
    void marginIsShownAsTheCellHoldsIt_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("margin");
        QTest::addColumn<QString>("vendor");
        QTest::newRow("whole number") << sharedData("basic-libreoffice.xls") << "25" << "Acme Hardware";
        QTest::newRow("fraction") << sharedData("formulas.xls") << "27.5" << "Brightline Fixings";
        QTest::newRow("vendor with blanks around it") << sharedData("nasty.xls") << "25" << QStringLiteral("O'Brien & Söhne Fixings Pty. Ltd.");
    }
    void marginIsShownAsTheCellHoldsIt()
    {
        QFETCH(QString, file);
        QFETCH(QString, margin);
        QFETCH(QString, vendor);
        BesideProgram book(file, QStringLiteral("margin"));
        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        QCOMPARE(program->Mainform->DiscountTb->text(), margin);
        QCOMPARE(VendorName, vendor);
        // The title is built from the vendor's name as trimmed, so blanks left over would show
        // here as well.
        QCOMPARE(program->Mainform->windowTitle(), vendor + QStringLiteral(" Price Search"));
    }

    // The tag becomes part of the workbook's name and so travels through the file path, the
    // connection string and the SQL text. Each row holds characters with a meaning of their own in
    // one of them.
    void oddWorkbookNamesStayNames_data()
    {
        QTest::addColumn<QString>("tag");
        // Put into the connection string without quoting, this would end the path at the first
        // semicolon and add two items: one that turns the header row off and one that names
        // another source.
        QTest::newRow("connection items") << QStringLiteral("x;HDR=NO;Data Source=elsewhere");
        // In the SQL text the workbook's name stands in square brackets, so a bare closing bracket
        // would end the name after the a.
        QTest::newRow("closing bracket") << QStringLiteral("a]b");
        QTest::newRow("quotes") << QStringLiteral("it's \"q\"");
    }
    void oddWorkbookNamesStayNames()
    {
        QFETCH(QString, tag);
        BesideProgram book(sharedData("basic.xls"), tag);
        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        // The whole path must come back, semicolons and all. The header check after it would fail
        // if HDR=NO had been read as an item of its own.
        QCOMPARE(program->DM->PLRNDB->DataSource(), nativePath(book.path));
        QVERIFY(program->DM->PLRNDB->HasHeaderRow());
        QCOMPARE(program->DM->PLRN->RecordCount(), 61);
        QCOMPARE(program->Mainform->windowTitle(), QStringLiteral("Acme Hardware Price Search"));
    }

    void startsOnTheXlsxOnlyWhenThereIsNoXls_data()
    {
        QTest::addColumn<bool>("withXls");
        QTest::newRow("only the .xlsx") << false;
        QTest::newRow("both: the .xls wins") << true;
    }
    void startsOnTheXlsxOnlyWhenThereIsNoXls()
    {
        QFETCH(bool, withXls);
        BesideProgram xlsx(sharedData("basic.xlsx"), QStringLiteral("newer"), QStringLiteral(".xlsx"));
        // The .xls of the same base name, or none.
        const QString xls = xlsx.path.chopped(1);
        if (withXls)
            QVERIFY(QFile::copy(sharedData("vendor-only.xls"), xls));
        // The BesideProgram object removes only the .xlsx. Removing an .xls that was never made
        // does no harm, so the guard serves both rows.
        const auto cleanup = qScopeGuard([&] { QFile::remove(xls); });
        ui::MessageRecorder rec;
        auto program = startProgram({xlsx.base});
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        // With both files present the .xlsx must be left alone, which the path, the connection
        // string and the provider below each confirm.
        const QString opened = withXls ? xls : xlsx.path;
        QCOMPARE(WorkbookPath, nativePath(opened));
        QCOMPARE(program->DM->Cstring, TDM::WorkbookConnectionString(nativePath(opened)));
        QVERIFY(program->DM->Cstring.startsWith(withXls ? QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;")
                                                        : QStringLiteral("Provider=Microsoft.ACE.OLEDB.12.0;")));
        if (!withXls) {
            // The rest of the program sees the same workbook as from the .xls.
            QVERIFY(program->DM->Cstring.contains(QStringLiteral(";Extended Properties=\"Excel 12.0 Xml;HDR=YES\";")));
            QCOMPARE(program->DM->SQLDatabaseName, xlsx.base);
            QCOMPARE(PriceSheetName, QStringLiteral("Prices"));
            QCOMPARE(VendorName, QStringLiteral("Acme Hardware"));
            QCOMPARE(program->DM->PLRN->RecordCount(), 61);
            QCOMPARE(program->Mainform->DiscountTb->text(), QStringLiteral("25"));
        }
    }

    void missingWorkbookEndsTheProgramAfterAProblemBox()
    {
        // Nothing is copied: the object only supplies a name that no file has.
        BesideProgram book(QString(), QStringLiteral("missing"));
        ui::MessageRecorder rec;
        // Again the opposites of the expected values, so that a box which never comes up cannot
        // pass.
        bool formVisibleUnderBox = false, pleaseWaitUnderBox = true;
        // The box appears while the constructor is still running, when program has no value yet.
        // The hook therefore stores a pointer for onShow to use; until then it is null and both
        // answers are false.
        TProgram *running = nullptr;
        rec.onShow = [&](const ui::MessageBox &) {
            formVisibleUnderBox = running && running->Mainform->isVisible();
            pleaseWaitUnderBox = running && running->PleaseWait->isVisible();
        };
        auto program = startProgram({book.base}, [&](TProgram &p) { running = &p; });

        QCOMPARE(rec.boxes.size(), 1);
        const ui::MessageBox &box = rec.boxes[0];
        QCOMPARE(box.kind, ui::BoxKind::SystemMessageBox);
        QCOMPARE(box.title, QStringLiteral("Problem!"));
        // AppFolder is read after the start, as start-up is what sets it.
        QCOMPARE(box.text, QStringLiteral("Cannot find ") + AppFolder + book.base
                               + QStringLiteral(".xls\r\n\r\nYou may need to save your xlsx spreadsheet in the older "
                                                "xls format to make it accessible to this application."));
        QCOMPARE(box.icon, ui::Icon::Error);
        QCOMPARE(box.buttons, ui::Buttons(ui::Button::Ok));
        QVERIFY(!box.owner);
        QVERIFY(box.topmost);
        QVERIFY(formVisibleUnderBox);
        QVERIFY(!pleaseWaitUnderBox);

        QVERIFY(!program->MainformOpen());
        // The main window never opened, so there is nothing to wait for; a message loop here would
        // hang the test.
        QCOMPARE(program->Run(), 0);                    // returns at once, no message loop
        QVERIFY(!program->DM->PLRNDB->Connected());
        QVERIFY(program->DM->Cstring.isEmpty());
        QVERIFY(WorkbookPath.isEmpty());
        // The flag stays set after a start that failed, unlike after a good one, and while it is
        // set clicks on the tree are dropped.
        QVERIFY(program->DM->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        // No vendor was read, so the title is the plain one.
        QCOMPARE(ui::applicationTitle(), QStringLiteral("Product Search"));
    }

    void unreadableWorkbookEndsTheProgramAfterTheConnectionMessage_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file") << QByteArray("ProductOrderCode,ProductCost\nHNG-1,2.50\n");
        QTest::newRow("newer workbook renamed")
            << QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00[Content_Types].xml xl/workbook.xml", 52);
        QTest::newRow("empty file") << QByteArray();
    }
    void unreadableWorkbookEndsTheProgramAfterTheConnectionMessage()
    {
        QFETCH(QByteArray, content);
        BesideProgram book(QString(), QStringLiteral("bad"));
        {
            QFile f(book.path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // What the query layer says about this file, word for word.
        QString reason;
        // Opens the same file with the same connection string but without the program, to learn
        // the reason the program should report. The expected text then follows the query layer's
        // wording instead of repeating it here. The probe is gone before the program starts.
        try {
            TADOConnection probe;
            probe.SetConnectionString(TDM::WorkbookConnectionString(nativePath(book.path)));
            probe.Open();
            QFAIL("the query layer opened a file that is no workbook");
        } catch (const KindError &e) {
            QCOMPARE(e.kind(), QStringLiteral("EOleException"));
            // The word would make the program add its note about the spreadsheet application, and
            // the text expected below would no longer fit.
            QVERIFY(!e.text().contains(QLatin1String("Provider")));
            reason = e.text();
        }

        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QCOMPARE(rec.boxes.size(), 1);
        const ui::MessageBox &box = rec.boxes[0];
        QCOMPARE(box.kind, ui::BoxKind::MessageDialog);
        QCOMPARE(box.title, QStringLiteral("Product Search"));
        QCOMPARE(box.buttons, ui::Buttons(ui::Button::Ok));
        QVERIFY(box.centred);
        // Three line breaks in a row: one after the path, then the empty place of the note, then
        // the two before the error.
        QCOMPARE(box.text, QStringLiteral("Cannot open Excel Workbook ") + nativePath(book.path)
                               + QStringLiteral("\r\n\r\n\r\nThe error was ") + reason);
        QVERIFY(!program->MainformOpen());
        QVERIFY(!program->PleaseWait->isVisible());
        QVERIFY(program->DM->fProcessIsActive);
        // The string was already set when opening failed. With a missing workbook it stays empty,
        // as start-up ends earlier.
        QCOMPARE(program->DM->Cstring, TDM::WorkbookConnectionString(nativePath(book.path)));
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
    }

    void missingProviderEndsTheProgramWithTheNote()
    {
        BesideProgram book(sharedData("basic.xls"), QStringLiteral("noprovider"));
        // The list of providers is shared by the whole process. The guard puts the entry back
        // however the test ends; without it the later tests could not open an .xls file.
        TADOConnection::UnregisterProvider(QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
        const auto restore = qScopeGuard([] { TADOConnection::RegisterProvider(QStringLiteral("Microsoft.Jet.OLEDB.4.0")); });
        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].kind, ui::BoxKind::MessageDialog);
        // Here the note fills the place between the first line break and the two before the error.
        QCOMPARE(rec.boxes[0].text, QStringLiteral("Cannot open Excel Workbook ") + nativePath(book.path)
                                        + QStringLiteral("\r\n") + kProviderNote
                                        + QStringLiteral("\r\n\r\nThe error was Provider cannot be found. It may not be properly installed."));
        QVERIFY(!program->MainformOpen());
    }

    // The note needs both the kind EOleException and the word Provider with a capital P anywhere
    // in the text. Two rows break one condition each, and the last has the right kind but not the
    // word.
    void connectionMessageNotesAMissingProvider_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("note");
        QTest::newRow("provider missing") << "EOleException" << "Provider cannot be found. It may not be properly installed." << true;
        QTest::newRow("provider inside the text") << "EOleException" << "The Provider failed" << true;
        QTest::newRow("other case") << "EOleException" << "provider cannot be found" << false;
        QTest::newRow("other kind") << "EDatabaseError" << "Provider cannot be found" << false;
        QTest::newRow("not a workbook") << "EOleException" << "External table is not in the expected format." << false;
    }
    void connectionMessageNotesAMissingProvider()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, note);
        // Only text is put together here, so the path need not exist.
        const QString path = QStringLiteral("/opt/ps/PLRN.xls");
        QCOMPARE(TDM::ConnectionFailureText(path, kind, text),
                 QStringLiteral("Cannot open Excel Workbook /opt/ps/PLRN.xls\r\n")
                     + (note ? kProviderNote : QString()) + QStringLiteral("\r\n\r\nThe error was ") + text);
    }

    // A new list shows in one paint of the grid, not in one more for the layout it left behind.
    void newRowsShowInOnePaintOfTheGrid()
    {
        BesideProgram book(sharedData("basic.xls"), QStringLiteral("onepaint"));
        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        TProductsGrid *grid = program->Mainform->ProductsGrid;
        QVERIFY(grid->isVisible());
        // Counts paint events without swallowing them: returning false lets the grid paint as
        // usual. The comparison adds 1 for a paint and 0 for any other event.
        struct Counter : QObject {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                paints += e->type() == QEvent::Paint;
                return false;
            }
        } counter;
        // Lets the paints still due from start-up pass before counting begins.
        QTest::qWait(20);
        // A table view paints in its viewport, so a filter on the view itself would miss these
        // events.
        grid->viewport()->installEventFilter(&counter);
        program->Mainform->ProductList->ShowAllBtnClick();
        // Long enough for a second paint to arrive, should one have been queued.
        QTest::qWait(25);
        QCOMPARE(counter.paints, 1);
    }

    void sheetWithoutOrderCodesWarnsThatTheTableIsEmpty()
    {
        // In this workbook not even the vendor row has an order code, so the list made at start-up
        // has no rows at all; vendorRowWithACodeIsNoEmptyTable() shows the other case.
        BesideProgram book(ownData("no-codes.xls"), QStringLiteral("nocodes"));
        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QCOMPARE(rec.boxes.size(), 1);
        const ui::MessageBox &box = rec.boxes[0];
        // This warning is another kind of box than the problem boxes, with no icon, and it does
        // not end the program.
        QCOMPARE(box.kind, ui::BoxKind::ApplicationBox);
        QCOMPARE(box.title, QStringLiteral("Warning"));
        QCOMPARE(box.text, QStringLiteral("The PLRN table is empty!"));
        QCOMPARE(box.icon, ui::Icon::None);
        QCOMPARE(box.buttons, ui::Buttons(ui::Button::Ok));
        // Start-up goes on: titles (without a vendor: a leading blank), root node, hint.
        QCOMPARE(ui::applicationTitle(), QStringLiteral(" Product Search"));
        QCOMPARE(program->Mainform->windowTitle(), QStringLiteral(" Price Search"));
        QCOMPARE(program->Mainform->ProductTreeView1->topLevelItem(0)->text(0), QStringLiteral("Prices"));
        QCOMPARE(program->Mainform->Label10->toolTip(), WorkbookPath);
        QVERIFY(program->MainformOpen());
    }

    void vendorRowWithACodeIsNoEmptyTable()
    {
        // Every product lacks an order code, but A2 holds the vendor, so start-up's list is not
        // empty; the root click that ends start-up then lists all 11 rows.
        BesideProgram book(sharedData("empty.xls"), QStringLiteral("empty"));
        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        // A list limited to rows with an order code would hold the vendor row alone. The 11 rows
        // show that the root click replaced it with one that has no such limit.
        QCOMPARE(program->DM->PLRN->RecordCount(), 11);
        QCOMPARE(ui::applicationTitle(), QStringLiteral("Acme Hardware Product Search"));
    }

    void emptyVendorCellGivesTitlesWithALeadingBlank()
    {
        BesideProgram book(sharedData("no-vendor.xls"), QStringLiteral("novendor"));
        ui::MessageRecorder rec;
        auto program = startProgram({book.base});
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        // Read and found empty, which is not the same as never read: the titles are then made from
        // an empty name and the blank before the fixed words stays.
        QCOMPARE(VendorName, QString());
        QCOMPARE(ui::applicationTitle(), QStringLiteral(" Product Search"));
        QCOMPARE(program->Mainform->windowTitle(), QStringLiteral(" Price Search"));
        QCOMPARE(program->Mainform->DiscountTb->text(), QStringLiteral("25"));
        QCOMPARE(program->DM->PLRN->RecordCount(), 21); // the root click lists the vendor row too
    }

    void withoutTheSpreadsheetApplicationStartUpEndsInTheErrorReport()
    {
        BesideProgram book(sharedData("basic.xls"), QStringLiteral("noexcel"));
        // Not put back here, because init() resets the registry before the next test.
        automation::unregisterClass(QStringLiteral("Excel.Application"));
        ui::MessageRecorder rec;
        // The please-wait window stays on top: no box may come up under it.
        QList<bool> waitWindowUp;
        // Looks the window up by its object name, as the program is still being constructed when
        // the boxes appear.
        rec.onShow = [&](const ui::MessageBox &) {
            bool up = false;
            for (QWidget *w : QApplication::topLevelWidgets())
                up = up || (w->objectName() == QLatin1String("PleaseWait") && w->isVisible());
            waitWindowUp << up;
        };
        auto program = startProgram({book.base});
        TMainform *form = program->Mainform.get();
        // One entry for each box, so this checks both the number of boxes and that the please-wait
        // window was down under every one.
        QCOMPARE(waitWindowUp, QList<bool>({false, false, false}));

        QCOMPARE(rec.boxes.size(), 3);
        // The boxes come in the order of the steps that fail: reading the sheet's name, reading
        // the margin, then the product query. The first two failures are handled where they occur
        // and start-up goes on, which is why a third can follow.
        QCOMPARE(rec.boxes[0].kind, ui::BoxKind::MessageDialog);
        QCOMPARE(rec.boxes[0].title, QStringLiteral("Product Search"));
        QCOMPARE(rec.boxes[0].text, QStringLiteral("EOleException Invalid class string\r\n\r\n"
                                                   " An unknown or unexpected error has occurred at GetSheetNameFromExcel"));
        QCOMPARE(rec.boxes[1].kind, ui::BoxKind::MessageDialog);
        QCOMPARE(rec.boxes[1].text, QStringLiteral("EOleException Invalid class string\r\n"
                                                   "Unknown or unexpected error has occurred at GetDiscountFromExcel"));
        // The product query on an unnamed sheet fails and nobody handles it.
        QCOMPARE(rec.boxes[2].kind, ui::BoxKind::ErrorReport);
        QCOMPARE(rec.boxes[2].title, QStringLiteral("Product Search"));
        QCOMPARE(rec.boxes[2].icon, ui::Icon::Error);
        QVERIFY(!rec.boxes[2].text.isEmpty());

        QCOMPARE(form->ProductTreeView1->topLevelItemCount(), 1);
        QCOMPARE(form->ProductTreeView1->topLevelItem(0)->text(0), QString());
        // The margin could not be read and shows as 0, and the root node has no text because the
        // sheet's name is missing.
        QCOMPARE(form->DiscountTb->text(), QStringLiteral("0"));
        // Start-up broke off before the titles were made from the vendor, so they are the plain
        // ones, without the leading blank an empty vendor would give.
        QCOMPARE(ui::applicationTitle(), QStringLiteral("Product Search"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Product Price Search"));
        QCOMPARE(form->Label10->toolTip(), QString());
        // An error report leaves the main window open, unlike a workbook that is missing or cannot
        // be opened.
        QVERIFY(program->MainformOpen());
        QVERIFY(!program->PleaseWait->isVisible());
        QCOMPARE(program->PleaseWait->CurrentProcessLbl->text(), QString());
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        QVERIFY(!TDM::IsObjectAvailable(QStringLiteral("Excel.Application")));
        QVERIFY(!TDM::IsObjectActive(QStringLiteral("Excel.Application")));
    }

    void priceSheetWithoutOrderCodeColumnEndsInTheErrorReport()
    {
        // The sheet's name and the margin can be read from this workbook, so the failure comes
        // only with the product query.
        BesideProgram book(ownData("no-code-column.xls"), QStringLiteral("nocolumn"));
        ui::MessageRecorder rec;
        int clicks = 0;
        auto program = startProgram({book.base}, [&](TProgram &p) {
            p.Mainform->SetProductTreeView1ClickHandler([&] { ++clicks; });
        });
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].kind, ui::BoxKind::ErrorReport);
        QCOMPARE(rec.boxes[0].title, QStringLiteral("Product Search"));
        // The report has to name the missing column; the rest of its wording is left open.
        QVERIFY2(rec.boxes[0].text.contains(QLatin1String("ProductOrderCode")), qPrintable(rec.boxes[0].text));
        QVERIFY(program->MainformOpen());
        QCOMPARE(ui::applicationTitle(), QStringLiteral("Product Search"));
        QCOMPARE(program->Mainform->windowTitle(), QStringLiteral("Product Price Search"));
        // What was read before the failure stays in place, the root node and the margin. What
        // comes after it, the titles, the hint and the root click, is missing.
        QCOMPARE(program->Mainform->ProductTreeView1->topLevelItem(0)->text(0), QStringLiteral("Prices"));
        QCOMPARE(program->Mainform->DiscountTb->text(), QStringLiteral("25"));
        QCOMPARE(program->Mainform->Label10->toolTip(), QString());
        QCOMPARE(clicks, 0);
        QVERIFY(!program->PleaseWait->isVisible());
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        // The failure passes out of start-up, yet the busy flag has to be cleared; if it stayed
        // set, the open window would drop clicks on its tree.
        QVERIFY(!program->DM->fProcessIsActive);
    }

    void workbookNameComesFromTheFirstArgument_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << QStringList() << "PLRN";
        QTest::newRow("empty") << QStringList{QString()} << "PLRN";
        // Only the first argument counts. An empty one gives the default name and does not make
        // the program look at the next.
        QTest::newRow("empty, then another") << QStringList{QString(), QStringLiteral("Stock")} << "PLRN";
        QTest::newRow("name") << QStringList{QStringLiteral("Stock")} << "Stock";
        // The name is not trimmed, since a file name may hold blanks.
        QTest::newRow("taken as passed") << QStringList{QStringLiteral(" Stock ")} << " Stock ";
        QTest::newRow("extension kept") << QStringList{QStringLiteral("x.xls")} << "x.xls";
    }
    void workbookNameComesFromTheFirstArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, name);
        TMainform form;
        // FormCreate() alone works out the name and the folders, so neither a program nor a
        // workbook is needed. The list begins with the program's path, as a command line does.
        form.FormCreate(QStringList{QCoreApplication::applicationFilePath()} + args);
        QCOMPARE(WorkbookName, name);
        // The folder ends in a separator, so a file name can be appended directly, as is done for
        // the archive folder below.
        const QString folder = nativePath(QCoreApplication::applicationDirPath()) + QDir::separator();
        QCOMPARE(AppFolder, folder);
        QCOMPARE(AppFileName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(ArchiveFolder, folder + QStringLiteral("Archive") + QDir::separator());
        QCOMPARE(ui::hintHidePause(), 4000);
    }

    void anExtensionInTheArgumentGetsAnotherOne()
    {
        ui::MessageRecorder rec;
        // No such file is made. The program adds its own extension to whatever it is given, so the
        // box must speak of tmw-x.xls.xls.
        auto program = startProgram({QStringLiteral("tmw-x.xls")});
        QCOMPARE(rec.boxes.size(), 1);
        QVERIFY(rec.boxes[0].text.startsWith(QStringLiteral("Cannot find ") + AppFolder + QStringLiteral("tmw-x.xls.xls\r\n")));
    }

    // Qt's own options on the command line stay arguments of the program: the first one is the
    // workbook name exactly as passed, and Qt never sees them.
    void qtOptionsOnTheCommandLineStayArguments()
    {
        // Owns the characters that argv points into, so the list must stay unchanged while argv is
        // in use. Qt itself would act on these options if it got to see them.
        QList<QByteArray> raw{QCoreApplication::applicationFilePath().toLocal8Bit(), "-reverse", "-style", "X",
                              "-platform", "none"};
        std::vector<char *> argv;
        for (QByteArray &a : raw)
            argv.push_back(a.data());
        // Closes the array with a null pointer, as main() receives it. The count passed on is
        // raw.size(), 6, which leaves the null out.
        argv.push_back(nullptr);
        const ProgramArguments arguments(int(raw.size()), argv.data());
        QStringList expected;
        for (const QByteArray &a : raw)
            expected << QString::fromLocal8Bit(a);
        QCOMPARE(arguments.program, expected);
        // Qt gets the program's path and nothing more, followed by the closing null.
        QCOMPARE(arguments.qtArgc, 1);
        QCOMPARE(arguments.qtArgv[0], argv[0]);
        QCOMPARE(arguments.qtArgv[1], nullptr);

        // BesideProgram cannot serve here, as its names begin with a prefix and this file must be
        // named exactly like the option.
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("-reverse.xls"));
        QFile::remove(path);
        QVERIFY(QFile::copy(sharedData("basic.xls"), path));
        const auto removeBook = qScopeGuard([&] { QFile::remove(path); });
        ui::MessageRecorder rec;
        // A local object declared after the guard, so the program is destroyed before its workbook
        // is removed.
        TProgram program(arguments.program);
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        QCOMPARE(WorkbookName, QStringLiteral("-reverse"));
        QCOMPARE(program.DM->PLRN->RecordCount(), 61);
        // The option -reverse asks Qt for a right-to-left layout, so an unchanged direction shows
        // that it was not taken as one.
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    }

    void failureEscapingAHandlerIsReportedAndTheProgramGoesOn()
    {
        // Earlier tests leave a title with a vendor's name in it, and the error report takes its
        // own title from there.
        ui::setApplicationTitle(QStringLiteral("Product Search"));
        ui::MessageRecorder rec;
        bool later = false;
        // Two timers due at once fire in the order they were set. The second proves that the event
        // loop goes on after the first has thrown.
        QTimer::singleShot(0, [] { throw KindError(QStringLiteral("EDatabaseError"), QStringLiteral("Field 'X' not found")); });
        QTimer::singleShot(0, [&] { later = true; });
        // Runs the event loop until the second timer has fired, so the report is already recorded
        // when it is counted.
        QTRY_VERIFY(later);
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].kind, ui::BoxKind::ErrorReport);
        QCOMPARE(rec.boxes[0].title, QStringLiteral("Product Search"));
        // Only the message is shown to the user; the kind of the error is left out.
        QCOMPARE(rec.boxes[0].text, QStringLiteral("Field 'X' not found"));
        QCOMPARE(rec.boxes[0].icon, ui::Icon::Error);
    }

    // Available means that the class is registered, active that a server of it is running. The
    // test takes one class through both, from registered and idle to running, quit and
    // unregistered.
    void dataModuleTellsWhetherASpreadsheetServerRuns()
    {
        const QString excel = QStringLiteral("Excel.Application");
        QVERIFY(TDM::IsObjectAvailable(excel));
        QVERIFY(!TDM::IsObjectActive(excel));           // registered, none running
        auto server = automation::CreateExcelApplication(excel);
        QVERIFY(TDM::IsObjectActive(excel));
        QVERIFY(!TDM::IsObjectActive(QStringLiteral("Word.Application")));
        // Quit() ends the server for this question even though the pointer to it is still held.
        server->Quit();
        QVERIFY(!TDM::IsObjectActive(excel));
        automation::unregisterClass(excel);
        QVERIFY(!TDM::IsObjectAvailable(excel));
        QVERIFY(!TDM::IsObjectActive(excel));
    }

    void pleaseWaitWindowForgetsItsStatusWhenHidden()
    {
        TPleaseWait w;
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(w.size(), QSize(200, 139));
        QCOMPARE(w.Label10->text(), QStringLiteral("Please Wait ...."));
        QCOMPARE(w.CurrentTableLbl->text(), QStringLiteral("while we process your request"));
        QCOMPARE(w.ActivityLbl->text(), QStringLiteral(" "));
        QCOMPARE(w.Progress1->maximum(), 25);
        // The window has not been shown, so isVisible() would be false for any child.
        // isVisibleTo() tells whether the bar would appear once the window does.
        QVERIFY(!w.Progress1->isVisibleTo(&w));

        // Set before the window is shown, and ShowWindow() must not clear it; only hiding does.
        w.CurrentProcessLbl->setText(QStringLiteral("...Updating Product Tree"));
        w.ShowWindow();
        QVERIFY(w.isVisible());
        // Brings the window into a used state, with the bar shown and the width at 320, so that
        // the reset on hiding has something to undo.
        w.Progress1->show();
        w.resize(320, w.height());
        w.hide();
        QCOMPARE(w.CurrentProcessLbl->text(), QString());
        QCOMPARE(w.ActivityLbl->text(), QString());
        QVERIFY(!w.Progress1->isVisibleTo(&w));
        // Hiding sets the range back to 0, not to the 25 the window starts with, so whoever shows
        // the bar again has to set a range first.
        QCOMPARE(w.Progress1->maximum(), 0);
        QCOMPARE(w.Progress1->value(), 0);
        QCOMPARE(w.width(), 200);

        // The reset hangs on the change from shown to hidden. Hiding a hidden window changes
        // nothing, so a text prepared for the next showing is kept.
        w.CurrentProcessLbl->setText(QStringLiteral("kept"));
        w.hide();                                       // already hidden: nothing happens
        QCOMPARE(w.CurrentProcessLbl->text(), QStringLiteral("kept"));
    }

    void marginEditTakesDigitsOnly()
    {
        TMainform form;
        form.show();
        TNumberEdit *edit = form.DiscountTb;
        QCOMPARE(edit->text(), QStringLiteral("0"));
        QVERIFY(edit->font().bold());
        QCOMPARE(edit->palette().color(QPalette::Text), QColor(Qt::red));
        edit->setText(QStringLiteral("27.5"));           // the program may set any text
        edit->setFocus();
        // Puts the cursor after the last character, so the typed digits are appended.
        edit->end(false);
        // Of the eight keys only 1 and 2 get through, so 27.5 becomes 27.512. The point already
        // there came from setText(), which the filter on typing does not touch.
        QTest::keyClicks(edit, QStringLiteral("1-a.,+ 2"));
        QCOMPARE(edit->text(), QStringLiteral("27.512"));
        // Editing keys must still work: the filter may hold back characters but not Backspace.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("27.51"));
    }
};

// The command line here is for the test framework; the tests pass the program argument lists of
// their own. The application object comes first, as the windows made in the tests need it.
int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestMainwindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
