// Leaving the margin edit: the connection lets go of the workbook, the margin lands in I1 and
// is saved, and the connection comes back; every failure is reported and leaves the workbook
// and the program usable.

#include "adodb.h"
#include "busycursor.h"
#include "excelapplication.h"
#include "messagerecorder.h"
#include "oleautomation.h"
#include "productsearch.h"
#include "programtexts.h"
#include "tdm.h"
#include "tmainform.h"
#include "tnumberedit.h"
#include "workbookfile.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cmath>
#include <QTreeWidget>

namespace {

// A workbook copied beside the test program, where the program looks for it.
class BesideProgram {
public:
    // The name joins the process id and a counter, so two copies in one test, or two test runs at
    // once, do not collide. Process 4120's first copy has the base "tmargin4120-1" and the file
    // "tmargin4120-1.xls".
    explicit BesideProgram(const QString &source, const QString &suffix = QStringLiteral(".xls"))
    {
        static int counter = 0;
        base = QStringLiteral("tmargin%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        path = QDir(QCoreApplication::applicationDirPath()).filePath(base + suffix);
        // QFile::copy does not overwrite, so a leftover from an earlier run with the same process
        // id has to go first.
        QFile::remove(path);
        QFile::copy(source, path);
        // A copy takes over the permissions of its source. Owner write is added to whatever is
        // there, so read-only test data still gives a workbook the program can save to.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    }
    // Tests may end with the workbook read-only, and some platforms refuse to delete such a file,
    // so write permission is restored before the removal. Removing a lock file that was never made
    // merely returns false.
    ~BesideProgram()
    {
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        QFile::remove(path);
        QFile::remove(lockFile());
    }
    // Follows LibreOffice's naming for lock files: "tmargin4120-1.xls" gives
    // ".~lock.tmargin4120-1.xls#" in the same directory. It is worked out from the path alone, so
    // it holds whether or not the workbook exists at the moment.
    QString lockFile() const { return QFileInfo(path).dir().filePath(QStringLiteral(".~lock.") + QFileInfo(path).fileName() + QStringLiteral("#")); }
    // The whole file, for comparing before and after a refused write. A file that cannot be opened
    // reads as an empty array.
    QByteArray bytes() const
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    QString base, path;
};

// The macro has to expand to a string literal, because it is joined to "/" by literal
// concatenation.
QString dataFile(const char *name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name); }

// Passes the arguments as a command line would: the program's path, then the workbook's base name
// without its suffix. The tests declare the book before the program, so the program is destroyed
// first and the file is deleted after it.
std::unique_ptr<TProgram> start(const BesideProgram &book)
{
    return std::make_unique<TProgram>(QStringList{QCoreApplication::applicationFilePath(), book.base});
}

// I1 of worksheet 1 as the file now holds it.
QString marginInFile(const BesideProgram &book)
{
    // Reads the file itself and not the connection, so a margin that reached only the program's
    // memory would not be found here.
    const xls::Workbook wb = xls::readWorkbook(book.path);
    // Row and column count from zero: row 0 is the sheet's row 1, and column 8 is I, with A as 0.
    const xls::Cell *c = wb.sheets[0].find(0, 8);
    return c ? wb.displayText(*c) : QString();
}

// The header row's names as a fresh query over the connection sees them (I1 is one of them).
QStringList headerSeen(TDM *dm)
{
    // A new query is opened on each call, so the names come from the workbook as it is now and not
    // from a result fetched before the write. A margin of 30 in I1 shows up as a field named "30".
    TADOQuery q;
    q.SetConnection(dm->PLRNDB);
    q.SQL().Add(QStringLiteral("Select* from ") + SheetTableRef(dm->SQLDatabaseName, PriceSheetName));
    q.Open();
    QStringList names;
    for (const TField &f : q.Fields())
        names << f.FieldName();
    return names;
}

// The two endings tell which step failed: this one belongs to the write into the workbook, the
// next to the reconnection afterwards. The tests compare the end of a message with them, since the
// beginning varies with the error.
const QString kAtSet = QStringLiteral("\r\nUnknown or unexpected error has occurred at SetDiscountInExcel");
const QString kAtExit = QStringLiteral("\r\nUnknown or unexpected error has occurred at DiscountTbExit");

} // namespace

class TestMargin : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row. It undoes what a test may
    // have left behind: the spreadsheet class unregistered by noSpreadsheetClass and the German
    // locale set by userNumberFormat.
    void init()
    {
        automation::resetRegistry();
        QLocale::setDefault(QLocale::c());
    }

