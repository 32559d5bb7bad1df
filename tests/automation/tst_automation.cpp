/*
 * Exercises the automation layer as a client of a spreadsheet server would: it finds and creates
 * the application, opens workbooks, reads and writes cells, saves, and turns cell values into
 * text. The registry of classes and running servers is shared by the whole process, so it is reset
 * before each test and one test's servers cannot reach the next. Tests that write files work in a
 * temporary directory, which keeps the fixtures as they are. Failures are expected as KindError
 * exceptions, told apart by their kind and sometimes by their text.
 */
#include "excelapplication.h"
#include "kinderror.h"
#include "oleautomation.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace automation;

// PL_TEST_DATA_DIR has to be a macro for a string literal: it is joined with the slash at compile
// time.
static QString dataFile(const char *name)
{
    return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name);
}

// Passes only for a KindError whose kind is EOleException: one of another kind fails the check,
// and an exception of another type goes on to the caller. QVERIFY2 returns from the enclosing
// function, so the macro fits only functions that return void.
#define QVERIFY_OLE_ERROR(expr)                                                                    \
    do {                                                                                           \
        bool thrown = false;                                                                       \
        try {                                                                                      \
            (void)(expr);                                                                          \
        } catch (const KindError &e) {                                                             \
            thrown = e.kind() == QLatin1String("EOleException");                                   \
        }                                                                                          \
        QVERIFY2(thrown, #expr " should fail with EOleException");                                \
    } while (0)

class TestAutomation : public QObject {
    Q_OBJECT
private slots:
    void init() { resetRegistry(); }
    void cleanupTestCase() { resetRegistry(); }

    void classRegistryAndRunningServers()
    {
        QVERIFY(classRegistered(QStringLiteral("Excel.Application")));
        QVERIFY(classRegistered(QStringLiteral("excel.application")));
        QVERIFY(!classRegistered(QStringLiteral("Word.Application")));
        QVERIFY_OLE_ERROR(GetActiveExcelApplication());   // registered, none running

        auto app = CreateExcelApplication();
        QCOMPARE(GetActiveExcelApplication(), app);
        app->Quit();
        QVERIFY_OLE_ERROR(GetActiveExcelApplication());
        QVERIFY_OLE_ERROR(app->Workbooks());            // a server that quit answers nothing

        // Dropping the last handle has to end the server, so the record of running servers must
        // not keep it alive.
        auto dropped = CreateExcelApplication();
        dropped.reset();                                 // released without Quit: gone as well
        QVERIFY_OLE_ERROR(GetActiveExcelApplication());

        // This part comes last because nothing can be created once the class is gone; init()
        // brings it back for the next test.
        unregisterClass(QStringLiteral("Excel.Application"));
        try {
            CreateExcelApplication();
            QFAIL("created a server of an unregistered class");
        } catch (const KindError &e) {
            QCOMPARE(e.kind(), QStringLiteral("EOleException"));
            QCOMPARE(e.text(), QStringLiteral("Invalid class string"));
        }
    }

    void readsNameAndCellsOfTheFirstWorksheet()
    {
        auto app = CreateExcelApplication();
        app->setVisible(false);
        app->setIgnoreRemoteRequests(false);
        app->Workbooks().Open(dataFile("basic.xls"));
        auto book = app->Workbooks().Item(QStringLiteral("BASIC.XLS")); // by file name, any case
        QCOMPARE(app->ActiveWorkbook(), book);
        ExcelWorksheet sheet = book->WorkSheets(1);
        sheet.Activate();
        QCOMPARE(sheet.Name(), QStringLiteral("Prices"));
        QCOMPARE(sheet.Cells(2, 1).value(), QVariant(QStringLiteral("Acme Hardware")));
        QCOMPARE(sheet.Cells(1, 9).value(), QVariant(25.0));
        // An empty cell reads as an invalid QVariant, which keeps it apart from an empty text or a
        // zero.
        QVERIFY(!sheet.Cells(1, 8).value().isValid());  // H1 is empty
        QCOMPARE(book->WorkSheets(2).Name(), QStringLiteral("Stock"));
        QVERIFY_OLE_ERROR(book->WorkSheets(5));
        // Rows and columns count from 1, so row 0 is an error and not the first row.
        QVERIFY_OLE_ERROR(sheet.Cells(0, 1));
        QVERIFY_OLE_ERROR(app->Workbooks().Item(QStringLiteral("other.xls")));

        sheet.Cells(1, 9).setValue(30.0);               // kept until saved or closed
        QCOMPARE(sheet.Cells(1, 9).value(), QVariant(30.0));

        // The value set above is still unsaved. In Excel, closing would then ask about saving
        // unless alerts are off.
        app->setDisplayAlerts(false);
        app->Workbooks().Close();
        QCOMPARE(app->Workbooks().Count(), 0);
        QVERIFY(!app->ActiveWorkbook());
        app->Quit();
    }

    // Opening reads the head of each sheet only; a cell further down reads the whole workbook
    // once, and so does a write, so every cell reads as it would from a whole read.
    void cellsPastTheHead()
    {
        auto app = CreateExcelApplication();
        app->Workbooks().Open(dataFile("basic.xls"));
        auto book = app->Workbooks().Item(1);
        ExcelWorksheet prices = book->WorkSheets(1);
        QCOMPARE(prices.Name(), QStringLiteral("Prices"));
        QCOMPARE(prices.Cells(2, 1).value(), QVariant(QStringLiteral("Acme Hardware")));
        QCOMPARE(prices.Cells(1, 9).value(), QVariant(25.0));
        QCOMPARE(prices.Cells(16, 1).value(), QVariant(QStringLiteral("CAB-10018")));
        QVERIFY(!book->readWhole());
        // Row 16 was still answered from the head, but row 50 is not. This read is what turns
        // readWhole() true, so the checks on the head have to come before it.
        QCOMPARE(prices.Cells(50, 1).value(), QVariant(QStringLiteral("HKS-11422")));
        QCOMPARE(prices.Cells(50, 3).value(), QVariant(QStringLiteral("Robe hook, concealed fixing, double. Sold individually.")));
        QCOMPARE(prices.Cells(50, 4).value(), QVariant(12.58));
        QVERIFY(book->readWhole());
        QVERIFY(!prices.Cells(63, 1).value().isValid());
        QCOMPARE(book->WorkSheets(2).Name(), QStringLiteral("Stock"));
        QVERIFY(book->WorkSheets(2).Cells(41, 1).value().isValid());

        app->Workbooks().Open(dataFile("basic.xls"));   // opened again: the head only
        // Item(1) has to be the fresh copy: the earlier one had been read whole, and this one
        // reports that it has not.
        book = app->Workbooks().Item(1);
        QVERIFY(!book->readWhole());
        book->WorkSheets(1).Cells(1, 9).setValue(30.0);
        QVERIFY(!book->readWhole()); // a write changes the file's records, not the model
        QCOMPARE(book->WorkSheets(1).Cells(1, 9).value(), QVariant(30.0));
        QCOMPARE(book->WorkSheets(1).Cells(50, 1).value(), QVariant(QStringLiteral("HKS-11422")));
        app->Quit();
    }

    // The rest of a workbook read after opening must be the rest of the same workbook.
    void workbookReplacedSinceOpening()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prices.xls"));
        QVERIFY(QFile::copy(dataFile("basic.xls"), path));
        auto app = CreateExcelApplication();
        app->Workbooks().Open(path);
        ExcelWorksheet sheet = app->Workbooks().Item(1)->WorkSheets(1);
        // QFile::copy does not overwrite, so the old file has to go before another workbook can
        // take its path.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(dataFile("formulas.xls"), path));
        QCOMPARE(sheet.Cells(2, 1).value(), QVariant(QStringLiteral("Acme Hardware"))); // held since opening
        // Row 50 is past the head and needs the file again. Its content is now another workbook's,
        // so the read fails rather than mixing rows of the two.
        QVERIFY_OLE_ERROR(sheet.Cells(50, 1).value());
        app->Quit();
    }

    void openingWhatIsNotAWorkbookFails()
    {
        QTemporaryDir dir;
        const QString text = dir.filePath(QStringLiteral("notes.xls"));
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("just some text\n");
        // Closing writes out the buffered text, so that Open meets the full content and refuses it
        // for what it holds, despite the .xls name.
        f.close();
        auto app = CreateExcelApplication();
        QVERIFY_OLE_ERROR(app->Workbooks().Open(text));
        QVERIFY_OLE_ERROR(app->Workbooks().Open(dir.filePath(QStringLiteral("missing.xls"))));
        app->Quit();
    }

    void variantsBecomeText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QVariant() << QString();
        QTest::newRow("whole number") << QVariant(25.0) << QStringLiteral("25");
        QTest::newRow("fraction") << QVariant(27.5) << QStringLiteral("27.5");
        // In doubles 0.1 + 0.2 is 0.30000000000000004, so the text has to be rounded to fewer
        // digits than a double can carry.
        QTest::newRow("long fraction") << QVariant(0.1 + 0.2) << QStringLiteral("0.3");
        QTest::newRow("text") << QVariant(QStringLiteral(" Acme ")) << QStringLiteral(" Acme ");
        QTest::newRow("boolean") << QVariant(true) << QStringLiteral("True");
    }
    void variantsBecomeText()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        // The default locale belongs to the whole process. It is set here because 27.5 would
        // become 27,5 under a German one.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(VarToStr(value), text);
    }

    void numbersUseTheUsersDecimalSeparator()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(VarToStr(QVariant(27.5)), QStringLiteral("27,5"));
        // Only the decimal separator follows the locale: German grouping would give 1.234.567.
        QCOMPARE(VarToStr(QVariant(1234567.0)), QStringLiteral("1234567"));
        QLocale::setDefault(QLocale::c());
    }

    // Save writes the values set since opening into the file, and nothing when none was set.
    void saveWritesTheValuesSet()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prices.xls"));
        QVERIFY(QFile::copy(dataFile("basic-gnumeric.xls"), path));
        // QFile::copy takes over the permissions too, so the copy of a read-only fixture could not
        // be saved without this.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        const QDateTime untouched = QFileInfo(path).lastModified();
        auto app = CreateExcelApplication();
        auto book = app->Workbooks().Open(path, false);
        // Nothing has been set yet, so this Save must not touch the file, which the time of last
        // change shows.
        book->Save();
        QCOMPARE(QFileInfo(path).lastModified(), untouched);
        book->WorkSheets(1).Cells(1, 9).setValue(17.5);
        book->WorkSheets(3).Cells(1, 9).setValue(3);   // Prices2
        QVERIFY(!book->Saved());
        book->Save();
        QVERIFY(book->Saved());
        QCOMPARE(book->WorkSheets(1).Cells(1, 9).value(), QVariant(17.5));
        // The first Save changed the file itself. The check for changes by other programs must
        // therefore count from that save, or this second one would be refused.
        book->WorkSheets(1).Cells(1, 9).setValue(18.0); // saved again from the file as it is now
        book->Save();
        app->Quit();

        // A new server reads the file from disk, so these values cannot come from the first one's
        // memory. The 3 set as an integer comes back as the double 3.0.
        auto again = CreateExcelApplication();
        auto reread = again->Workbooks().Open(path);
        QCOMPARE(reread->WorkSheets(1).Cells(1, 9).value(), QVariant(18.0));
        QCOMPARE(reread->WorkSheets(3).Cells(1, 9).value(), QVariant(3.0));
        QCOMPARE(reread->WorkSheets(1).Cells(50, 1).value(), QVariant(QStringLiteral("HKS-11422")));
        // Setting a text is accepted; it is Save that refuses it.
        reread->WorkSheets(1).Cells(1, 9).setValue(QStringLiteral("25%"));
        QVERIFY_OLE_ERROR(reread->Save());               // only numbers
        again->Quit();
    }

    // Refused saves leave the file as it was.
    void saveRefusals()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prices.xls"));
        QVERIFY(QFile::copy(dataFile("basic.xls"), path));
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        auto app = CreateExcelApplication();

        auto readOnly = app->Workbooks().Open(path, true);
        // A workbook opened read-only still takes values in memory, and the refusal comes with
        // Save.
        readOnly->WorkSheets(1).Cells(1, 9).setValue(1.0);
        QVERIFY_OLE_ERROR(readOnly->Save());

        // Another program saved the workbook after we opened it: its changes are not overwritten.
        auto book = app->Workbooks().Open(path, false);
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray(512, '\0'));
        f.close();
        // The bytes are kept before Save is tried, so the comparison at the end shows that the
        // refused save wrote nothing at all.
        const QByteArray theirs = [&] { QFile r(path); r.open(QIODevice::ReadOnly); return r.readAll(); }();
        book->WorkSheets(1).Cells(1, 9).setValue(2.0);
        try {
            book->Save();
            QFAIL("saved over another program's changes");
        } catch (const KindError &e) {
            QVERIFY2(e.text().contains(QLatin1String("changed by another program")), qPrintable(e.text()));
        }
        QFile r(path);
        QVERIFY(r.open(QIODevice::ReadOnly));
        QCOMPARE(r.readAll(), theirs);
        app->Quit();
    }
};

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestAutomation)
#include "tst_automation.moc"
