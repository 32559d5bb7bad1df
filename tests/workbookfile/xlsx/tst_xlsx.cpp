// Excel 2007+ packages: cells as openpyxl reads them (files converted from the fixtures and
// hand-made odd ones), the model details openpyxl does not show, and hostile packages.

#include "xlsxbuilder.h"

#include "formulatext.h"
#include "modules.h"
#include "workbookfile.h"
#include "xlsxmodule.h"
#include "xlsxreader.h"
#include "zippackage.h"

#include <functional>
#include <optional>

#include <QJsonArray>
#include <QtEndian>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString python()
{
    // Debian's interpreter, the one python3-openpyxl is installed for.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

bool haveOpenpyxl()
{
    static const bool have = [] {
        QProcess p;
        p.start(python(), {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }();
    return have;
}

QJsonObject openpyxlCells(const QString &path)
{
    QProcess p;
    p.start(python(), {QStringLiteral(PL_TEST_SOURCE_DIR "/openpyxl_cells.py"), path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        qWarning().noquote() << p.readAllStandardError();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// One cell as the oracle writes it.
QJsonArray cellJson(const xls::Workbook &wb, const xls::Cell &c)
{
    switch (c.type) {
    case xls::CellType::Text: return {int(c.row), int(c.col), QStringLiteral("text"), wb.text(c)};
    case xls::CellType::Number: return {int(c.row), int(c.col), QStringLiteral("number"), c.number};
    case xls::CellType::Date: return {int(c.row), int(c.col), QStringLiteral("date"), c.number};
    case xls::CellType::Boolean: return {int(c.row), int(c.col), QStringLiteral("boolean"), c.number != 0};
    case xls::CellType::Error: return {int(c.row), int(c.col), QStringLiteral("error"), xls::errorText(int(c.number))};
    case xls::CellType::Empty: break;
    }
    return {};
}

QString convert(const QString &tool, const QString &from, const QString &dir)
{
    const QString out = dir + QLatin1Char('/') + QFileInfo(from).completeBaseName() + QStringLiteral(".xlsx");
    QProcess p;
    if (tool == QLatin1String("ssconvert"))
        p.start(tool, {QStringLiteral("--export-type=Gnumeric_Excel:xlsx2"), from, out});
    else
        p.start(tool, {QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("xlsx"),
                       QStringLiteral("--outdir"), dir, from});
    p.waitForFinished(120000);
    return QFileInfo::exists(out) ? out : QString();
}

const QByteArray OddStyles =
    "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"0.00&quot; days&quot;\"/></numFmts>"
    "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"20\"/></cellXfs>";

const QByteArray OddStrings =
    "<si><t>plain</t></si>"
    "<si><r><t>Bold</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> part</t></r><rPh sb=\"0\" eb=\"1\"><t>PH</t></rPh></si>";

// Inline strings, rich text, cells and rows without references, no dimension, dates by
// built-in and custom formats, a number format that only looks like a date, formula results.
const QByteArray OddSheet =
    "<sheetData>"
    "<row r=\"1\"><c t=\"inlineStr\"><is><t>inline</t></is></c>"
    "<c t=\"inlineStr\"><is><r><t>rich </t></r><r><rPr><b/></rPr><t>inline</t></r></is></c><c><v>3.5</v></c></row>"
    "<row><c r=\"A2\" t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#DIV/0!</v></c></row>"
    "<row r=\"5\"><c r=\"C5\" s=\"1\"><v>45000</v></c><c s=\"2\"><v>45000.5</v></c><c s=\"3\"><v>12</v></c>"
    "<c s=\"4\"><v>0.25</v></c><c><v>-1.25E-3</v></c></row>"
    "<row r=\"6\"><c r=\"A6\"><f>1+1</f><v>2</v></c><c r=\"B6\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
    "<c r=\"C6\"><f>A1</f></c><c r=\"D6\" t=\"e\"><f>1/0</f><v>#N/A</v></c><c r=\"E6\"/></row>"
    "</sheetData>";

const QByteArray OddNames =
    "<definedNames><definedName name=\"Goods\">First!$A$1:$B$3</definedName>"
    "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">'Odd one'!$A$1:$D$6</definedName>"
    "<definedName name=\"Column\">First!$B:$B</definedName><definedName name=\"Calc\">First!$A$1*2</definedName>"
    "</definedNames>";

// Values in the shapes the sheet reader takes in one step (a value alone, an inline string
// alone, each indented or not) and beside them the ones it does not: numbers that need the
// full conversion, references, attributes, line ends, non-ASCII text.
const QByteArray ShapesSheet =
    "<sheetData>\n"
    "  <row r=\"1\">\n    <c r=\"A1\">\n      <v>0.1</v>\n    </c>\n    <c r=\"B1\"><v>123456789012345</v></c>"
    "<c r=\"C1\"><v>1234567890123456</v></c><c r=\"D1\"><v>-0.5</v></c><c r=\"E1\"><v>5.</v></c><c r=\"F1\"><v>.5</v></c>"
    "<c r=\"G1\"><v>1e3</v></c><c r=\"H1\"><v>101.950000000000002842</v></c><c r=\"I1\"><v> 12 </v></c></row>\n"
    "  <row r=\"2\"><c r=\"A2\"><v>+7</v></c><c r=\"B2\"><v>00042.50</v></c><c r=\"C2\"><v>0.000000000000001</v></c>"
    "<c r=\"D2\"><v>0.1234567890123456789</v></c><c r=\"E2\"><v>1.7976931348623157e308</v></c>"
    "<c r=\"F2\"><v>-123456.789012345</v></c><c r=\"G2\"><v>2&#46;5</v></c></row>\n"
    "  <row r=\"3\"><c r=\"A3\" t=\"inlineStr\">\n <is>\n <t>plain</t>\n </is>\n </c>"
    "<c r=\"B3\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> spaced </t></is></c>"
    "<c r=\"C3\" t=\"inlineStr\"><is><t>a &amp; b</t></is></c><c r=\"D3\" t=\"inlineStr\"><is><t>caf\xc3\xa9</t></is></c>"
    "<c r=\"E3\" t=\"s\"><v>0</v></c><c r=\"F3\" t=\"s\"><v>1</v></c><c r=\"G3\" t=\"s\"><v>2</v></c>"
    "<c r=\"H3\" t=\"s\"><v>3</v></c><c r=\"I3\" t=\"inlineStr\"><is><t>one\r\ntwo</t></is></c></row>\n"
    "  <row r=\"4\"><c r=\"A4\" s=\"0\"/><c><v>1</v></c><c/><c t=\"inlineStr\"><is><t>x</t></is></c>"
    "<c r=\"F4\"><f>1+1</f><v>2</v></c><c><v>3</v></c><c\n r=\"I4\" ><v>4</v></c></row>\n"
    "</sheetData>";
const QByteArray ShapesStrings =
    "<si>\n  <t>one</t>\n</si><si><t>two &lt; three</t></si><si><t>line\r\nbreak</t></si><si><t>\xd0\x9a\xd0\xb8\xd1\x97\xd0\xb2</t></si>";

Parts oddParts()
{
    return workbookParts({{"Odd one", OddSheet},
                          {"First", "<dimension ref=\"A1:B3\"/><sheetData><row r=\"3\" spans=\"1:2\"><c r=\"B3\"><v>7</v></c>"
                                    "</row></sheetData>"},
                          {"~Hidden", "<sheetData/>"}},
                         OddStrings, OddStyles, OddNames);
}

xls::Workbook readParts(const Parts &parts, const QString &name = QStringLiteral("book.xlsx"))
{
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!writeZip(path, parts))
        throw std::runtime_error("cannot write the package");
    return xls::readWorkbook(path);
}

// Reads parts in pieces of `piece` bytes, however small, until it goes.
struct Streamed {
    explicit Streamed(qsizetype piece)
    {
        xls::xlsx::streamPartsAbove = 0;
        xls::xlsx::streamPiece = piece;
    }
    ~Streamed()
    {
        xls::xlsx::streamPartsAbove = saved;
        xls::xlsx::streamPiece = savedPiece;
    }
    const qint64 saved = xls::xlsx::streamPartsAbove;
    const qsizetype savedPiece = xls::xlsx::streamPiece;
};

} // namespace

class TestXlsx : public QObject {
    Q_OBJECT
private slots:
    // The reader linked here, so that its knobs (Streamed) apply; the module is tested on its own.
    void initTestCase() { xls::testing::setPackageFunctions(&xls::xlsx::functions()); }
    void throughTheModule();
    void matchesOpenpyxl_data();
    void matchesOpenpyxl();
    void oddPackage();
    void hostile_data();
    void hostile();
    void partLimits();
    void farthestCell();
    void streamedAsWhole();
    void sparseColumnsStaySmall();
    void cutShortSheet();
    void formulaText_data();
    void formulaText();

private:
    QTemporaryDir m_dir;
};

// The program reads packages through the module beside it; without the module a package fails
// with a message saying so, and an .xls still opens.
void TestXlsx::throughTheModule()
{
    xls::testing::setPackageFunctions(nullptr);
    auto restore = qScopeGuard([] {
        modules::testing::setFolder(QString());
        xls::testing::setPackageFunctions(&xls::xlsx::functions());
    });
    const QString package = QStringLiteral(PL_TEST_DATA_DIR "/basic.xlsx");
    const xls::Workbook wb = xls::readWorkbook(package);
    QCOMPARE(wb.biffVersion, xls::xlsx::PackageVersion);
    QVERIFY(!wb.sheets.empty());
    // Errors thrown in the module reach the caller as the kind they are.
    try {
        xls::readWorkbookData(QByteArray("PK\x03\x04 not really a package"));
        QFAIL("a broken package was read");
    } catch (const xls::Error &e) {
        QCOMPARE(e.kind(), xls::Error::Kind::Damaged);
    }

    QFile f(package);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QTemporaryDir empty;
    modules::testing::setFolder(empty.path());
    for (bool fromData : {false, true}) {
        try {
            if (fromData)
                xls::readWorkbookData(bytes);
            else
                xls::readWorkbook(package);
            QFAIL("a package was read without the module");
        } catch (const xls::Error &e) {
            QCOMPARE(e.kind(), xls::Error::Kind::Io);
            QVERIFY2(e.message().startsWith(QStringLiteral("The Excel 2007+ (.xlsx) module could not be loaded (")),
                     qPrintable(e.message()));
        }
    }
    QVERIFY(!xls::readWorkbook(QStringLiteral(PL_TEST_DATA_DIR "/basic.xls")).sheets.empty());

    // A module left from another build, or a file that is no module of ours, is not called.
    QTemporaryDir foreign;
    QString zlib; // a plain shared library this test has loaded anyway
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    for (const QByteArray &line : maps.readAll().split('\n'))
        if (line.contains("/libz.so"))
            zlib = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
    QVERIFY(!zlib.isEmpty());
    QVERIFY(QFile::copy(zlib, foreign.filePath(QStringLiteral(PL_XLSX_MODULE ".so"))));
    const struct {
        QString folder;
        QString says;
    } strangers[] = {{QStringLiteral(PL_OTHER_BUILD_DIR), QStringLiteral("belongs to another build of the program")},
                     {foreign.path(), QStringLiteral("is not a module of this program")}};
    for (const auto &stranger : strangers) {
        modules::testing::setFolder(stranger.folder);
        try {
            xls::readWorkbook(package);
            QFAIL("a package was read through a stranger module");
        } catch (const xls::Error &e) {
            QCOMPARE(e.kind(), xls::Error::Kind::Io);
            QVERIFY2(e.message().contains(stranger.says), qPrintable(e.message()));
        }
    }
}

void TestXlsx::matchesOpenpyxl_data()
{
    QTest::addColumn<QString>("tool");   // converter, or "" for a hand-made package
    QTest::addColumn<QString>("source");
    const char *fixtures[] = {"basic.xls", "basic-gnumeric.xls", "formulas.xls", "formulas-mix.xls", "nasty.xls",
                              "deep.xls", "empty.xls", "vendor-only.xls"};
    for (const char *tool : {"ssconvert", "soffice"})
        for (const char *f : fixtures)
            QTest::addRow("%s %s", tool, f) << QString::fromLatin1(tool) << QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(f);
    QTest::addRow("hand-made odd package") << QString() << QStringLiteral("odd");
    QTest::addRow("hand-made value shapes, deflated") << QString() << QStringLiteral("shapes");
    QTest::addRow("hand-made value shapes, stored") << QString() << QStringLiteral("shapes stored");
}

void TestXlsx::matchesOpenpyxl()
{
    QFETCH(QString, tool);
    QFETCH(QString, source);
    if (!haveOpenpyxl())
        QSKIP("python3-openpyxl is not installed: nothing to compare with");
    QString path;
    if (source == QLatin1String("odd")) {
        path = m_dir.filePath(QStringLiteral("odd.xlsx"));
        QVERIFY(writeZip(path, oddParts()));
    } else if (source.startsWith(QLatin1String("shapes"))) {
        path = m_dir.filePath(source + QStringLiteral(".xlsx"));
        QVERIFY(writeZip(path, workbookParts({{"Shapes", ShapesSheet}}, ShapesStrings), source.endsWith(QLatin1String("stored"))));
    } else {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
        const QString out = m_dir.path() + QLatin1Char('/') + tool;
        QDir().mkpath(out);
        path = convert(tool, source, out);
        QVERIFY2(!path.isEmpty(), qPrintable(tool + QStringLiteral(" did not convert ") + source));
    }
    const QJsonObject oracle = openpyxlCells(path);
    QVERIFY(!oracle.isEmpty());
    const xls::Workbook wb = xls::readWorkbook(path);
    QCOMPARE(wb.biffVersion, xls::xlsx::PackageVersion);
    QCOMPARE(wb.dateMode, oracle.value(QStringLiteral("date1904")).toBool() ? 1 : 0);

    QStringList names;
    for (const xls::Sheet &s : wb.sheets)
        names << s.name;
    QCOMPARE(names, oracle.value(QStringLiteral("sheetnames")).toVariant().toStringList());

    const QJsonArray sheets = oracle.value(QStringLiteral("sheets")).toArray();
    for (const QJsonValue &sv : sheets) {
        const QString name = sv.toArray().at(0).toString();
        const int index = wb.sheetIndex(name);
        QVERIFY2(index >= 0, qPrintable(name));
        const xls::Sheet &sheet = wb.sheets[std::size_t(index)];
        QJsonArray ours;
        for (const xls::Cell &c : sheet.cells)
            ours.append(cellJson(wb, c));
        const QJsonArray theirs = sv.toArray().at(1).toArray();
        for (qsizetype i = 0; i < std::max(ours.size(), theirs.size()); ++i)
            QVERIFY2(ours.at(i) == theirs.at(i),
                     qPrintable(QStringLiteral("%1, cell %2: ours %3, openpyxl %4")
                                    .arg(name)
                                    .arg(i)
                                    .arg(QString::fromUtf8(QJsonDocument(ours.at(i).toArray()).toJson(QJsonDocument::Compact)),
                                         QString::fromUtf8(QJsonDocument(theirs.at(i).toArray()).toJson(QJsonDocument::Compact)))));
    }

    // Every defined name, by name and scope; openpyxl keeps print areas and titles with their sheets.
    QStringList ourNames, theirNames;
    for (const xls::DefinedName &n : wb.names)
        if (!n.builtin || !n.name.startsWith(QLatin1String("Print_")))
            ourNames << (n.builtin ? QStringLiteral("_xlnm.") : QString()) + n.name + QLatin1Char('@') + QString::number(n.scopeSheet);
    for (const QJsonValue &n : oracle.value(QStringLiteral("names")).toArray())
        theirNames << n.toArray().at(0).toString() + QLatin1Char('@') + QString::number(n.toArray().at(1).toInt());
    ourNames.sort();
    theirNames.sort();
    QCOMPARE(ourNames, theirNames);
}

void TestXlsx::oddPackage()
{
    // What openpyxl does not show: kinds, visibility, name areas, a package named .xls, escapes.
    Parts parts = oddParts();
    replacePart(parts, QStringLiteral("xl/worksheets/sheet2.xml"),
                xmlPart("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                        "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>line_x000D_two</t></is></c></row>"
                        "</sheetData></worksheet>"));
    const xls::Workbook wb = readParts(parts, QStringLiteral("renamed.xls"));
    QCOMPARE(wb.sheets.size(), std::size_t(3));
    QCOMPARE(wb.sheets[2].visibility, xls::Visibility::Hidden);
    QCOMPARE(wb.sheets[0].nrows, 6u);
    QCOMPARE(wb.sheets[0].ncols, 7u);
    const xls::Cell *escaped = wb.sheets[1].find(2, 1);
    QVERIFY(escaped);
    QCOMPARE(wb.text(*escaped), QStringLiteral("line\rtwo"));
    QVERIFY(wb.sheets[0].find(5, 0)->formula);

    struct Expect { const char *name; int scope, sheet; std::uint32_t r1, r2; std::uint16_t c1, c2; bool builtin; };
    const Expect expected[] = {{"Goods", -1, 1, 0, 2, 0, 1, false},
                               {"Print_Area", 0, 0, 0, 5, 0, 3, true},
                               {"Column", -1, 1, 0, 1048575, 1, 1, false},
                               {"Calc", -1, -1, 0, 0, 0, 0, false}};
    QCOMPARE(wb.names.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const xls::DefinedName &n = wb.names[i];
        const Expect &e = expected[i];
        QCOMPARE(n.name, QLatin1String(e.name));
        QCOMPARE(n.scopeSheet, e.scope);
        QCOMPARE(n.sheet, e.sheet);
        QCOMPARE(n.builtin, e.builtin);
        if (e.sheet >= 0) {
            QCOMPARE(n.firstRow, e.r1);
            QCOMPARE(n.lastRow, e.r2);
            QCOMPARE(n.firstCol, e.c1);
            QCOMPARE(n.lastCol, e.c2);
        }
    }

    // A head-only read keeps the first rows and says it is not whole.
    QTemporaryDir dir;
    QVERIFY(writeZip(dir.filePath(QStringLiteral("b.xlsx")), oddParts()));
    const xls::Workbook head = xls::readWorkbook(dir.filePath(QStringLiteral("b.xlsx")), xls::ReadOptions{2});
    QVERIFY(!head.complete);
    QCOMPARE(head.sheets[0].nrows, 2u);
}

void TestXlsx::hostile_data()
{
    QTest::addColumn<QByteArray>("package"); // whole file bytes
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("says");
    const auto zipped = [](const Parts &parts) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.zip"));
        writeZip(path, parts);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    const auto withSheet = [&](const QByteArray &sheetBody) {
        Parts p = workbookParts({{"S", "<sheetData/>"}});
        replacePart(p, QStringLiteral("xl/worksheets/sheet1.xml"), sheetBody);
        return zipped(p);
    };
    const int damaged = int(xls::Error::Kind::Damaged);

    // Spaces pack about a thousand to one.
    QTest::newRow("zip bomb") << withSheet("<worksheet><sheetData>" + QByteArray(64 << 20, ' ') + "</sheetData></worksheet>")
                              << damaged << "zip bomb";
    QByteArray nested;
    for (int i = 0; i < 300; ++i)
        nested += "<x>";
    QTest::newRow("deep nesting") << withSheet("<worksheet><sheetData>" + nested + "</sheetData></worksheet>") << damaged
                                  << "levels deep";
    QTest::newRow("external entity")
        << withSheet("<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                     "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&e;</t></is></c></row></sheetData></worksheet>")
        << damaged << "document type declaration";
    QTest::newRow("entity expansion")
        << withSheet("<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                     "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&b;&b;</t></is></c></row></sheetData></worksheet>")
        << damaged << "document type declaration";
    QTest::newRow("malformed xml") << withSheet("<worksheet><sheetData><row></sheetData>") << damaged << "not well-formed";
    QTest::newRow("cut-short xml") << withSheet("<worksheet><sheetData><row>") << damaged << "ends before";
    QTest::newRow("shared string out of range")
        << withSheet("<worksheet><sheetData><row><c t=\"s\"><v>5</v></c></row></sheetData></worksheet>") << damaged
        << "shared string 5";
    QTest::newRow("bad cell reference")
        << withSheet("<worksheet><sheetData><row><c r=\"1A\"><v>1</v></c></row></sheetData></worksheet>") << damaged
        << "cell reference 1A";
    // One cell past the last row or column, named or reached by counting on.
    QTest::newRow("past column XFD")
        << withSheet("<worksheet><sheetData><row><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>") << damaged
        << "cell reference XFE1";
    QTest::newRow("past row 1,048,576")
        << withSheet("<worksheet><sheetData><row r=\"1048577\"><c><v>1</v></c></row></sheetData></worksheet>")
        << damaged << "row number 1048577";
    QTest::newRow("counted past column XFD")
        << withSheet("<worksheet><sheetData><row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row></sheetData></worksheet>")
        << damaged << "cell XFE1 lies beyond row 1,048,576 or column XFD";
    QTest::newRow("counted past row 1,048,576")
        << withSheet("<worksheet><sheetData><row r=\"1048576\"/><row><c><v>2</v></c></row></sheetData></worksheet>")
        << damaged << "cell A1048577 lies beyond";
    QTest::newRow("word document")
        << zipped({{QStringLiteral("word/document.xml"), xmlPart("<document/>")}}) << int(xls::Error::Kind::NoWorkbook)
        << "Word document";
    Parts missing = workbookParts({{"S", "<sheetData/>"}});
    missing.removeIf([](const auto &p) { return p.first == QLatin1String("xl/worksheets/sheet1.xml"); });
    QTest::newRow("sheet part missing") << zipped(missing) << damaged << "xl/worksheets/sheet1.xml is missing";
    QByteArray whole = zipped(workbookParts({{"S", "<sheetData/>"}}));
    QTest::newRow("cut-short package") << whole.left(whole.size() / 2) << damaged << "damaged";

    // What the package declares of the sheet part, in both its headers (local and central):
    // a field's offset in each, and how it is changed.
    const auto declared = [](QByteArray bytes, int local, int central, const std::function<quint32(quint32)> &change) {
        const QByteArray name = "xl/worksheets/sheet1.xml";
        for (qsizetype at = 0; (at = bytes.indexOf(name, at)) >= 0; at += name.size()) {
            const bool isCentral = bytes.mid(at - 46, 4) == "PK\x01\x02";
            const qsizetype field = isCentral ? at - 46 + central : at - 30 + local;
            quint32 v;
            memcpy(&v, bytes.constData() + field, 4);
            v = change(v);
            memcpy(bytes.data() + field, &v, 4);
        }
        return bytes;
    };
    enum { Crc = 0, Packed = 4, Size = 8 }; // after the crc field: at 14 (local), 16 (central)
    const auto field = [&](const QByteArray &bytes, int which, const std::function<quint32(quint32)> &change) {
        return declared(bytes, 14 + which, 16 + which, change);
    };
    // Sizes over 1 GiB unpacked are refused before anything is inflated; a size that is not
    // what the part inflates to, or a wrong checksum, is refused whether it is larger or smaller.
    QTest::newRow("declared size over 1 GiB") << field(whole, Size, [](quint32) { return 0xF0000000u; }) << damaged << "";
    QTest::newRow("declared size too small")
        << field(whole, Size, [](quint32 v) { return v - 1; }) << damaged << "unpacks to more bytes than the";
    QTest::newRow("declared size too large")
        << field(whole, Size, [](quint32 v) { return v + 1; }) << damaged << "unpacks to fewer bytes than the";
    QTest::newRow("declared size zero") << field(whole, Size, [](quint32) { return 0u; }) << damaged << "more bytes than the 0";
    QTest::newRow("wrong checksum") << field(whole, Crc, [](quint32 v) { return v ^ 1u; }) << damaged << "checksum";
    QByteArray broken = whole; // the sheet's packed data begins with a block of a type deflate does not have
    const QByteArray sheetName = "xl/worksheets/sheet1.xml";
    for (qsizetype at = 0; (at = broken.indexOf(sheetName, at)) >= 0; at += sheetName.size())
        if (broken.mid(at - 30, 4) == "PK\x03\x04")
            broken[at + sheetName.size() + qFromLittleEndian<quint16>(broken.constData() + at - 30 + 28)] = char(0xFF);
    QTest::newRow("damaged packed data") << broken << damaged << "packed data is damaged";
    QByteArray stored;
    {
        QTemporaryDir dir;
        QVERIFY(writeZip(dir.filePath(QStringLiteral("s.zip")), workbookParts({{"S", "<sheetData/>"}}), true));
        QFile f(dir.filePath(QStringLiteral("s.zip")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        stored = f.readAll();
    }
    QTest::newRow("stored, wrong checksum") << field(stored, Crc, [](quint32 v) { return v ^ 1u; }) << damaged << "checksum";
    QTest::newRow("stored, sizes differ") << field(stored, Size, [](quint32 v) { return v - 1; }) << damaged << "stores";
}

void TestXlsx::hostile()
{
    QFETCH(QByteArray, package);
    QFETCH(int, kind);
    QFETCH(QString, says);
    // Read whole, and read in pieces as a big part is.
    for (const int way : {0, 1, 2}) {
        const bool fromFile = way != 1;
        std::optional<Streamed> streamed;
        if (way == 2)
            streamed.emplace(4096);
        try {
            if (fromFile) {
                QTemporaryDir dir;
                QFile f(dir.filePath(QStringLiteral("hostile.xlsx")));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(package);
                f.close();
                xls::readWorkbook(f.fileName());
            } else {
                xls::readWorkbookData(package);
            }
            QFAIL("the package was read");
        } catch (const xls::Error &e) {
            QCOMPARE(int(e.kind()), kind);
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
        }
    }
}

void TestXlsx::cutShortSheet()
{
    // Every cut of a sheet part, most of them inside the shapes read in one step, is refused as
    // damaged: nothing is read past the end of what the part holds.
    const Parts whole = workbookParts({{"Shapes", ShapesSheet}}, ShapesStrings);
    QByteArray sheet;
    for (const auto &[name, bytes] : whole)
        if (name == QLatin1String("xl/worksheets/sheet1.xml"))
            sheet = bytes;
    QVERIFY(!sheet.isEmpty());
    const QString path = m_dir.filePath(QStringLiteral("cut.xlsx"));
    for (qsizetype n = 0; n < sheet.size(); ++n) {
        Parts parts = whole;
        replacePart(parts, QStringLiteral("xl/worksheets/sheet1.xml"), sheet.left(n));
        QVERIFY(writeZip(path, parts));
        try {
            xls::readWorkbook(path);
            QFAIL(qPrintable(QStringLiteral("a sheet cut after %1 bytes was read").arg(n)));
        } catch (const xls::Error &e) {
            QVERIFY2(e.kind() == xls::Error::Kind::Damaged, qPrintable(e.message()));
        }
    }
}

void TestXlsx::partLimits()
{
    // The limits count what actually comes out, whatever the headers say.
    const QString path = m_dir.filePath(QStringLiteral("limits.zip"));
    QVERIFY(writeZip(path, {{QStringLiteral("a"), QByteArray(5000, 'x')}, {QStringLiteral("b"), QByteArray(3000, 'y')}}));
    xls::zip::Limits small;
    small.maxPartSize = 4000;
    xls::zip::Package p(path, small);
    QCOMPARE(p.read(QStringLiteral("b")).size(), 3000);
    QVERIFY_THROWS_EXCEPTION(xls::Error, p.read(QStringLiteral("a")));

    xls::zip::Limits total;
    total.totalFloor = 6000;
    total.maxTotalRatio = 0;
    xls::zip::Package q(path, total);
    QCOMPARE(q.read(QStringLiteral("a")).size(), 5000);
    try {
        q.read(QStringLiteral("b"));
        QFAIL("read past the total limit");
    } catch (const xls::Error &e) {
        QVERIFY2(e.message().contains(QLatin1String("more than 6000 bytes")), qPrintable(e.message()));
    }
}

void TestXlsx::farthestCell()
{
    // The last cell an .xlsx sheet holds, at XFD1048576, beside a list at the top; a name that
    // covers whole columns reaches the last row.
    Parts parts = workbookParts({{"Prices", "<dimension ref=\"A1:XFD1048576\"/><sheetData>"
                                            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Code</t></is></c></row>"
                                            "<row r=\"70000\"><c r=\"IW70000\"><v>7</v></c></row>"
                                            "<row r=\"1048576\"><c r=\"XFC1048576\"><v>1.5</v></c>"
                                            "<c t=\"inlineStr\"><is><t>last</t></is></c></row></sheetData>"}},
                                {}, {}, "<definedNames><definedName name=\"Whole\">Prices!$A:$XFD</definedName></definedNames>");
    const xls::Workbook wb = readParts(parts);
    const xls::Sheet &sheet = wb.sheets[0];
    QCOMPARE(sheet.nrows, 1048576u);
    QCOMPARE(sheet.ncols, 16384u);
    QCOMPARE(sheet.cells.size(), std::size_t(4));
    const xls::Cell *last = sheet.find(1048575, 16383);
    QVERIFY(last);
    QCOMPARE(wb.text(*last), QStringLiteral("last"));
    QCOMPARE(sheet.find(1048575, 16382)->number, 1.5);
    QCOMPARE(sheet.find(69999, 256)->number, 7.0);
    QCOMPARE(wb.names[0].lastRow, 1048575u);
    QCOMPARE(wb.names[0].lastCol, std::uint16_t(16383));
}

void TestXlsx::streamedAsWhole()
{
    // A big part read in pieces as it inflates gives the very cells and strings of the part
    // read whole, wherever the pieces end: inside tags, values, references and the shapes read
    // in one step.
    const Parts parts = workbookParts({{"Shapes", ShapesSheet}, {"Odd", OddSheet}}, ShapesStrings);
    const auto cells = [](const xls::Workbook &wb) {
        QJsonArray all;
        for (const xls::Sheet &s : wb.sheets)
            for (const xls::Cell &c : s.cells)
                all.append(cellJson(wb, c));
        return all;
    };
    const QJsonArray whole = cells(readParts(parts));
    QVERIFY(whole.size() > 40);
    for (const qsizetype piece : {1, 7, 64, 1 << 20}) {
        Streamed streamed(piece);
        QCOMPARE(cells(readParts(parts)), whole);
    }
}

void TestXlsx::sparseColumnsStaySmall()
{
    // Eight columns with a cell every 4,096 rows down to the sheet's last row, and one cell at
    // XFD: memory follows the 2,000 or so cells, not the 1,048,576 rows by 16,384 columns they
    // span. Columns kept whole would take 8 x 1,048,576 x 8 bytes, far over the budget.
    QByteArray body = "<dimension ref=\"A1:XFD1048576\"/><sheetData><row r=\"1\">";
    for (char c = 'A'; c <= 'H'; ++c)
        body += QByteArray("<c r=\"") + c + "1\" t=\"inlineStr\"><is><t>Col" + c + "</t></is></c>";
    body += "</row>";
    for (int r = 4096; r <= 1048576; r += 4096) {
        body += "<row r=\"" + QByteArray::number(r) + "\">";
        for (char c = 'A'; c <= 'H'; ++c)
            body += QByteArray("<c r=\"") + c + QByteArray::number(r) + "\"><v>" + QByteArray::number(r) + "</v></c>";
        if (r == 1048576)
            body += "<c r=\"XFD1048576\"><v>1</v></c>";
        body += "</row>";
    }
    body += "</sheetData>";
    const QString path = m_dir.filePath(QStringLiteral("sparse.xlsx"));
    QVERIFY(writeZip(path, workbookParts({{"S", body}})));
    const QString budget = QString::number(24 << 20);
    const int control = QProcess::execute(QStringLiteral(PL_BOUNDEDREAD), {budget, QStringLiteral("--control")});
    if (control == 2)
        QSKIP("no memory limit for a process on this system");
    QCOMPARE(control, 3);
    QCOMPARE(QProcess::execute(QStringLiteral(PL_BOUNDEDREAD), {budget, path}), 0);
}

void TestXlsx::formulaText_data()
{
    // Formulas as packages store them, evaluated: precedence as spreadsheets have it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value"); // display text, or "unsupported"
    QTest::newRow("negation before power") << "-A1^2" << "4";
    QTest::newRow("power left to right") << "2^3^2" << "64";
    QTest::newRow("percent") << "50%*A1" << "1";
    QTest::newRow("margin") << "B1*(1+$A$1/100)" << "3.06";
    QTest::newRow("text joined") << "\"a\"\"\"&A1&TRUE" << "a\"2TRUE";
    QTest::newRow("comparison lowest") << "1+1=A1" << "TRUE";
    QTest::newRow("quoted sheet") << "'It''s'!A1+Prices!B1" << "13";
    QTest::newRow("whole column") << "SUM($B:$B)" << "3";
    QTest::newRow("the last cell") << "XFD1048576*2" << "14";
    QTest::newRow("whole rows past the last") << "SUM(1:1048576)" << "unsupported";
    QTest::newRow("more columns than an .xls sheet holds") << "SUM($A:$Z)" << "unsupported";
    QTest::newRow("missing argument") << "IF(A1>5,,B1)" << "3";
    QTest::newRow("rounding") << "ROUND(B1/7, 2)" << "0.43";
    QTest::newRow("error literal") << "IFERROR(#N/A,7)" << "7";
    QTest::newRow("unknown function") << "LN(A1)" << "unsupported";
    QTest::newRow("defined name") << "Margin*2" << "unsupported";
    QTest::newRow("other workbook") << "[1]Prices!A1" << "unsupported";
    QTest::newRow("unknown sheet") << "Nowhere!A1" << "unsupported";
    QTest::newRow("broken") << "1+(2" << "unsupported";
}

void TestXlsx::formulaText()
{
    QFETCH(QString, text);
    QFETCH(QString, value);
    struct Cells : xls::formula::CellSource {
        xls::formula::Value cell(int sheet, int row, int col) const override
        {
            if (sheet == 0 && row == 0 && col <= 1)
                return xls::formula::Value::number(col == 0 ? 2 : 3);
            if (sheet == 1 && row == 0 && col == 0)
                return xls::formula::Value::number(10);
            if (sheet == 0 && row == 1048575 && col == 16383)
                return xls::formula::Value::number(7);
            return {};
        }
    } cells;
    const std::vector<QString> sheets{QStringLiteral("Prices"), QStringLiteral("It's")};
    const xls::formula::Formula f = xls::formula::parseText(text, sheets, 0);
    if (value == QLatin1String("unsupported")) {
        QVERIFY(!f.supported);
        return;
    }
    QVERIFY2(f.supported, qPrintable(f.why));
    xls::formula::Host host;
    const xls::formula::Value v = xls::formula::evaluate(f, cells, host);
    xls::Workbook wb;
    xls::Cell c;
    if (v.type == xls::formula::Value::Text) {
        wb.strings.push_back(v.str);
        c.type = xls::CellType::Text;
        c.text = 0;
    } else {
        c.type = v.type == xls::formula::Value::Boolean ? xls::CellType::Boolean
               : v.type == xls::formula::Value::Error   ? xls::CellType::Error
                                                        : xls::CellType::Number;
        c.number = v.num;
    }
    QCOMPARE(wb.displayText(c), value);
}

QTEST_GUILESS_MAIN(TestXlsx)
#include "tst_xlsx.moc"