    // Every way of leaving the edit writes the edit's number, changed or not, and the next
    // query sees it; during the write the tree is held off and the hourglass shows.
    void everyFocusLossWrites_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::newRow("tab key") << "tab" << "30";
        QTest::newRow("click elsewhere") << "click" << "12";
        QTest::newRow("tree takes the focus on mouse entry") << "tree" << "7";
        // 25 is what basic.xls already holds. The refused first attempt in the test still has to
        // give its one message, which shows that an unchanged margin is not skipped.
        QTest::newRow("unchanged text") << "tab" << "25";
        QTest::newRow("fraction read from the file") << "tab" << "27.5";
    }
    // Leaves the edit twice. The first time the workbook is read-only, so the refusal's message
    // box opens in the middle of the write and the program's state can be sampled there. The
    // second time the file is writable and the result is checked.
    void everyFocusLossWrites()
    {
        QFETCH(QString, how);
        QFETCH(QString, text);
        BesideProgram book(dataFile("basic.xls"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        QVERIFY(program->MainformOpen());
        QCOMPARE(form->DiscountTb->text(), QStringLiteral("25"));
        auto *other = new QPushButton(QStringLiteral("Other"), form->FullSrchPnl);
        other->show();

        // What the write sees of the program: watched where the save reports a refusal.
        QFile::setPermissions(book.path, QFileDevice::ReadOwner);
        // Each starts at the opposite of what is expected, so a hook that never ran would fail the
        // check below.
        bool busy = false, hourglass = false, connected = true;
        rec.onShow = [&](const ui::MessageBox &) {
            busy = dm->fProcessIsActive;
            hourglass = ui::screenCursor() == ui::ScreenCursor::HourGlass;
            connected = dm->PLRNDB->Connected();
        };
        // Focus events need an active window, and they are delivered by the event loop. Without
        // these steps the Tab key might not count as leaving the edit.
        form->activateWindow();
        form->DiscountTb->setFocus();
        form->DiscountTb->setText(text);
        QApplication::processEvents();
        QTest::keyClick(form->DiscountTb, Qt::Key_Tab);
        QCOMPARE(rec.boxes.size(), 1);
        // During the write the program is busy and disconnected; the next line checks that all
        // three states are back once the handler has returned.
        QVERIFY(busy && hourglass && !connected);
        QVERIFY(!dm->fProcessIsActive && ui::screenCursor() == ui::ScreenCursor::Normal && dm->PLRNDB->Connected());
        rec.boxes.clear();
        // The hook refers to local variables and has done its work, so it is taken off before the
        // second round.
        rec.onShow = {};
        QFile::setPermissions(book.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // The Tab above moved the focus away. It has to be in the edit again, or the second
        // leaving would trigger nothing.
        form->DiscountTb->setFocus();
        QApplication::processEvents();
        if (how == QLatin1String("tab"))
            QTest::keyClick(form->DiscountTb, Qt::Key_Tab);
        else if (how == QLatin1String("click"))
            other->setFocus(Qt::MouseFocusReason);
        else
            form->ProductTreeView1->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        // On failure the recorded message texts are printed, which names the error and not just
        // the count.
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        QCOMPARE(marginInFile(book), text);
        QVERIFY(dm->PLRNDB->Connected());
        // The reconnection has to use the program's stored connection string unchanged.
        QCOMPARE(dm->PLRNDB->ConnectionString(), dm->Cstring);
        QVERIFY(headerSeen(dm).contains(text));
        QCOMPARE(form->DiscountTb->text(), text); // not read back
    }

    // An .xlsx beside the program takes the margin the same way, its prices follow it, and a
    // spreadsheet program holding it open keeps the write off.
    void xlsxWorkbookTakesTheMargin()
    {
        BesideProgram book(dataFile("formulas.xlsx"), QStringLiteral(".xlsx"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TDM *dm = program->DM.get();
        QCOMPARE(program->Mainform->DiscountTb->text(), QStringLiteral("27.5"));
        // Returns plain numbers by value, so nothing depends on the query after it has gone out of
        // scope.
        auto sell = [&] {
            TADOQuery q;
            q.SetConnection(dm->PLRNDB);
            q.SQL().Add(QStringLiteral("Select ProductCost, ProductSell from ") + SheetTableRef(dm->SQLDatabaseName, PriceSheetName)
                        + QStringLiteral(" where ProductOrderCode = 'BRK-13304'"));
            q.Open();
            return std::pair(q.FieldByName(QStringLiteral("ProductCost")).AsFloat(), q.FieldByName(QStringLiteral("ProductSell")).AsFloat());
        };
        program->Mainform->DiscountTb->setText(QStringLiteral("32.75"));
        program->Mainform->DiscountTbExit();
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        QCOMPARE(marginInFile(book), QStringLiteral("32.75"));
        const auto [cost, price] = sell();
        // The margin is a percentage on top of the cost: 32.75 gives the factor 1 + 32.75 / 100 =
        // 1.3275, so a cost of 200 sells at 265.50. The tolerance allows for floating-point
        // rounding.
        QVERIFY(std::abs(price - cost * 1.3275) < 1e-9);

        // The file alone marks the workbook as open; no spreadsheet program runs. The message
        // quotes the first comma-separated field as the user's name.
        QFile lock(book.lockFile());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("Ravi Patel,ravi,host,date,profile;");
        // Closing flushes the text, so the name is on disk before the program looks for it.
        lock.close();
        // Taken after the successful save, so the comparison is with the workbook holding 32.75. A
        // 40 that slipped through would change the bytes.
        const QByteArray before = book.bytes();
        program->Mainform->DiscountTb->setText(QStringLiteral("40"));
        program->Mainform->DiscountTbExit();
        QCOMPARE(rec.boxes.size(), 1);
        QVERIFY2(rec.boxes[0].text.contains(QLatin1String("open in a spreadsheet program by Ravi Patel")), qPrintable(rec.boxes[0].text));
        QCOMPARE(book.bytes(), before);
        QVERIFY(dm->PLRNDB->Connected());
    }

    // The edit's text is converted in the user's number format.
    void userNumberFormat()
    {
        BesideProgram book(dataFile("formulas.xls"));
        // Set before the program starts, because the edit already shows its number in this format
        // at start-up.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ui::MessageRecorder rec;
        auto program = start(book);
        QCOMPARE(program->Mainform->DiscountTb->text(), QStringLiteral("27,5"));
        program->Mainform->DiscountTbExit();
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        // The file holds a number and not the typed text, so "27,5" in the edit reads back as
        // 27.5.
        QCOMPARE(marginInFile(book), QStringLiteral("27.5"));
    }

    // Failures of the write: each reported once with its operation, the workbook as it was,
    // and the connection back.
    void writeFailures_data()
    {
        // The messages are patterns anchored at the start. \S+ takes the place of the workbook's
        // name, which differs from run to run.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty text") << "empty" << "^EConvertError '' is not a valid floating point value\r\n";
        QTest::newRow("read-only workbook") << "read-only" << "^EOleException The workbook \\S+\\.xls is read-only; nothing was saved\r\n";
        QTest::newRow("open in a spreadsheet program")
            << "locked" << "^EOleException The workbook \\S+\\.xls is open in a spreadsheet program by Jane Citizen; "
                           "close it there and try again. Nothing was saved\r\n";
        QTest::newRow("vanished") << "vanished" << "^EOleException Cannot open \\S+\\.xls";
    }
    void writeFailures()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        BesideProgram book(dataFile("basic.xls"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TMainform *form = program->Mainform.get();
        TDM *dm = program->DM.get();
        const QByteArray before = book.bytes();
        // Differs from the 25 in the file, so a write that went through in spite of the failure
        // would show in the bytes.
        form->DiscountTb->setText(QStringLiteral("40"));
        if (situation == QLatin1String("empty")) {
            form->DiscountTb->setText(QString());
        } else if (situation == QLatin1String("read-only")) {
            QFile::setPermissions(book.path, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
        } else if (situation == QLatin1String("locked")) {
            // The QFile closes at the end of this branch, which writes the text out. The lock file
            // itself stays until the book is destroyed.
            QFile lock(book.lockFile());
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("Jane Citizen,jane,desk7,16.12.2026 09:12,file:///home/jane/.config/libreoffice/4;");
        } else if (situation == QLatin1String("vanished")) {
            // Renamed and not deleted, so the same workbook can be put back further down.
            QFile::rename(book.path, book.path + QStringLiteral(".moved"));
        }
        const bool vanished = situation == QLatin1String("vanished");
        // Called directly, so no window or focus is needed here; that leaving the edit leads here
        // is checked by everyFocusLossWrites.
        form->DiscountTbExit();
        // A vanished workbook cannot be connected to again either: a second report.
        QCOMPARE(rec.boxes.size(), vanished ? 2 : 1);
        const ui::MessageBox &box = rec.boxes.first();
        QVERIFY2(QRegularExpression(message).match(box.text).hasMatch(), qPrintable(box.text));
        QVERIFY2(box.text.endsWith(kAtSet), qPrintable(box.text));
        QCOMPARE(box.kind, ui::BoxKind::MessageDialog);
        if (vanished)
            QVERIFY2(rec.boxes.last().text.endsWith(kAtExit), qPrintable(rec.boxes.last().text));
        QVERIFY(!dm->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        if (vanished) {
            // The workbook is gone, so the connection cannot come back; the next write tries again.
            QVERIFY(!dm->PLRNDB->Connected());
            // With the file back, the edit still holds 40. This call starts from a closed
            // connection and has to both save and reconnect.
            QFile::rename(book.path + QStringLiteral(".moved"), book.path);
            rec.boxes.clear();
            form->DiscountTbExit();
            QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
            QCOMPARE(marginInFile(book), QStringLiteral("40"));
        } else {
            QCOMPARE(book.bytes(), before);
        }
        QVERIFY(dm->PLRNDB->Connected());
        // The class is still registered although no server object is active, so the next line's
        // result is not due to a missing class.
        QCOMPARE(automation::classRegistered(QStringLiteral("Excel.Application")), true);
        QVERIFY(!TDM::IsObjectActive(QStringLiteral("Excel.Application"))); // the server was let go
    }

    // A spreadsheet server already running takes the write; it keeps running, with the other
    // workbooks it holds.
    void runningServerTakesTheWrite()
    {
        BesideProgram book(dataFile("basic.xls"));
        BesideProgram other(dataFile("deep.xls"));
        ui::MessageRecorder rec;
        auto program = start(book);
        // This server is started by the test and not by the program, so the program's write has to
        // leave it running.
        auto running = automation::CreateExcelApplication();
        running->Workbooks().Open(other.path);
        QVERIFY(TDM::IsObjectActive(QStringLiteral("Excel.Application")));
        program->Mainform->DiscountTb->setText(QStringLiteral("18"));
        program->Mainform->DiscountTbExit();
        QVERIFY2(rec.boxes.isEmpty(), qPrintable(rec.texts().join(QLatin1String(" | "))));
        QCOMPARE(marginInFile(book), QStringLiteral("18"));
        QVERIFY(!running->hasQuit());
        // One workbook means that the margin's own workbook was closed again after the save while
        // the other stayed open. Item counts from 1.
        QCOMPARE(running->Workbooks().Count(), 1);
        QCOMPARE(running->Workbooks().Item(1)->FullName(), QFileInfo(other.path).absoluteFilePath());
        running->Quit();
    }

    // Without the spreadsheet class the write reports its failure and the connection returns.
    void noSpreadsheetClass()
    {
        BesideProgram book(dataFile("basic.xls"));
        ui::MessageRecorder rec;
        auto program = start(book);
        // Done after the start, so that just the write meets the missing class. init registers it
        // again for the next test.
        automation::unregisterClass(QStringLiteral("Excel.Application"));
        program->Mainform->DiscountTbExit();
        // The message holds no path, so the whole text can be compared, and the one-element list
        // also proves that nothing else was reported.
        QCOMPARE(rec.texts(), QStringList{QStringLiteral("EOleException Invalid class string") + kAtSet});
        QVERIFY(program->DM->PLRNDB->Connected());
        QCOMPARE(marginInFile(book), QStringLiteral("25"));
    }

    // The reconnection failing: reported at DiscountTbExit, the busy state cleared, the
    // connection closed until the next write reconnects.
    void reconnectionFails()
    {
        BesideProgram book(dataFile("basic.xls"));
        ui::MessageRecorder rec;
        auto program = start(book);
        TDM *dm = program->DM.get();
        const QString good = dm->Cstring;
        // The program is already connected, so the wrong string has no effect until the connection
        // is reopened after the write.
        dm->Cstring = TDM::WorkbookConnectionString(book.path + QStringLiteral(".missing"));
        program->Mainform->DiscountTb->setText(QStringLiteral("19"));
        program->Mainform->DiscountTbExit();
        QCOMPARE(rec.boxes.size(), 1);
        QVERIFY2(rec.boxes.first().text.endsWith(kAtExit), qPrintable(rec.boxes.first().text));
        // The save comes before the reconnection, so the margin is in the file even though the
        // reconnection failed.
        QCOMPARE(marginInFile(book), QStringLiteral("19"));
        QVERIFY(!dm->PLRNDB->Connected());
        QVERIFY(!dm->fProcessIsActive);
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        // With the right string back, one more exit is enough to reconnect; the program needs no
        // restart.
        dm->Cstring = good;
        rec.boxes.clear();
        program->Mainform->DiscountTbExit();
        QVERIFY(rec.boxes.isEmpty());
        QVERIFY(dm->PLRNDB->Connected());
    }
};

int main(int argc, char **argv)
{
    // The application object has to exist before any form is built, and here it is a TApplication,
    // which is why main is written out instead of using Qt's macro.
    TApplication app(argc, argv);
    TestMargin test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_margin.moc"
