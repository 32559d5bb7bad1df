// The margin write into .xlsx packages: the cell lands wherever the sheet part lays out its
// rows, dependent formulas get new results (or lose stale ones), every other part stays as
// it was, and openpyxl and ssconvert open the result.

#include "xlsxbuilder.h"

#include "headcache.h"
#include "workbookfile.h"
#include "xlsxmodule.h"
#include "xlsxreader.h"
#include "xlsxwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace {

// The absolute path comes first so that another python3 earlier on PATH is not picked up; only
// when it is missing is the bare name left for QProcess to look up.
QString python()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

// Every entry of a package: name -> uncompressed bytes.
QMap<QString, QByteArray> entries(const QByteArray &file)
{
    // QMap keeps the names sorted, so the key lists of two packages compare equal whatever order
    // their archives store the entries in.
    QMap<QString, QByteArray> out;
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves ownership of the bytes with `file`: libzip reads straight from its buffer,
    // which therefore has to stay alive until the archive is discarded.
    zip_source_t *src = zip_source_buffer_create(file.constData(), zip_uint64_t(file.size()), 0, &err);
    zip_t *z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        QByteArray bytes(qsizetype(st.size), '\0');
        zip_file_t *f = zip_fopen_index(z, zip_uint64_t(i), 0);
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        out.insert(QString::fromUtf8(st.name), bytes);
    }
    // Closes the archive without writing. It took over the source when it was opened, so this
    // releases the source as well.
    zip_discard(z);
    return out;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Takes a detour through a temporary file because writeZip only writes to a path. The bytes are
// read back before `dir` goes out of scope and removes the file.
QByteArray zipped(const Parts &parts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.xlsx"));
    writeZip(path, parts);
    return fileBytes(path);
}

// "Prices" is sheet 0, the one written to, and "Other" is sheet 1. As workbookParts numbers the
// parts backwards, Prices is stored as sheet2.xml and Other as sheet1.xml. The default for `other`
// gives the untouched-cell check something to compare on a second sheet.
QByteArray oneSheet(const QByteArray &body, const QByteArray &strings = {},
                    const QByteArray &other = "<sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row></sheetData>")
{
    return zipped(workbookParts({{"Prices", body}, {"Other", other}}, strings));
}

xls::CellChange margin(double v) { return {{0, 0, 8}, xls::formula::Value::number(v)}; }

// A cell that the reader does not list gives "(none)", which lets a test row expect that a formula
// cell lost its stale result.
QString cellText(const xls::Workbook &wb, int sheet, int row, int col)
{
    const xls::Cell *c = wb.sheets[std::size_t(sheet)].find(std::uint32_t(row), std::uint16_t(col));
    return c ? wb.displayText(*c) : QStringLiteral("(none)");
}

} // namespace

class TestXlsxWrite : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other slots, so the package functions are registered
    // before any workbook is read.
    void initTestCase() { xls::testing::setPackageFunctions(&xls::xlsx::functions()); }
    void writesTheMargin_data();
    void writesTheMargin();
    void refusals_data();
    void refusals();
    void saveFailures();
};

