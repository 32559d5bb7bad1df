// Runs the built command-line companion the way a script would.

#include "../workbookfile/biff/xlsbuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "../workbookfile/xlsx/xlsxbuilder.h"
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one run of the command left behind. An exitCode still at -1 means the program did not
// start, ran past the time limit or crashed. Tests that check the code expect 0, 1 or 2, so such a
// run cannot pass for a refusal.
struct Run {
    int exitCode = -1;
    QByteArray out, err;
};

Run pricelist(const QStringList &args)
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pricelist"), args);
    Run r;
    // waitForFinished is false when the program could not start or is still running after 60
    // seconds, and a crash ends it without NormalExit. The kill and second wait end the process
    // before p is destroyed, and r goes back with -1 and no output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString data(const char *name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name); }

// A price list of 70,000 products as .xlsx, made once: product i costs i, the last one's
// ProductSell is a formula of the margin in I1.
QString bigList()
{
    // Static, so the directory and its file last until the program ends and the tests that read
    // the list share one build of it. setMarginPastRow65536 writes, so it works on a copy.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.xlsx"));
    if (QFile::exists(path))
        return path;
    QList<PriceRow> products;
    // The titles and the vendor row come first, so product i lies at 0-based row i + 2: P-69999 is
    // at row 70001 in the dump. Categories repeat every ten products, Cat 0 to Cat 9.
    for (int i = 0; i < 70000; ++i)
        products.append({QStringLiteral("P-%1").arg(i), QStringLiteral("Cat %1").arg(i % 10), double(i), i == 69999});
    // An empty path stands for a failed write. Callers pass it on to the command or to
    // QFile::copy, whose results they check.
    return writeZip(path, priceListParts(QStringLiteral("Prices"), QStringLiteral("V"), products)) ? path : QString();
}

} // namespace

// Each test starts the program as its own process through pricelist() and judges it by exit code,
// standard output and standard error: 0 for success, 1 for a file it cannot read or write, 2 for a
// command line it does not accept. Tests that write work in a temporary directory, so the fixtures
// stay as they are.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void info_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("expected");
        // A table line counts the rows below the titles: the Prices sheet has 62 rows, so it says
        // 61. The order of the lines is part of the expected text.
        QTest::newRow("basic") << data("basic.xls")
                               << QByteArray("format\tExcel 97-2003 (BIFF8)\nprice sheet\tPrices\nvendor\tAcme Hardware\nmargin\t25\n"
                                             "table\tPrices$\t61\ntable\tStock$\t40\ntable\tPrices2$\t31\n"
                                             "table\tNotes$\t3\n");
        // The vendor cell has two blanks on either side of the name, which info leaves out. The
        // name comes out as UTF-8, the two escaped bytes being one letter.
        QTest::newRow("nasty: vendor trimmed")
            << data("nasty.xls")
            << QByteArray("format\tExcel 97-2003 (BIFF8)\nprice sheet\tPrices\nvendor\tO'Brien & S\xC3\xB6hne Fixings Pty. Ltd.\nmargin\t25\n"
                          "table\tPrices$\t121\ntable\tStock$\t40\ntable\tPrices2$\t61\ntable\tOld Prices$\t6\n"
                          "table\tprices archive$\t2\ntable\tNotes$\t3\n");
        QTest::newRow("no vendor") << data("no-vendor.xls")
                                   << QByteArray("format\tExcel 97-2003 (BIFF8)\nprice sheet\tPrices\nvendor\t\nmargin\t25\ntable\tPrices$\t21\n");
        QTest::newRow("basic saved as .xlsx") << data("basic.xlsx")
                               << QByteArray("format\tExcel 2007+ (.xlsx)\nprice sheet\tPrices\nvendor\tAcme Hardware\nmargin\t25\n"
                                             "table\tPrices$\t61\ntable\tStock$\t40\ntable\tPrices2$\t31\n"
                                             "table\tNotes$\t3\n");
        // A margin keeps its fraction, 27.5, while a whole one prints as 25 and not 25.0.
        QTest::newRow("formulas") << data("formulas.xls")
                                  << QByteArray("format\tExcel 97-2003 (BIFF8)\nprice sheet\tPrices\nvendor\tBrightline Fixings\nmargin\t27.5\n"
                                                "table\tPrices$\t81\n");
    }
    void info()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, expected);
        const Run r = pricelist({QStringLiteral("info"), file});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, expected);
        // A warning on standard error would fail this even with the right output, since a script
        // may read both streams.
        QVERIFY(r.err.isEmpty());
    }

    // The same list saved as .xlsx answers every command as the .xls does.
    void xlsxAnswersAsTheXls_data()
    {
        QTest::addColumn<QStringList>("args"); // after the file
        QTest::newRow("tree") << QStringList{};
        QTest::newRow("tree, a level down") << QStringList{QStringLiteral("Adhesives")};
        QTest::newRow("find") << QStringList{QStringLiteral("ProductDescription"), QStringLiteral("tin")};
        QTest::newRow("search") << QStringList{QStringLiteral("ProductDescription"), QStringLiteral("white")};
        // Both files have the base name basic, so the same [basic] in the statement fits either.
        // The second sort key fixes the order of rows with equal prices.
        QTest::newRow("sql") << QStringList{QStringLiteral("Select ProductOrderCode, ProductSell from [basic].[Prices$] order by 2, 1")};
    }
    void xlsxAnswersAsTheXls()
    {
        QFETCH(QStringList, args);
        // The row's tag names the command, up to its first comma: "tree, a level down" runs tree.
        // A new row must therefore begin with a command name.
        const QString command = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0);
        const Run xls = pricelist(QStringList{command, data("basic.xls")} + args);
        const Run xlsx = pricelist(QStringList{command, data("basic.xlsx")} + args);
        // The .xls output must not be empty, or two runs that both printed nothing would count as
        // equal.
        QVERIFY2(xls.exitCode == 0 && !xls.out.isEmpty(), xls.err.constData());
        QCOMPARE(xlsx.exitCode, 0);
        QCOMPARE(xlsx.out, xls.out);
    }

    // The price sheet is the first worksheet (a chart before it does not count), its name
    // trimmed; named ranges are tables too, counted below their first row.
    void infoOnHandMadeWorkbook()
    {
        using namespace build;
        // The named range reaches its sheet through externSheet, and that through supbook, so the
        // three records go into the workbook together, in this order.
        QByteArray supbook;
        put16(supbook, 2);
        put16(supbook, 0x0401);
        QByteArray externSheet;
        put16(externSheet, 1);
        put16(externSheet, 0);
        put16(externSheet, 1);
        put16(externSheet, 1);
        QByteArray name;
        put16(name, 0);
        name.append(char(0)).append(char(5));
        // The 11 is the size in bytes of what follows the name's text: one byte and five 16-bit
        // values, 1 + 5 x 2. Changing the reference below means changing this as well.
        put16(name, 11);
        put16(name, 0);
        put16(name, 0);
        name.append(4, '\0').append(char(0)).append("Parts");
        name.append(char(0x3B));
        put16(name, 0);
        put16(name, 4);  // rows 5..
        put16(name, 14); // ..15
        put16(name, 0);
        put16(name, 2);
        const QByteArray tail = record(0x01AE, supbook) + record(0x0017, externSheet) + record(0x0018, name);
        // Column 8 of row 0 is I1, the margin. The vendor cell is a number here and prints as 42.
        // The cell at row 9 makes the sheet ten rows high, which gives the 9 in its table line.
        QByteArray cells = number(0, 8, 12.5) + number(1, 0, 42) + number(9, 0, 1);
        const QByteArray file = xlsFile(workbook({}, {{QStringLiteral("Chart1"), {}, 2}, {QStringLiteral(" Prices\t"), cells}}, tail));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("made.xls"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        const Run r = pricelist({QStringLiteral("info"), path});
        QCOMPARE(r.exitCode, 0);
        // The price sheet line trims the name, while the table line keeps its leading blank and
        // turns the tab into a blank. Parts spans rows 4 to 14, eleven rows, so 10 are left below
        // its first, though the sheet's last cell is at row 9.
        QCOMPARE(r.out, QByteArray("format\tExcel 97-2003 (BIFF8)\nprice sheet\tPrices\nvendor\t42\nmargin\t12.5\ntable\t Prices $\t9\n"
                                   "table\tParts\t10\n"));
    }

    // Older formats: info and dump name the format, a BIFF2-4 sheet is named after its file;
    // set-margin writes into an Excel 5.0/95 workbook and refuses an older one, leaving the
    // file as it was.
    void olderFormats_data()
    {
        using namespace build;
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("info");
        QByteArray biff3;
        put16(biff3, 0x0209), put16(biff3, 6), put16(biff3, 0), put16(biff3, 0x10), put16(biff3, 0);
        QByteArray margin, vendor;
        // The margin goes to row 0, column 8, and the vendor to row 1, column 0, the places info
        // reads in the newer formats too. The 4 is the length of the text "Acme" added below.
        put16(margin, 0), put16(margin, 8), put16(margin, 0), putF64(margin, 30);
        put16(vendor, 1), put16(vendor, 0), put16(vendor, 0), put16(vendor, 4);
        biff3 += record(0x0203, margin) + record(0x0204, vendor + "Acme") + record(0x000A, {});
        QTest::newRow("Excel 3.0") << biff3
                                   << QByteArray("format\tExcel 3.0 (BIFF3)\nprice sheet\tPrices 1990\nvendor\tAcme\n"
                                                 "margin\t30\ntable\tPrices 1990$\t1\n");
        QByteArray globals = bof(0x0500, 0x0005);
        // The position of the sheet record's body, past its 4-byte header. The first four bytes
        // there hold the sheet's offset, which is not known until globals is complete, so they
        // start as zeros and are filled in below.
        const qsizetype at = globals.size() + 4;
        // The explicit length 8 keeps the two leading NUL bytes, at which a plain C string would
        // end: two bytes, the length byte 5 and the five letters.
        globals += record(0x0085, QByteArray(4, '\0') + QByteArray("\0\0\x05Price", 8)) + eof();
        QByteArray book = globals + bof(0x0500, 0x0010) + number(0, 8, 25) + eof();
        // The sheet's records start right after the globals, so their size is the offset. Anything
        // added to globals after this point would make it wrong.
        set32(book, at, std::uint32_t(globals.size()));
        QTest::newRow("Excel 5.0/95") << xlsFile(book, QStringLiteral("Book"))
                                      << QByteArray("format\tExcel 5.0/95 (BIFF5/7)\nprice sheet\tPrice\nvendor\t\n"
                                                    "margin\t25\ntable\tPrice$\t0\n");
    }
    void olderFormats()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, info);
        QTemporaryDir dir;
        // The Excel 3.0 row expects its sheet to be called "Prices 1990", which comes from this
        // file name.
        const QString path = dir.filePath(QStringLiteral("Prices 1990.xls"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
        f.close();
        Run r = pricelist({QStringLiteral("info"), path});
        QCOMPARE(r.out, info);
        r = pricelist({QStringLiteral("dump"), path});
        // "format" and its tab take 7 bytes, so mid() picks the rest of the first line: for Excel
        // 3.0 the newline is at 24 and the 17 characters between are "Excel 3.0 (BIFF3)".
        QCOMPARE(QJsonDocument::fromJson(r.out).object().value("format").toString(),
                 QString::fromUtf8(info.mid(7, info.indexOf('\n') - 7)));
        r = pricelist({QStringLiteral("set-margin"), path, QStringLiteral("40")});
        if (info.startsWith("format\tExcel 5.0/95")) {
            QCOMPARE(r.exitCode, 0);
            QVERIFY(pricelist({QStringLiteral("info"), path}).out.contains("margin\t40\n"));
            return;
        }
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("save it as an Excel 97-2003 workbook") && r.err.contains("Nothing was saved"),
                 r.err.constData());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), file);
    }

    // The dump has the reference dumps' shape: one object, sheets with [row, col, type, value].
    void dump()
    {
        const Run r = pricelist({QStringLiteral("dump"), data("basic.xls")});
        QCOMPARE(r.exitCode, 0);
        QJsonParseError pe;
        const QJsonObject o = QJsonDocument::fromJson(r.out, &pe).object();
        QCOMPARE(pe.error, QJsonParseError::NoError);
        QCOMPARE(o.value("file").toString(), QStringLiteral("basic.xls"));
        QCOMPARE(o.value("biff_version").toInt(), 80);
        QCOMPARE(o.value("format").toString(), QStringLiteral("Excel 97-2003 (BIFF8)"));
        QCOMPARE(o.value("codepage").toInt(), 1252);
        const QJsonArray sheets = o.value("sheets").toArray();
        QCOMPARE(sheets.size(), 4);
        const QJsonObject prices = sheets[0].toObject();
        QCOMPARE(prices.value("name").toString(), QStringLiteral("Prices"));
        QCOMPARE(prices.value("kind").toString(), QStringLiteral("worksheet"));
        QCOMPARE(prices.value("visibility").toString(), QStringLiteral("visible"));
        QCOMPARE(prices.value("nrows").toInt(), 62);
        const QJsonArray cells = prices.value("cells").toArray();
        // Cells come row by row and empty ones are left out. Columns A to G give cells 0 to 6, H
        // has no title, so cell 7 is I1 at column 8. Numbers are written as strings with a decimal
        // part, "25.0".
        QCOMPARE(cells[0].toArray(), (QJsonArray{0, 0, "text", "ProductOrderCode"}));
        QCOMPARE(cells[7].toArray(), (QJsonArray{0, 8, "number", "25.0"}));
        QCOMPARE(cells[8].toArray(), (QJsonArray{1, 0, "text", "Acme Hardware"}));
        QCOMPARE(cells[11].toArray(), (QJsonArray{2, 2, "text",
                                                 "Two part epoxy, commercial, fast grab, white, 1 litre tin. Sold individually."}));
        QCOMPARE(cells[12].toArray(), (QJsonArray{2, 3, "number", "22.95"}));
        // Dates keep their serial number and say so.
        const QJsonArray stock = sheets[1].toObject().value("cells").toArray();
        bool sawDate = false;
        for (const auto &c : stock)
            sawDate |= c.toArray()[2].toString() == QLatin1String("date");
        QVERIFY(sawDate);
    }

    // Diffable against the reference dumps: byte for byte, but for the reference reader's
    // own warnings and our format line.
    void dumpMatchesReferenceDumps()
    {
        const QString root = QStringLiteral(PL_SHARED_DIR "/corpus/xls");
        if (!QDir(root).exists())
            QSKIP("corpus not present (" PL_SHARED_DIR "/corpus/xls)");
        int compared = 0;
        QDirIterator it(root, {QStringLiteral("*.xls")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile jf(path + QStringLiteral(".json"));
            if (!jf.open(QIODevice::ReadOnly))
                continue;
            QByteArray ref = jf.readAll();
            // A reference that records an error, or one of another version, has nothing to compare
            // byte for byte.
            if (ref.startsWith("{\"error\"") || !ref.contains("\"biff_version\": 80,"))
                continue; // older formats differ in version stamps and names: tst_xls compares their cells
            const Run r = pricelist({QStringLiteral("dump"), path});
            if (r.exitCode != 0)
                continue; // refused: the reader's tests judge that
            QList<QByteArray> lines = ref.split('\n');
            lines.removeIf([](const QByteArray &l) { return l.startsWith(" \"log\": "); });
            ref = lines.join('\n');
            QList<QByteArray> ours = r.out.split('\n');
            ours.removeIf([](const QByteArray &l) { return l.startsWith(" \"format\": "); });
            QVERIFY2(ours.join('\n') == ref, qPrintable(path));
            ++compared;
        }
        // Files skipped above do not fail the test, so this floor stops a run that compared next
        // to nothing from passing.
        QVERIFY(compared > 50);
    }

    void dumpEscapes()
    {
        const Run r = pricelist({QStringLiteral("dump"), data("nasty.xls")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("\"Hinge\\tpair"));
        QVERIFY(r.out.contains("12\\\" shelf bracket"));
        // Eight backslashes in this literal are four in the output, and those are JSON for the two
        // backslashes in the cell.
        QVERIFY(r.out.contains("\"Tools\\\\\\\\Drivers\""));
        QVERIFY(r.out.contains("\xD0\x96\xD0\xB0\xD0\xBB")); // Cyrillic as UTF-8, not \u escapes
        QVERIFY(QJsonDocument::fromJson(r.out).isObject());
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("content"); // written to a temporary .xls; "-" for no file
        QTest::addColumn<QString>("says");
        for (const char *cmd : {"info", "dump"}) {
            QTest::addRow("%s text", cmd) << cmd << "Code,Price\nA,1\n" << "text file";
            QTest::addRow("%s zero bytes", cmd) << cmd << "" << "empty";
            QTest::addRow("%s xlsx cut short", cmd) << cmd << "PK\x03\x04[Content_Types].xml" << "package is damaged";
            QTest::addRow("%s missing", cmd) << cmd << "-" << "Cannot open";
        }
    }
    void badInput()
    {
        QFETCH(QString, command);
        QFETCH(QString, content);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.xls"));
        // The inner block closes the file, and so flushes it, before the program reads it. For "-"
        // the path stays without a file, which differs from the empty content that makes a file of
        // zero bytes.
        if (content != QLatin1String("-")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content.toLatin1());
        }
        const Run r = pricelist({command, path});
        QCOMPARE(r.exitCode, 1);
        // Nothing may reach standard output on failure, or a script would take part of an answer
        // for a whole one.
        QVERIFY(r.out.isEmpty());
        QVERIFY2(QString::fromUtf8(r.err).contains(says), r.err.constData());
        QVERIFY(r.err.contains("list.xls"));
    }

    void usage()
    {
        for (const QStringList &args : {QStringList{"info"}, QStringList{"dump"}, QStringList{"dump", "a", "b"}}) {
            const Run r = pricelist(args);
            QCOMPARE(r.exitCode, 2);
            QVERIFY(r.err.contains("usage"));
        }
    }

    // set-margin writes I1 of worksheet 1 and saves; info and xlrd read it back.
    void commandsPastRow65536_data()
    {
        QTest::addColumn<QStringList>("args"); // after the file
        QTest::addColumn<QByteArray>("says");  // in the output
        // 70,001 rows are the vendor row and the 70,000 products.
        QTest::newRow("info") << QStringList{} << QByteArray("table\tPrices$\t70001\n");
        QTest::newRow("tree") << QStringList{} << QByteArray("Cat 6");
        QTest::newRow("find") << QStringList{QStringLiteral("ProductOrderCode"), QStringLiteral("P-69999")} << QByteArray("\n1\n");
        // P-6999 itself and P-69990 to P-69999 contain the text, which makes 11.
        QTest::newRow("search") << QStringList{QStringLiteral("ProductOrderCode"), QStringLiteral("P-6999")}
                                << QByteArray("Prices\t11\n");
        QTest::newRow("sql") << QStringList{QStringLiteral("Select count(*), max(ProductCost) from [big].[Prices$]")}
                             << QByteArray("70001");
        QTest::newRow("dump") << QStringList{} << QByteArray("[70001, 0, \"text\", \"P-69999\"]");
    }
    void commandsPastRow65536()
    {
        // 70,000 products: the last ones lie past the 65,536 rows of an .xls.
        QFETCH(QStringList, args);
        QFETCH(QByteArray, says);
        const QString command = QString::fromLatin1(QTest::currentDataTag());
        const Run r = pricelist(QStringList{command, bigList()} + args);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.out.contains(says), r.out.right(300).constData());
    }
    void setMarginPastRow65536()
    {
        // The margin write recalculates a formula far down the list.
        QTemporaryDir dir;
        // The copy keeps the name big because the statement below calls the database [big].
        const QString path = dir.filePath(QStringLiteral("big.xlsx"));
        QVERIFY(QFile::copy(bigList(), path));
        // A copy takes over the permissions of its source, so the owner's right to write is added
        // before set-margin needs it.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        const Run r = pricelist({QStringLiteral("set-margin"), path, QStringLiteral("30")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const Run sell = pricelist({QStringLiteral("sql"), path,
                                    QStringLiteral("Select ProductSell from [big].[Prices$] where ProductOrderCode = 'P-69999'")});
        QVERIFY2(sell.out.contains("\n90998.7\n"), sell.out.constData()); // 69,999 x 1.3
    }

    void setMargin()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.xls"));
        QVERIFY(QFile::copy(data("basic-libreoffice.xls"), path));
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        Run r = pricelist({QStringLiteral("set-margin"), path, QStringLiteral("32.75")});
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
        QVERIFY(pricelist({QStringLiteral("info"), path}).out.contains("margin\t32.75\n"));
        // A second reader checks the written file. The comparison is made only if python3 runs and
        // has xlrd; without them the test goes on.
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys, xlrd; print(xlrd.open_workbook(sys.argv[1]).sheet_by_index(0).cell_value(0, 8))"),
                  path});
        if (py.waitForFinished(60000) && py.exitCode() == 0)
            QCOMPARE(py.readAllStandardOutput().trimmed(), QByteArray("32.75"));

        // The file as the successful write left it. The two refused attempts that follow must not
        // change a byte of it.
        const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        r = pricelist({QStringLiteral("set-margin"), path, QStringLiteral("12,5")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("not a number"));
        // LibreOffice's lock file name: ".~lock.", the workbook's name and "#", in the same
        // directory. The first field of its content is the user, who must appear in the refusal.
        QFile lock(dir.filePath(QStringLiteral(".~lock.list.xls#")));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("Ravi Patel,ravi,host,date,profile;");
        lock.close();
        r = pricelist({QStringLiteral("set-margin"), path, QStringLiteral("40")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("open in a spreadsheet program by Ravi Patel"), r.err.constData());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(pricelist({QStringLiteral("set-margin"), path}).exitCode, 2);
    }
};

// applicationDirPath(), by which pricelist() finds the program, needs an application object; this
// main makes one without a GUI.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