// The `expected` pairs are looked up on the first sheet only. `uncalculated` is the number of
// formula cells, on any sheet, that writeNumbers has to report as unsupported.
void TestXlsxWrite::writesTheMargin_data()
{
    QTest::addColumn<QByteArray>("package");
    // Cells of the first sheet after writing 32.75 into I1: "B3=..." (display text or "(none)").
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("uncalculated");

    QTest::newRow("existing number cell, converted list") << fileBytes(QStringLiteral(PL_TEST_DATA_DIR "/basic.xlsx"))
                                                          << QStringList{"A1=ProductOrderCode"} << 0;
    // F = D * (1 + $I$1/100), E = F - D: a chain through two formulas.
    QTest::newRow("dependent formulas recalculated") << fileBytes(QStringLiteral(PL_TEST_DATA_DIR "/formulas.xlsx"))
                                                     << QStringList{"F3=3.199275", "E3=0.789275"} << 0;
    // There is no row to put I1 in, so one has to be made ahead of row 2. The stated dimension
    // A2:B3 covers neither row 1 nor column I.
    QTest::newRow("no row 1")
        << oneSheet("<dimension ref=\"A2:B3\"/><sheetData><row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"
                    "<row r=\"3\"><c r=\"B3\"><v>2</v></c></row></sheetData>")
        << QStringList{"A2=1", "B3=2"} << 0;
    // Cells stand in column order within a row, so I1 (column 8) belongs between A1 and J1 (column
    // 9) and cannot simply be appended.
    QTest::newRow("row 1 has a later cell")
        << oneSheet("<sheetData><row r=\"1\" spans=\"1:10\"><c r=\"A1\"><v>1</v></c><c r=\"J1\"><v>3</v></c></row></sheetData>")
        << QStringList{"A1=1", "J1=3"} << 0;
    // A self-closing row has no end tag to insert in front of: the element must be opened up, and
    // row 2 must still follow it.
    QTest::newRow("row 1 empty and self-closing")
        << oneSheet("<sheetData><row r=\"1\" spans=\"1:2\"/><row r=\"2\"><c r=\"A2\"><v>7</v></c></row></sheetData>")
        << QStringList{"A2=7"} << 0;
    // Here sheetData itself is self-closing, so both the row and the cell have to be created.
    // Nothing but I1 is left to check, hence the empty list.
    QTest::newRow("no rows at all") << oneSheet("<dimension ref=\"A1\"/><sheetData/>") << QStringList{} << 0;
    // Without r attributes a cell's place follows from counting, so the values 1, 2 and 3 are A1,
    // B1 and A2. The inserted cell must not shift that count.
    QTest::newRow("cells without references")
        << oneSheet("<sheetData><row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row></sheetData>")
        << QStringList{"A1=1", "B1=2", "A2=3"} << 0;
    // With t="s" the value is an index into the shared strings. If the attribute survived the
    // write, 32.75 would be taken for an index, which the CellType::Number check would show.
    QTest::newRow("I1 held a shared string")
        << oneSheet("<sheetData><row r=\"1\"><c r=\"I1\" t=\"s\"><v>0</v></c></row></sheetData>", "<si><t>margin</t></si>")
        << QStringList{} << 0;
    // The factor becomes 1 + 32.75/100 = 1.3275, so B2 = 100 * 1.3275 = 132.75. B3 has no formula
    // text of its own: it takes B2's moved down a row, A3*(1+$I$1/100) = 265.5. C3 does not depend
    // on I1 and keeps 201.
    QTest::newRow("shared formula over a column")
        << oneSheet("<sheetData><row r=\"1\"><c r=\"I1\"><v>10</v></c></row>"
                    "<row r=\"2\"><c r=\"A2\"><v>100</v></c><c r=\"B2\"><f t=\"shared\" ref=\"B2:B3\" si=\"0\">A2*(1+$I$1/100)</f><v>110</v></c></row>"
                    "<row r=\"3\"><c r=\"A3\"><v>200</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>220</v></c>"
                    "<c r=\"C3\"><f>A3+1</f><v>201</v></c></row></sheetData>")
        << QStringList{"B2=132.75", "B3=265.5", "C3=201"} << 0;
    // A2 cannot be recalculated, and its old result belongs to a margin of 10, so it is dropped.
    // B2 reads A2 and loses its result too, which makes the two unsupported cells. C2 depends on
    // neither and stays 2.
    QTest::newRow("formula this program cannot compute")
        << oneSheet("<sheetData><row r=\"1\"><c r=\"I1\"><v>10</v></c></row>"
                    "<row r=\"2\"><c r=\"A2\"><f>LN($I$1)</f><v>2.302585</v></c><c r=\"B2\"><f>SUM(A2,1)</f><v>3.302585</v></c>"
                    "<c r=\"C2\"><f>1+1</f><v>2</v></c></row></sheetData>")
        << QStringList{"A2=(none)", "B2=(none)", "C2=2"} << 2;
    // A formula on another sheet keeps its result (its part is not rewritten) and is reported.
    QTest::newRow("formula on another sheet")
        << oneSheet("<sheetData><row r=\"1\"><c r=\"I1\"><v>10</v></c></row></sheetData>", {},
                    "<sheetData><row r=\"1\"><c r=\"A1\"><f>Prices!$I$1*2</f><v>20</v></c><c r=\"B1\"><f>A1+1</f><v>21</v></c><c r=\"C1\"><f>5+1</f><v>6</v></c></row></sheetData>")
        << QStringList{} << 2;
    // Elements here belong to the spreadsheet namespace only through the x: prefix, so whatever
    // the write inserts needs the prefix too. B2 becomes 32.75 * 2 = 65.5.
    QTest::newRow("prefixed elements")
        << zipped([] {
               // A single sheet is numbered 1, so the name below matches the part the builder made
               // and replaces it instead of adding another.
               Parts p = workbookParts({{"Prices", "<sheetData/>"}});
               replacePart(p, QStringLiteral("xl/worksheets/sheet1.xml"),
                           xmlPart("<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                   "<x:dimension ref=\"A1:B2\"/><x:sheetData><x:row r=\"2\"><x:c r=\"B2\"><x:f>$I$1*2</x:f>"
                                   "<x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>"));
               return p;
           }())
        << QStringList{"B2=65.5"} << 0;
}

void TestXlsxWrite::writesTheMargin()
{
    QFETCH(QByteArray, package);
    QFETCH(QStringList, expected);
    QFETCH(int, uncalculated);
    const xls::Workbook before = xls::readWorkbookData(package);
    xls::Recalculation r;
    // `r` comes back with the recalculated cells in `changed` and the ones left without a current
    // result in `unsupported`; the comparisons below rely on both lists.
    const QByteArray out = xls::xlsx::writeNumbers(package, {margin(32.75)}, r);
    QCOMPARE(int(r.unsupported.size()), uncalculated);

    const xls::Workbook after = xls::readWorkbookData(out);
    QCOMPARE(cellText(after, 0, 0, 8), QStringLiteral("32.75"));
    // The display text alone would also match a string cell holding "32.75".
    QCOMPARE(after.sheets[0].find(0, 8)->type, xls::CellType::Number);
    for (const QString &e : expected) {
        std::uint32_t row, col;
        // Row and column come out counted from zero, as cellText wants them: "F3" gives row 2,
        // column 5.
        QVERIFY(xls::xlsx::parseCellRef(e.section(QLatin1Char('='), 0, 0), row, col));
        const QString got = cellText(after, 0, int(row), int(col));
        const QString want = e.section(QLatin1Char('='), 1);
        bool number = false;
        const double w = want.toDouble(&number);
        // Recalculated numbers may differ in the last binary digits, hence the tolerance. A wanted
        // text such as "(none)" does not parse as a number and has to match exactly.
        QVERIFY2(number ? std::abs(got.toDouble() - w) < 1e-9 : got == want, qPrintable(e + QStringLiteral(", got ") + got));
    }
    // Every cell the write does not touch reads as before, on every sheet.
    auto touched = [&](int sheet, int row, int col) {
        // I1 is the written cell itself; the loops below exempt the cells that the recalculation
        // reported.
        if (sheet == 0 && row == 0 && col == 8)
            return true;
        for (const auto &c : r.changed)
            if (c.cell == xls::CellAddress{sheet, row, col})
                return true;
        for (const auto &c : r.unsupported)
            if (c == xls::CellAddress{sheet, row, col})
                return true;
        return false;
    };
    // Checked first because the loop uses indexes from `before` on the sheets of `after`.
    QCOMPARE(after.sheets.size(), before.sheets.size());
    for (std::size_t s = 0; s < before.sheets.size(); ++s) {
        for (const xls::Cell &c : before.sheets[s].cells)
            if (!touched(int(s), c.row, c.col))
                QCOMPARE(cellText(after, int(s), c.row, c.col), before.displayText(c));
    }

    // Every other part as it was.
    const QMap<QString, QByteArray> was = entries(package), now = entries(out);
    QCOMPARE(now.keys(), was.keys());
    int differ = 0;
    for (auto it = was.constBegin(); it != was.constEnd(); ++it)
        if (now.value(it.key()) != it.value()) {
            ++differ;
            QVERIFY2(it.key().startsWith(QLatin1String("xl/worksheets/")), qPrintable(it.key()));
        }
    // Exactly one part may differ, the written sheet's. A dependent formula on another sheet
    // therefore shows up in `r.unsupported` and not as a second changed part.
    QCOMPARE(differ, 1);

    // Other readers open it and see the same cells.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("written.xlsx"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(out);
    // Closing flushes the data, so the programs started below see the complete file.
    f.close();
    QProcess py;
    py.start(python(), {QStringLiteral(PL_TEST_SOURCE_DIR "/openpyxl_cells.py"), path});
    QVERIFY(py.waitForFinished(60000));
    // A failing script is tolerated only when its error output says that openpyxl is not
    // installed; any other failure counts against the written workbook.
    if (py.exitCode() == 0) {
        // Each sheet is an array with its cell list at index 1. Each cell is again an array, with
        // the row at 0, the column at 1 and the value at 3.
        const QJsonArray sheets = QJsonDocument::fromJson(py.readAllStandardOutput()).object().value(QStringLiteral("sheets")).toArray();
        QJsonArray cells0;
        for (const QJsonValue &c : sheets.at(0).toArray().at(1).toArray())
            cells0.append(c);
        // The loop pairs cells by index, so both lists need the same length and the same order.
        QCOMPARE(qsizetype(cells0.size()), qsizetype(after.sheets[0].cells.size()));
        for (qsizetype i = 0; i < cells0.size(); ++i) {
            const QJsonArray c = cells0.at(i).toArray();
            const xls::Cell &ours = after.sheets[0].cells[std::size_t(i)];
            QCOMPARE(c.at(0).toInt(), int(ours.row));
            QCOMPARE(c.at(1).toInt(), int(ours.col));
            if (ours.type == xls::CellType::Number)
                QCOMPARE(c.at(3).toDouble(), ours.number);
        }
    } else if (!py.readAllStandardError().contains("No module named 'openpyxl'")) {
        QFAIL("openpyxl could not open the written workbook");
    }
    // ssconvert is optional: without it on PATH this last check is left out and the test still
    // passes.
    if (!QStandardPaths::findExecutable(QStringLiteral("ssconvert")).isEmpty()) {
        QProcess ss;
        const QString csv = dir.filePath(QStringLiteral("first.csv"));
        ss.start(QStringLiteral("ssconvert"), {QStringLiteral("--export-type=Gnumeric_stf:stf_csv"), path, csv});
        QVERIFY(ss.waitForFinished(60000));
        QCOMPARE(ss.exitCode(), 0);
        // Gnumeric exports the used columns only, and does not read cells without references at all.
        const QList<QByteArray> firstRow = fileBytes(csv).split('\n').value(0).trimmed().split(',');
        if (!QByteArray(QTest::currentDataTag()).contains("without references"))
            QVERIFY2(firstRow.contains("32.75"), fileBytes(csv).left(200).constData());
    }
}

// `says` is a fragment that the refusal's message has to contain, so each row also pins down the
// reason for the refusal.
void TestXlsxWrite::refusals_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("says");
    // I2 and I3 would take their formula from I1, so putting a number there would leave them
    // without one.
    QTest::newRow("I1 leads a shared formula")
        << oneSheet("<sheetData><row r=\"1\"><c r=\"I1\"><f t=\"shared\" ref=\"I1:I3\" si=\"0\">H1*2</f><v>0</v></c></row></sheetData>")
        << "formula that other cells share";
    // The chain names I1 as a formula cell; a plain number in its place would make that entry
    // wrong.
    Parts chain = workbookParts({{"Prices", "<sheetData><row r=\"1\"><c r=\"I1\"><f>1+1</f><v>2</v></c></row></sheetData>"}});
    chain << qMakePair(QStringLiteral("xl/calcChain.xml"), xmlPart("<calcChain><c r=\"I1\" i=\"1\"/></calcChain>"));
    QTest::newRow("I1 holds a formula the calculation chain lists") << zipped(chain) << "holds a formula";
}

void TestXlsxWrite::refusals()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xlsx"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(package);
    f.close();
    try {
        xls::xlsx::writeNumbersToFile(path, {margin(32.75)});
        QFAIL("the write went through");
    } catch (const xls::Error &e) {
        QCOMPARE(e.kind(), xls::Error::Kind::Refused);
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
    }
    // A refused write must leave the file byte for byte as it was.
    QCOMPARE(fileBytes(path), package);
}

void TestXlsxWrite::saveFailures()
{
    // The save itself is the one the .xls write uses; these show the package goes through it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xlsx"));
    QVERIFY(QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/basic.xlsx"), path));
    // Taken while the file is still writable, like an id kept from opening it. The permission
    // change makes it outdated, so the first attempt also shows that ReadOnly is reported ahead of
    // Changed.
    const auto opened = xls::headcache::fileId(path);
    QTest::qWait(20); // the mark set later changes the status time too: still read-only
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser);
    const QByteArray original = fileBytes(path);
    try {
        xls::xlsx::writeNumbersToFile(path, {margin(1)}, opened);
        QFAIL("a read-only workbook was written");
    } catch (const xls::Error &e) {
        QCOMPARE(e.kind(), xls::Error::Kind::ReadOnly);
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A new id is needed because the permission changes above altered the file's status time. With
    // the old one, the Changed error could not be put down to the append.
    const auto id = xls::headcache::fileId(path);
    // Gives the append a later time stamp than the one in `id`, even where file times are coarse.
    QTest::qWait(20);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("x");
    }
    try {
        xls::xlsx::writeNumbersToFile(path, {margin(1)}, id);
        QFAIL("a workbook changed since it was read was written");
    } catch (const xls::Error &e) {
        QCOMPARE(e.kind(), xls::Error::Kind::Changed);
    }
    // The extra byte is still there and nothing else has changed, so neither attempt wrote
    // anything.
    QCOMPARE(fileBytes(path), original + "x");
}

// Needs no display, but still creates the core application that QProcess and qWait work with. The
// moc output is included after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestXlsxWrite)
#include "tst_xlsxwrite.moc"
