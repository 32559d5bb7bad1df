// The workbook query layer: statements as the program writes them, run on the fixture
// workbooks; fields, navigation, sort, filter and the shared current row; and the column
// typing rules on small workbooks built in memory.

#include "adodb.h"
#include "cellbuilder.h"
#include "columnstore.h"
#include "sqltext.h"
#include "../workbookfile/biff/xlsbuilder.h"
#include "workbookfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <numeric>

namespace {

QString dataPath(const QString &name)
{
    return QStringLiteral(PL_TEST_DATA_DIR "/") + name;
}

// The path goes in as it stands, with no quoting. HDR=YES stands at the end, outside Extended
// Properties, so the connection must find the header setting there as well as inside a quoted
// Extended Properties value.
QString programConnectionString(const QString &path)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=") + path
        + QStringLiteral(";Mode=Share Deny Write;Extended Properties=Excel 8.0;"
                         "Persist Security Info=False;Jet OLEDB:System database=\"\";"
                         "Jet OLEDB:Registry Path=\"\";Jet OLEDB:Database Password=\"\";"
                         "Jet OLEDB:Engine Type=35;Jet OLEDB:Database Locking Mode=0;"
                         "Jet OLEDB:Global Partial Bulk Ops=2;Jet OLEDB:Global Bulk Transactions=1;"
                         "Jet OLEDB:New Database Password=\"\";Jet OLEDB:Create System Database=False;"
                         "Jet OLEDB:Encrypt Database=False;Jet OLEDB:Don't Copy Locale on Compact=False;"
                         "Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False;HDR=YES");
}

// Runs fn and returns the kind of the KindError it threw ("" when none).
QString thrownKind(const std::function<void()> &fn, QString *text = nullptr)
{
    // Only a KindError is turned into a result; any other exception passes through and fails the
    // test. When nothing is thrown, the caller's text stays as it was, and a null text means the
    // message is not wanted.
    try {
        fn();
    } catch (const KindError &e) {
        if (text)
            *text = e.text();
        return e.kind();
    }
    return QString();
}

// A small workbook in memory: rows of cells, text or number by the QVariant's type.
struct SheetRows {
    QString name;
    // Row 0 holds the titles when the workbook is opened with a header row. Rows may differ in
    // length, and an invalid QVariant stands for a cell that is not there, which differs from a
    // cell holding an empty text.
    QList<QVariantList> rows;
};

// Builds the cells in row order, left to right, choosing the cell type by the QVariant's type:
// QString, bool, QDate, QByteArray for an error code, and anything else as a number. Tests that
// need cells out of order or shared strings change the returned workbook.
xls::Workbook makeWorkbook(const QList<SheetRows> &sheets)
{
    xls::Workbook wb;
    for (const SheetRows &rows : sheets) {
        xls::Sheet sheet;
        sheet.name = rows.name;
        for (int r = 0; r < rows.rows.size(); ++r) {
            for (int c = 0; c < rows.rows[r].size(); ++c) {
                const QVariant v = rows.rows[r][c];
                // No cell is stored and the sheet does not grow for it, so a last row made up of
                // such values alone would not count as a row.
                if (!v.isValid())
                    continue;
                xls::Cell cell;
                // Rows pass through 16 bits and columns through 8, so a sheet built here can have
                // 65,536 rows and 256 columns at most. Cells farther out are made with putCell.
                cell.row = std::uint16_t(r);
                cell.col = std::uint8_t(c);
                if (v.typeId() == QMetaType::QString) {
                    cell.type = xls::CellType::Text;
                    // The index is taken before the push and so names the string about to be
                    // added. Equal texts each get their own entry, so two cells with the same text
                    // have different indexes.
                    cell.text = std::int32_t(wb.strings.size());
                    wb.strings.push_back(v.toString());
                } else if (v.typeId() == QMetaType::Bool) {
                    cell.type = xls::CellType::Boolean;
                    cell.number = v.toBool() ? 1 : 0;
                } else if (v.typeId() == QMetaType::QDate) {
                    cell.type = xls::CellType::Date;
                    // A date is stored as the days since 30 December 1899, the serial number Excel
                    // uses: 29 February 2024 becomes 45351.
                    cell.number = double(QDate(1899, 12, 30).daysTo(v.toDate()));
                } else if (v.typeId() == QMetaType::QByteArray) { // an error cell: its code
                    cell.type = xls::CellType::Error;
                    cell.number = v.toByteArray().toInt();
                } else {
                    cell.type = xls::CellType::Number;
                    cell.number = v.toDouble();
                }
                sheet.cells.push_back(cell);
                sheet.nrows = std::max<std::uint32_t>(sheet.nrows, cell.row + 1u);
                sheet.ncols = std::max<std::uint32_t>(sheet.ncols, cell.col + 1u);
            }
        }
        wb.sheets.push_back(sheet);
    }
    return wb;
}

// Walks the current row through the result and reads by field name, so it tests navigation along
// with the values. It leaves the query at its end, and a caller that needs a certain row must move
// there again.
QStringList columnValues(TADOQuery &q, const QString &field)
{
    QStringList values;
    for (q.First(); !q.Eof(); q.Next())
        values << q.FieldByName(field).AsString();
    return values;
}

} // namespace

// The tests run real statements against two fixture workbooks, opened once for the whole class,
// and against small workbooks built by makeWorkbook and handed to OpenWorkbook without a file. The
// usual path is a connection, a TADOQuery on it, Open, then reads through fields or by row and
// column. A test that changes a file, a database name or a provider uses its own connection, so
// the shared ones keep their state.
class TstDb : public QObject {
    Q_OBJECT

private:
    TADOConnection basic, nasty;
    // Makes a query but does not open it, so a caller can set options first or catch what Open
    // throws. The statement is split at line breaks and added line by line, and a valid param is
    // bound to the marker :1. The query belongs to the test object and lives as long as it does
    // unless deleted earlier.
    TADOQuery *query(TADOConnection &c, const QString &sql, const QVariant &param = QVariant())
    {
        auto *q = new TADOQuery(this);
        q->SetName(QStringLiteral("PLRN"));
        q->SetConnection(&c);
        q->SQL().Clear();
        for (const QString &line : sql.split(QLatin1Char('\n')))
            q->SQL().Add(line);
        if (param.isValid())
            q->Parameters().ParamByName(QStringLiteral("1")).SetValue(param);
        return q;
    }
    // Any name but "nasty" gives the basic workbook, so a new fixture name in a data row has to be
    // added here too.
    TADOConnection &conn(const QString &file) { return file == QLatin1String("nasty") ? nasty : basic; }
    // Costs with two texts among five numbers and an empty cell; notes the other way round;
    // "Rare" holds three cells in forty rows.
    TADOConnection mixed;
    // Builds the workbook at the first call and returns the same open connection afterwards, so
    // the data rows of the mixed column tests share one copy. Nothing may close it or change its
    // tables between them.
    TADOConnection &mixedBook()
    {
        if (mixed.Connected())
            return mixed;
        const QVariant e;
        // Cost has the numbers 100, 9.99, 20 and 5, the texts POA and n/a, and nothing in A6. Note
        // has one number among four texts, which makes it a text column.
        QList<QVariantList> data{{"Code", "Cost", "Note"},
                                 {"A1", 100.0, "x"}, {"A2", 9.99, 12.0}, {"A3", "POA", "y"}, {"A4", 20.0, e},
                                 {"A5", "n/a", "z"}, {"A6", e, e}, {"A7", 5.0, "w"}};
        QList<QVariantList> rare{{"Code", "Rare"}};
        for (int r = 1; r <= 40; ++r)
            rare.append(QVariantList{QStringLiteral("r%1").arg(r), e});
        // Index 0 is the title row, so rare[5] is the row with code r5. The sheet ends with 7 at
        // r5, TBA at r20 and 3 at r33.
        rare[5][1] = 7.0, rare[20][1] = "TBA", rare[33][1] = 3.0;
        // The path need not exist, since OpenWorkbook is given the workbook. Its file name still
        // counts: the database is called Mem after it, and the statements say [Mem].
        mixed.SetConnectionString(programConnectionString(QStringLiteral("/nowhere/Mem.xls")));
        mixed.OpenWorkbook(makeWorkbook({{QStringLiteral("Data"), data}, {QStringLiteral("Rare"), rare}}));
        return mixed;
    }

private slots:
    void initTestCase()
    {
        basic.SetConnectionString(programConnectionString(dataPath(QStringLiteral("basic.xls"))));
        nasty.SetConnectionString(programConnectionString(dataPath(QStringLiteral("nasty.xls"))));
        basic.Open();
        nasty.Open();
    }

    void connectionString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<QString>("extended");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QString>("database");
        QTest::newRow("as the program builds it") << programConnectionString(QStringLiteral("/apps/pl/PLRN.xls"))
            << "/apps/pl/PLRN.xls" << "Excel 8.0" << true << "PLRN";
        // One .xls is taken off the end, so PLRN.xls.xls gives the database name PLRN.xls.
        QTest::newRow("argument ending in .xls") << programConnectionString(QStringLiteral("/apps/pl/PLRN.xls.xls"))
            << "/apps/pl/PLRN.xls.xls" << "Excel 8.0" << true << "PLRN.xls";
        // Quotes let the value hold a semicolon: ExtendedProperties returns it without the quotes,
        // and the HDR=NO inside it turns the header row off.
        QTest::newRow("quoted extended properties with HDR=NO")
            << "Data Source=C:\\x\\a.xls;Extended Properties=\"Excel 8.0;HDR=NO\""
            << "C:\\x\\a.xls" << "Excel 8.0;HDR=NO" << false << "a";
        // The semicolon here is part of the folder name. The data source has to run on to "Price
        // List.xls" and stop before Mode=, and HDR=YES still counts though there are no extended
        // properties.
        QTest::newRow("semicolon in an unquoted folder name")
            << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/tmp/a;b/Price List.xls;Mode=Share Deny Write;HDR=YES"
            << "/tmp/a;b/Price List.xls" << "" << true << "Price List";
    }

    void connectionString()
    {
        QFETCH(QString, text);
        TADOConnection c;
        c.SetConnectionString(text);
        // The text comes back unchanged however it was parsed. The program keeps this string and
        // sets it again after a margin write, so a tidied version would not do.
        QCOMPARE(c.ConnectionString(), text);
        QTEST(c.DataSource(), "dataSource");
        QTEST(c.ExtendedProperties(), "extended");
        QTEST(c.HasHeaderRow(), "header");
        QTEST(c.DatabaseName(), "database");
        QVERIFY(!c.Connected());
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("content"); // file written before connecting; "-" for none
        QTest::newRow("missing file") << "-";
        QTest::newRow("text file") << "this is not a workbook";
        // Zero bytes in an existing file, as opposed to "-", for which no file is written at all.
        QTest::newRow("empty file") << "";
        QTest::newRow("zip archive named .xls") << "PK\x03\x04 not really";
    }

    void connectFailures()
    {
        QFETCH(QString, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("PLRN.xls"));
        if (content != QLatin1String("-")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content.toLatin1());
        }
        TADOConnection c;
        c.SetConnectionString(programConnectionString(path));
        QString text;
        // Open reports every one of these with the same kind, EOleException, so callers can tell
        // them apart only by the message. That is why the message must not be blank.
        QCOMPARE(thrownKind([&] { c.Open(); }, &text), QStringLiteral("EOleException"));
        QVERIFY2(!text.trimmed().isEmpty(), "the failure names its reason");
        QVERIFY(!c.Connected());
    }

    void unknownProviderFailsToConnect()
    {
        const QString path = QStringLiteral(PL_TEST_DATA_DIR "/basic.xls");
        TADOConnection c;
        c.SetConnectionString(QStringLiteral("Provider=Microsoft.ACE.OLEDB.16.0;Data Source=") + path);
        QString text;
        QCOMPARE(thrownKind([&] { c.Open(); }, &text), QStringLiteral("EOleException"));
        QCOMPARE(text, QStringLiteral("Provider cannot be found. It may not be properly installed."));
        // Registration is a static call and holds for the class, not for one connection. The same
        // connection then opens without its string being set again, and the provider is taken out
        // afterwards so that later tests meet the usual set.
        TADOConnection::RegisterProvider(QStringLiteral("Microsoft.ACE.OLEDB.16.0"));
        c.Open();
        QVERIFY(c.Connected());
        TADOConnection::UnregisterProvider(QStringLiteral("Microsoft.ACE.OLEDB.16.0"));
    }

    void tableNames()
    {
        // A sheet is listed under its name with a dollar sign, in workbook order. Blanks and
        // letter case stay as in the sheet, as in "prices archive$".
        QCOMPARE(basic.GetTableNames(), (QStringList{"Prices$", "Stock$", "Prices2$", "Notes$"}));
        QCOMPARE(nasty.GetTableNames(),
                 (QStringList{"Prices$", "Stock$", "Prices2$", "Old Prices$", "prices archive$", "Notes$"}));
    }

    // Each statement form the program writes, run as written.
    void statements_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariant>("param");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("expected"); // all values, or first values then "..."
        // The number of rows, or -1 where the row does not fix it.
        QTest::addColumn<int>("count");

        const QVariant none;
        const QString ellipsis = QStringLiteral("...");
        // The vendor row counts as data: its name is in the code column, so it is one of the 61
        // rows and sorts before the ADH codes.
        QTest::newRow("start-up list: Select*, <> '', ORDER BY")
            << "basic" << "Select* from [basic].[Prices$]\n where ProductOrderCode <> ''\n ORDER BY ProductOrderCode"
            << none << "ProductOrderCode" << QStringList{"Acme Hardware", "ADH-10832", "ADH-10835", ellipsis} << 61;
        // Empty codes sort first, then the single blank, then the code that starts with two
        // blanks, since a text that is the beginning of another comes before it.
        QTest::newRow("root list: Select *, no condition")
            << "nasty" << "Select * from [nasty].[Prices$]\n ORDER BY ProductOrderCode"
            << none << "ProductOrderCode" << QStringList{"", "", "", " ", "  HNG-20001", ellipsis} << 121;
        // Of the 121 rows three have no code, which leaves 118. A cell with one blank is not empty
        // and stays.
        QTest::newRow("<> '' leaves out empty codes, keeps a blank")
            << "nasty" << "Select* from [nasty].[Prices$]\n where ProductOrderCode <> ''\n ORDER BY ProductOrderCode"
            << none << "ProductOrderCode" << QStringList{" ", "  HNG-20001", "  O'Brien & Söhne Fixings Pty. Ltd.  ", ellipsis} << 118;
        // The condition looks at the short code alone, which one row lacks, so 120 rows remain,
        // and the three without an order code still lead the list.
        QTest::newRow("<> '' on another column than the order keeps empty codes")
            << "nasty" << "Select * from [nasty].[Prices$]\n where ProductShortCode <> ''\n ORDER BY ProductOrderCode"
            << none << "ProductOrderCode" << QStringList{"", "", "", " ", ellipsis} << 120;
        QTest::newRow("DESC")
            << "basic" << "Select * from [basic].[Prices$] ORDER BY ProductOrderCode DESC"
            << none << "ProductOrderCode" << QStringList{"WRD-13122", ellipsis} << 61;
        QTest::newRow("number column sorts as numbers")
            << "basic" << "select ProductCost from [basic].[Prices$] where ProductCost >= 500 order by ProductCost desc"
            << none << "ProductCost" << QStringList{"914", ellipsis} << -1;
        // The wildcard is part of the bound value, so Like must treat a parameter just as it
        // treats a literal pattern.
        QTest::newRow("category load with :1 and Like")
            << "basic" << "Select * from [basic].[Prices$]\n WHERE ProductCategory  Like :1\n ORDER BY ProductOrderCode"
            << QVariant("Castors%") << "ProductOrderCode" << QStringList{"CST-12316", ellipsis} << 10;
        QTest::newRow("category load with = :1")
            << "basic" << "Select * from [basic].[Prices$]\n WHERE ProductCategory  =  :1\n ORDER BY ProductOrderCode"
            << QVariant("Hinges") << "ProductCategory" << QStringList{"Hinges", ellipsis} << 5;
        // A bound value needs no doubled apostrophe. The vendor cell holds the same name in other
        // case but starts with two blanks, so the pattern without a leading % leaves it out.
        QTest::newRow("parameter with an apostrophe")
            << "nasty" << "Select * from [nasty].[Prices$]\n WHERE ProductOrderCode Like :1\n ORDER BY ProductOrderCode"
            << QVariant("O'BRIEN%") << "ProductOrderCode" << QStringList{"O'BRIEN-22"} << 1;
        // Pasted into the statement, this value would close the literal and make the condition
        // true for every row. Bound, it is a text that no code equals, so the result is empty.
        QTest::newRow("parameter never becomes statement text")
            << "nasty" << "Select * from [nasty].[Prices$] WHERE ProductOrderCode = :1"
            << QVariant("x' OR '1'='1") << "ProductOrderCode" << QStringList{} << 0;
        // The empty category is the first of the 13, because the vendor row has none.
        QTest::newRow("tree root: distinct, order by")
            << "basic" << "Select distinct ProductCategory from [basic].[Prices$] order by ProductCategory"
            << none << "ProductCategory" << QStringList{"", "Adhesives\\Epoxy\\Commercial", "Brackets\\Shelf", ellipsis} << 13;
        // The statement reads 'Castors\%'. The backslash is an ordinary character, so the pattern
        // finds what lies below Castors, and ten rows shrink to two distinct categories.
        QTest::newRow("tree node: like with a literal backslash")
            << "basic" << "Select distinct  ProductCategory from [basic].[Prices$] where ProductCategory like 'Castors\\%' order by ProductCategory"
            << none << "ProductCategory" << QStringList{"Castors\\Braked", "Castors\\Furniture\\Commercial"} << 2;
        QTest::newRow("leading backslash in data")
            << "nasty" << "Select distinct ProductCategory from [nasty].[Prices$] where ProductCategory like '\\%'"
            << none << "ProductCategory" << QStringList{"\\Loose Items"} << 1;
        QTest::newRow("like ignores case beyond ASCII: é")
            << "nasty" << "Select distinct ProductCategory from [nasty].[Prices$] where ProductCategory like 'é%' order by ProductCategory"
            << none << "ProductCategory" << QStringList{"Écrous\\Hexagonal", "écrous\\Nylon"} << 2;
        // The two spellings differ only in case. LIKE takes both for one pattern, while distinct
        // compares exactly and keeps them as two rows.
        QTest::newRow("like ignores case beyond ASCII: Cyrillic, distinct keeps both spellings")
            << "nasty" << "Select distinct ProductCategory from [nasty].[Prices$] where ProductCategory like 'ЖАЛЮЗИ%' order by ProductCategory"
            << none << "ProductCategory" << QStringList{"Жалюзи\\Фурнитура", "жалюзи\\Фурнитура"} << 2;
        // Two apostrophes inside a literal stand for one, so the pattern is "anything with an
        // apostrophe". It finds the vendor cell and one code.
        QTest::newRow("search: doubled apostrophe in a literal")
            << "nasty" << "Select ProductOrderCode from [nasty].[Prices$]\n WHERE ProductOrderCode like '%''%'"
            << none << "ProductOrderCode" << QStringList{"  O'Brien & Söhne Fixings Pty. Ltd.  ", "O'BRIEN-22"} << 2;
        QTest::newRow("search: AND of parenthesised terms, listed table name")
            << "nasty" << "Select ProductShortCode from [nasty].[Prices$]\n WHERE (ProductShortCode like '%|%') AND (ProductShortCode like '%ph%')"
            << none << "ProductShortCode" << QStringList{"PH|128"} << 1;
        // The data hold % and _ themselves. In a pattern they are wildcards that also match those
        // characters, so each half of the condition finds its one row.
        QTest::newRow("percent and underscore in data are plain characters")
            << "nasty" << "Select ProductOrderCode from [nasty].[Prices$] WHERE ProductOrderCode like 'SLD-100%' or ProductOrderCode like 'FST_1007_'"
            << none << "ProductOrderCode" << QStringList{"SLD-100%", "FST_10077"} << 2;
        // After the escape character the % is literal, so this pattern matches the code SLD-100%
        // and nothing longer.
        QTest::newRow("like with an escape character")
            << "nasty" << "Select ProductOrderCode from [nasty].[Prices$] WHERE ProductOrderCode like 'SLD-100!%' escape '!'"
            << none << "ProductOrderCode" << QStringList{"SLD-100%"} << 1;
        // With "..." alone no value is compared, and the row rests on its count of 6.
        QTest::newRow("sibling sheet with a blank in its name")
            << "nasty" << "Select ProductOrderCode from [nasty].[Old Prices$] where ProductOrderCode <> '' ORDER BY ProductOrderCode"
            << none << "ProductOrderCode" << QStringList{ellipsis} << 6;
        // The code is a number cell in a text column. It has to equal the text '100234', so it
        // must not have turned into "100234.0" on the way.
        QTest::newRow("number among text codes is kept, as the sheet shows it")
            << "nasty" << "select ProductOrderCode, ProductShortCode from [nasty].[Prices$] where ProductOrderCode = '100234'"
            << none << "ProductShortCode" << QStringList{"5521"} << 1;
        QTest::newRow("text in a number column is kept")
            << "nasty" << "select ProductCost from [nasty].[Prices$] where ProductOrderCode like 'POA%' or ProductOrderCode = 'SLD-100%' order by ProductOrderCode"
            << none << "ProductCost" << QStringList{"POA", "24.5"} << 2;
        // The 2 is a position in the result, and with * that is the sheet's second column,
        // ProductShortCode. Without the vendor row 60 of the 61 rows remain.
        QTest::newRow("column position in ORDER BY")
            << "basic" << "Select * from [basic].[Prices$] where ProductOrderCode <> 'Acme Hardware' order by 2 desc"
            << none << "ProductShortCode" << QStringList{"WP122", "WP117", ellipsis} << 60;
        // Twice has no sheet column behind it, so its values come from the statement's own result:
        // 2 x 22.95 is 45.9 and 2 x 25.5 is 51. The column beside it is a plain sheet column.
        QTest::newRow("computed column beside sheet columns")
            << "basic" << "Select ProductOrderCode, ProductCost * 2 as Twice from [basic].[Prices$] where ProductOrderCode like 'ADH-1083%' order by ProductOrderCode"
            << none << "Twice" << QStringList{"45.9", "51"} << 2;
        // There is no ORDER BY, so the rows are expected as they stand in the sheet, vendor row
        // first.
        QTest::newRow("limit")
            << "basic" << "Select * from [basic].[Prices$] limit 3"
            << none << "ProductOrderCode" << QStringList{"Acme Hardware", "ADH-10832", "ADH-10835"} << 3;
        // Database, table and column names are found in any case: [BASIC].[prices$] is the same
        // table as [basic].[Prices$]. The 914 is the one cost above 900.
        QTest::newRow("keywords in any case, bracketed column names")
            << "basic" << "SELECT [ProductOrderCode] FROM [BASIC].[prices$] WHERE [ProductCost] > 900 ORDER BY [ProductOrderCode]"
            << none << "ProductOrderCode" << QStringList{ellipsis} << 1;
    }

    void statements()
    {
        QFETCH(QString, file);
        QFETCH(QString, sql);
        QFETCH(QVariant, param);
        QFETCH(QString, field);
        QFETCH(QStringList, expected);
        QFETCH(int, count);
        TADOQuery *q = query(conn(file), sql, param);
        q->Open();
        QVERIFY(q->Active());
        const QStringList values = columnValues(*q, field);
        if (count >= 0)
            QCOMPARE(q->RecordCount(), count);
        // Walking from First to Eof must visit as many rows as RecordCount reports, whatever the
        // statement.
        QCOMPARE(values.size(), q->RecordCount());
        if (!expected.isEmpty() && expected.last() == QLatin1String("...")) {
            // The marker is removed and the remaining values are compared with the same number of
            // first values. Without a marker the two lists must be equal to the end.
            expected.removeLast();
            QCOMPARE(values.mid(0, expected.size()), expected);
        } else {
            QCOMPARE(values, expected);
        }
    }

    void statementErrors_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("syntax") << "Selct * from [basic].[Prices$]";
        QTest::newRow("no such table") << "Select * from [basic].[Nothing$]";
        QTest::newRow("no such column") << "Select Bogus from [basic].[Prices$]";
        // The database is named after the file, so the name PLRN is not known to a connection on
        // basic.xls.
        QTest::newRow("unknown database name") << "Select * from [PLRN].[Prices$]";
        QTest::newRow("marker without a value") << "Select * from [basic].[Prices$] where ProductOrderCode = :2";
        // One statement is accepted and a second after the semicolon makes the whole text fail,
        // even though each would run alone.
        QTest::newRow("second statement") << "Select * from [basic].[Prices$]; Select 1";
        QTest::newRow("empty statement") << "  ";
        QTest::newRow("write") << "delete from [basic].[Prices$]";
        // Statements that write, attach or set options are refused. The file named here would come
        // into being if SQLite ran it, so its absence is checked at the end.
        QTest::newRow("attach a file") << "attach database '/tmp/x.db' as x";
        QTest::newRow("pragma") << "pragma case_sensitive_like = 1";
        QTest::newRow("like escape of two characters") << "Select * from [basic].[Prices$] where ProductOrderCode like 'a' escape 'xy'";
        // SQLite may read a double-quoted name it cannot resolve as a text literal, and the
        // condition would then hold for every row. It has to be an error instead.
        QTest::newRow("quoted name of no column") << "Select * from [basic].[Prices$] where \"No]Such\" <> ''";
    }

    void statementErrors()
    {
        QFETCH(QString, sql);
        TADOQuery *q = query(basic, sql);
        QString text;
        QCOMPARE(thrownKind([&] { q->Open(); }, &text), QStringLiteral("EOleException"));
        QVERIFY(!text.isEmpty());
        QVERIFY(!q->Active());
        // A failed Open leaves the query closed and empty, with no rows from the attempt.
        QCOMPARE(q->RecordCount(), 0);
        // The connection carries on.
        TADOQuery *ok = query(basic, QStringLiteral("Select* from [basic].[Prices$]"));
        ok->Open();
        QCOMPARE(ok->RecordCount(), 61);
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/x.db")));
    }

    void commandTimeout()
    {
        // This recursion has no end, so nothing but the timeout can stop it. The limit is one
        // second; the bound of 20 seconds below leaves room for a slow machine.
        TADOQuery *q = query(basic, QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"));
        q->SetCommandTimeout(1);
        QElapsedTimer timer;
        timer.start();
        QString text;
        QCOMPARE(thrownKind([&] { q->Open(); }, &text), QStringLiteral("EOleException"));
        QCOMPARE(text, QStringLiteral("Query timeout expired"));
        QVERIFY(timer.elapsed() < 20000);
        QVERIFY(!q->Active());
    }

    void fieldTypes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("type");
        QTest::newRow("code") << "basic" << "Prices$" << "ProductOrderCode" << int(ftWideString);
        QTest::newRow("cost") << "basic" << "Prices$" << "ProductCost" << int(ftFloat);
        QTest::newRow("sell") << "basic" << "Prices$" << "ProductSell" << int(ftFloat);
        QTest::newRow("short description") << "basic" << "Prices$" << "ProductDescription" << int(ftWideString);
        // The same column is ftWideString in the basic workbook and a memo here, so the type
        // follows the texts found in the column and not its name.
        QTest::newRow("long description") << "nasty" << "Prices$" << "ProductDescription" << int(ftWideMemo);
        // One text among the costs does not turn the column into text, and one number among the
        // codes in the next row does not turn that column into numbers.
        QTest::newRow("cost with one POA") << "nasty" << "Prices$" << "ProductCost" << int(ftFloat);
        QTest::newRow("codes with one number") << "nasty" << "Prices$" << "ProductOrderCode" << int(ftWideString);
        QTest::newRow("quantity") << "basic" << "Stock$" << "QtyOnHand" << int(ftFloat);
        QTest::newRow("date") << "basic" << "Stock$" << "LastCounted" << int(ftDateTime);
    }

    void fieldTypes()
    {
        QFETCH(QString, file);
        QFETCH(QString, table);
        QFETCH(QString, field);
        // The file name serves as the database name as well, and ListedTableRef takes the table
        // name with its dollar sign as GetTableNames gives it.
        TADOQuery *q = query(conn(file), QStringLiteral("Select * from ") + ListedTableRef(file, table));
        q->Open();
        QFETCH(int, type);
        QCOMPARE(int(q->FieldByName(field).DataType()), type);
    }

    void computedFieldTypes()
    {
        // None of these columns is a sheet column, so their types must come from the results: an
        // integer for the count, a float for the sum, a text for the joined string. An aggregate
        // returns one row, and N counts all 121.
        TADOQuery *q = query(nasty, QStringLiteral(
            "Select count(*) as N, sum(ProductMargin) as M, max(ProductOrderCode) || '!' as C from [nasty].[Prices$]"));
        q->Open();
        QCOMPARE(q->FieldByName(QStringLiteral("N")).DataType(), ftInteger);
        QCOMPARE(q->FieldByName(QStringLiteral("N")).AsInteger(), 121);
        QCOMPARE(q->FieldByName(QStringLiteral("M")).DataType(), ftFloat);
        QCOMPARE(q->FieldByName(QStringLiteral("C")).DataType(), ftWideString);
        // A distinct result still knows that its cost column holds numbers. The empty cost sorts
        // first, and the smallest number, 0.5, follows.
        TADOQuery *d = query(basic, QStringLiteral("Select distinct ProductCost, ProductDescription from [basic].[Prices$] order by ProductCost"));
        d->Open();
        QCOMPARE(d->FieldByName(QStringLiteral("ProductCost")).DataType(), ftFloat);
        QVERIFY(d->FieldByName(QStringLiteral("ProductCost")).IsNull()); // the vendor row first
        d->Next();
        QCOMPARE(d->FieldByName(QStringLiteral("ProductCost")).AsString(), QStringLiteral("0.5"));
    }

    void fieldsAndNavigation()
    {
        TADOQuery *q = query(basic, QStringLiteral("Select* from [basic].[Prices$]\n where ProductOrderCode <> ''\n ORDER BY ProductOrderCode"));
        // The query has not been opened, and reading a field of it is an error rather than an
        // empty text.
        QCOMPARE(thrownKind([&] { q->FieldByName(QStringLiteral("ProductCost")).AsString(); }), QStringLiteral("EDatabaseError"));
        q->Open();
        QCOMPARE(q->FieldCount(), 9); // A..I: H has no title, I holds the margin
        QStringList names;
        for (const TField &f : q->Fields())
            names << f.FieldName();
        QCOMPARE(names, (QStringList{"ProductOrderCode", "ProductShortCode", "ProductDescription", "ProductCost",
                                     "ProductMargin", "ProductSell", "ProductCategory", "F8", "25"}));
        QVERIFY(q->Bof());
        QCOMPARE(q->RecNo(), 1);
        q->Next();
        // The handle keeps the field, not the value: each AsString below reads the row that is
        // current at that moment. Names are found in any case.
        const TField code = q->FieldByName(QStringLiteral("productordercode")); // any case
        QCOMPARE(code.AsString(), QStringLiteral("ADH-10832"));
        QCOMPARE(q->FieldByName(QStringLiteral("ProductCost")).AsFloat(), 22.95);
        QCOMPARE(q->FieldByName(QStringLiteral("ProductCost")).AsString(), QStringLiteral("22.95"));
        QCOMPARE(q->FieldByName(QStringLiteral("ProductCategory")).Value().toString(), QStringLiteral("Adhesives\\Epoxy\\Commercial"));
        QCOMPARE(q->RecNo(), 2);
        // Last both moves to the last row and sets Eof, and a further Next changes nothing. The
        // last row stays current, so reading at Eof gives its values.
        q->Last();
        QVERIFY(q->Eof());
        QCOMPARE(code.AsString(), QStringLiteral("WRD-13122"));
        q->Next();
        QVERIFY(q->Eof());
        QCOMPARE(code.AsString(), QStringLiteral("WRD-13122"));
        double sum = 0;
        for (q->First(); !q->Eof(); q->Next())
            sum += q->FieldByName(QStringLiteral("ProductCost")).AsFloat();
        // Adding binary fractions leaves a small error, so the sum is rounded to two places before
        // it is compared. The vendor row has no cost and adds nothing.
        QCOMPARE(std::round(sum * 100) / 100, 2585.59);
        QCOMPARE(thrownKind([&] { q->FieldByName(QStringLiteral("Nope")); }), QStringLiteral("EDatabaseError"));
        // FieldByName throws for an unknown name, while FindField returns an invalid field, for
        // callers that only want to ask.
        QVERIFY(!q->FindField(QStringLiteral("Nope")).IsValid());

        // A field handle outlives a reload; the empty vendor cell reads as empty.
        q->Close();
        // While the query is closed the old handle throws. After the reopening it works again and
        // reads the new first row, the vendor.
        QCOMPARE(thrownKind([&] { code.AsString(); }), QStringLiteral("EDatabaseError"));
        q->Open();
        QCOMPARE(code.AsString(), QStringLiteral("Acme Hardware"));
        QVERIFY(q->FieldByName(QStringLiteral("ProductCost")).IsNull());
        QCOMPARE(q->FieldByName(QStringLiteral("ProductCost")).AsString(), QString());
        // Rows and columns count from 0 here, unlike RecNo: row 1 is ADH-10832 and column 3 its
        // cost. Reading by position does not move the current row, and a row past the end gives an
        // invalid value instead of an error.
        QCOMPARE(q->displayText(1, 3), QStringLiteral("22.95"));
        QCOMPARE(q->value(1, 3).toDouble(), 22.95);
        QVERIFY(!q->value(1000, 0).isValid());
    }

    void emptyResult()
    {
        TADOQuery *q = query(basic, QStringLiteral("Select * from [basic].[Prices$] where ProductOrderCode = 'none'"));
        q->Open();
        QCOMPARE(q->RecordCount(), 0);
        // With no rows the query is at its beginning and its end at once, RecNo is 0, and a field
        // reads as empty instead of throwing. Sorting nothing is no error either.
        QVERIFY(q->Eof() && q->Bof());
        QCOMPARE(q->RecNo(), 0);
        QCOMPARE(q->FieldByName(QStringLiteral("ProductOrderCode")).AsString(), QString());
        q->SetSort(QStringLiteral("ProductCost DESC"));
        QCOMPARE(q->RecordCount(), 0);
    }

    void sort_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("first");
        QTest::newRow("number descending") << "ProductCost DESC" << "ProductCost" << QStringList{"914", "252", "208.12"};
        // An empty cost sorts before every number, so the vendor row leads the ascending order and
        // comes last in the descending one.
        QTest::newRow("number ascending, empty first") << "ProductCost" << "ProductCost" << QStringList{"", "0.5"};
        QTest::newRow("text descending") << "ProductOrderCode DESC" << "ProductOrderCode" << QStringList{"WRD-13122"};
        // The vendor row has no category and comes first with its empty cost. The first category,
        // Adhesives, follows with its costs falling: 26.14, then 25.5.
        QTest::newRow("two keys") << "ProductCategory, ProductCost DESC" << "ProductCost" << QStringList{"", "26.14", "25.5"};
        QTest::newRow("bracketed name") << "[ProductShortCode] ASC" << "ProductShortCode" << QStringList{"", "AEC832"};
    }

    void sort()
    {
        QFETCH(QString, sort);
        QFETCH(QString, field);
        QFETCH(QStringList, first);
        TADOQuery *q = query(basic, QStringLiteral("Select* from [basic].[Prices$]\n where ProductOrderCode <> ''\n ORDER BY ProductOrderCode"));
        q->Open();
        // Moves off the first row, so that the return to record 1 after the sort can be seen.
        q->Next();
        // Set up after Open, whose own signal would otherwise be counted. The sort must announce
        // itself exactly once.
        QSignalSpy reset(q, &TADOQuery::dataChanged);
        q->SetSort(sort);
        QCOMPARE(q->Sort(), sort);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(q->RecNo(), 1); // the first row becomes current
        QCOMPARE(q->RecordCount(), 61);
        QCOMPARE(columnValues(*q, field).mid(0, first.size()), first);
        // A reload restores the statement's order.
        q->Close();
        // Closing drops the sort, unlike the filter, which outlives a reload.
        QCOMPARE(q->Sort(), QString());
        q->Open();
        QCOMPARE(q->FieldByName(QStringLiteral("ProductOrderCode")).AsString(), QStringLiteral("Acme Hardware"));
    }

    void sortErrors()
    {
        TADOQuery *q = query(basic, QStringLiteral("Select* from [basic].[Prices$]"));
        // A sort needs an open query, since its field names are looked up in the result. Once
        // open, an unknown field is refused and the rows stay as they were.
        QCOMPARE(thrownKind([&] { q->SetSort(QStringLiteral("ProductCost")); }), QStringLiteral("EDatabaseError"));
        q->Open();
        QCOMPARE(thrownKind([&] { q->SetSort(QStringLiteral("Nope DESC")); }), QStringLiteral("EDatabaseError"));
        QCOMPARE(q->RecordCount(), 61);
    }

    void filter_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("count");
        QTest::newRow("any position") << "basic" << "(ProductOrderCode like '%ADH%')" << 7;
        QTest::newRow("from the left, two keys") << "basic" << "(ProductOrderCode like 'C%') AND (ProductOrderCode like 'CST%')" << 10;
        // The terms are joined by AND and compared without regard to case, so three rows have both
        // words in their category in whatever order.
        QTest::newRow("keys in any order and case") << "basic" << "(ProductCategory like '%commercial%') AND (ProductCategory like '%CASTORS%')" << 3;
        // The three are 914, 252 and 208.12.
        QTest::newRow("number comparison") << "basic" << "(ProductCost >= 200)" << 3;
        QTest::newRow("number equality") << "basic" << "(ProductCost = 22.95)" << 1;
        QTest::newRow("apostrophe doubled") << "nasty" << "(ProductOrderCode like '%O''BRIEN%')" << 2;
        // '%%' matches any text, so an empty search word must not narrow what the other one finds.
        QTest::newRow("empty key piece") << "nasty" << "(ProductOrderCode like '%RUS%') AND (ProductOrderCode like '%%')" << 2;
        QTest::newRow("non-ASCII case") << "nasty" << "(ProductOrderCode like '%é1%')" << 1;
        // The column counts as numbers, yet LIKE reads each cell as text, so the one POA is found.
        QTest::newRow("text compare on a mixed column") << "nasty" << "(ProductCost like 'POA%')" << 1;
    }

    void filter()
    {
        QFETCH(QString, file);
        QFETCH(QString, filter);
        QFETCH(int, count);
        TADOQuery *q = query(conn(file), QStringLiteral("Select* from [%1].[Prices$]\n where ProductOrderCode <> ''\n ORDER BY ProductOrderCode").arg(file));
        q->Open();
        const int all = q->RecordCount();
        // The filter text is set while filtering is off and takes effect when it is turned on, so
        // the rows are rebuilt once.
        q->SetFiltered(false);
        q->SetFilter(filter);
        q->SetFiltered(true);
        QCOMPARE(q->RecordCount(), count);
        QCOMPARE(columnValues(*q, QStringLiteral("ProductOrderCode")).size(), count);
        // Sorting keeps the filter; the filter stays in force across a reload.
        q->SetSort(QStringLiteral("ProductCost DESC"));
        QCOMPARE(q->RecordCount(), count);
        q->Close();
        // The reopened query runs its statement again and applies the kept filter by itself.
        // Turning the filter off then gives back the full count taken at the start.
        q->Open();
        QVERIFY(q->Filtered());
        QCOMPARE(q->RecordCount(), count);
        q->SetFiltered(false);
        QCOMPARE(q->RecordCount(), all);
    }

    void filterOnComputedResult()
    {
        // The rows of a distinct query are not rows of the sheet, so the filter has to work on the
        // result itself.
        TADOQuery *q = query(nasty, QStringLiteral("Select distinct ProductCategory from [nasty].[Prices$] order by ProductCategory"));
        q->Open();
        q->SetFilter(QStringLiteral("(ProductCategory like 'hinges%')"));
        q->SetFiltered(true);
        const QStringList values = columnValues(*q, QStringLiteral("ProductCategory"));
        // Makes sure the loop below has something to check.
        QVERIFY(values.size() >= 3);
        for (const QString &v : values)
            QVERIFY2(v.startsWith(QLatin1String("hinges"), Qt::CaseInsensitive), qPrintable(v));
    }

    void badFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::newRow("syntax") << "(ProductOrderCode like '%a%'";
        QTest::newRow("unknown field") << "(Nope like '%a%')";
        QTest::newRow("unclosed literal") << "(ProductOrderCode like '%a)";
        // The text closes the bracket the filter stands in and goes on with statements of its own.
        // It must fail as a whole.
        QTest::newRow("second statement") << "1); delete from r; select (1";
        // A filter has nowhere to take a value from, so a marker in it is an error.
        QTest::newRow("parameter") << "ProductOrderCode = :1";
        QTest::newRow("no number") << "(ProductCost >= )";
        QTest::newRow("quoted name of no column") << "(\"No]Such\" <> '')";
    }

    void badFilter()
    {
        QFETCH(QString, filter);
        TADOQuery *q = query(basic, QStringLiteral("Select* from [basic].[Prices$]"));
        q->Open();
        // A good filter is applied first, so that the test can tell a refused filter from one that
        // silently leaves the former 7 rows in place.
        q->SetFilter(QStringLiteral("(ProductOrderCode like '%ADH%')"));
        q->SetFiltered(true);
        QCOMPARE(q->RecordCount(), 7);
        q->SetFiltered(false);
        // Setting the text while filtering is off does not throw, however bad it is. The error
        // comes when filtering is turned on, and the query then reports Filtered as false with all
        // 61 rows.
        q->SetFilter(filter);
        QString text;
        QCOMPARE(thrownKind([&] { q->SetFiltered(true); }, &text), QStringLiteral("EDatabaseError"));
        QVERIFY(!text.isEmpty());
        QVERIFY(!q->Filtered());
        QCOMPARE(q->RecordCount(), 61);
        // Setting a bad filter while filtering on also leaves the rows unfiltered.
        q->SetFilter(QStringLiteral("(ProductOrderCode like '%ADH%')"));
        q->SetFiltered(true);
        // While filtering is on, SetFilter applies the text at once, so here it is the call that
        // throws. The former filter does not stay either.
        QCOMPARE(thrownKind([&] { q->SetFilter(filter); }), QStringLiteral("EDatabaseError"));
        QVERIFY(!q->Filtered());
        QCOMPARE(q->RecordCount(), 61);
        q->Close();
        q->Open(); // the refused filter does not come back with the reload
        QCOMPARE(q->RecordCount(), 61);
    }

    void dataSource()
    {
        TADOQuery *q = query(basic, QStringLiteral("Select* from [basic].[Prices$]\n where ProductOrderCode <> ''\n ORDER BY ProductOrderCode"));
        // Two data sources on one query share its current row: a move through one is seen by the
        // other, by RecNo and by the fields.
        TDataSource grid, viewer;
        grid.SetDataSet(q);
        viewer.SetDataSet(q);
        QSignalSpy gridReset(&grid, &TDataSource::dataChanged);
        QSignalSpy viewerRow(&viewer, &TDataSource::currentRowChanged);
        q->Open();
        QCOMPARE(gridReset.count(), 1);
        QCOMPARE(grid.RecordCount(), 61);
        // Row 5 counted from 0 is record 6.
        grid.setCurrentRow(5);
        QCOMPARE(viewer.currentRow(), 5);
        QCOMPARE(viewerRow.last().at(0).toInt(), 5);
        QCOMPARE(q->RecNo(), 6);
        QCOMPARE(q->FieldByName(QStringLiteral("ProductOrderCode")).AsString(), viewer.displayText(5, 0));

        q->SetFilter(QStringLiteral("(ProductOrderCode like '%CST%')"));
        q->SetFiltered(true);
        // Setting the text gave no signal, since filtering was still off; turning it on gave one.
        // The current row goes back to the first of the 10.
        QCOMPARE(gridReset.count(), 2);
        QCOMPARE(viewer.RecordCount(), 10);
        QCOMPARE(viewer.currentRow(), 0);
        q->SetSort(QStringLiteral("ProductCost"));
        QCOMPARE(gridReset.count(), 3);
        // Rows 0 and 9 are the first and the last of the ten, so a rising order shows in the two
        // of them.
        QVERIFY(grid.value(0, 3).toDouble() <= grid.value(9, 3).toDouble());
        q->Close();
        QCOMPARE(grid.RecordCount(), 0);
        // Without rows there is no current row, which reads as -1.
        QCOMPARE(grid.currentRow(), -1);
    }

    void editState()
    {
        TADOQuery *q = query(basic, QStringLiteral("Select* from [basic].[Prices$]"));
        QCOMPARE(q->State(), dsInactive);
        QVERIFY(!q->CanModify());
        q->Open();
        QCOMPARE(q->State(), dsBrowse);
        QVERIFY(q->CanModify());
        q->Next();
        // The text is compared after Cancel, so an edit that was given up must leave the row as it
        // was.
        const QString before = q->FieldByName(QStringLiteral("ProductDescription")).AsString();
        q->Edit();
        QCOMPARE(q->State(), dsEdit);
        q->Cancel();
        QCOMPARE(q->State(), dsBrowse);
        QCOMPARE(q->FieldByName(QStringLiteral("ProductDescription")).AsString(), before);
        q->Edit();
        q->Next(); // moving never posts
        QCOMPARE(q->State(), dsBrowse);

        TADOQuery *readOnly = query(basic, QStringLiteral("Select* from [basic].[Prices$]"));
        // The lock type decides whether an open query can be edited. With ltReadOnly CanModify is
        // false and Edit throws, though the statement is the same as above.
        readOnly->SetLockType(ltReadOnly);
        readOnly->SetCursorType(ctStatic);
        readOnly->SetCommandTimeout(60);
        readOnly->Open();
        QVERIFY(!readOnly->CanModify());
        QCOMPARE(thrownKind([&] { readOnly->Edit(); }), QStringLiteral("EDatabaseError"));
        QCOMPARE(readOnly->CommandTimeout(), 60);
    }

    void likeFunction_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("match");
        QTest::newRow("any run") << "Hinges\\Butt" << "%butt" << true;
        QTest::newRow("one char") << "ab" << "a_" << true;
        // This sign takes two UTF-16 units in a QString. The underscore must consume both, or the
        // second would be left over and the match would fail.
        QTest::newRow("one char is one character, not two") << "a\U0001F529" << "a_" << true;
        QTest::newRow("one char needs one") << "a" << "a_" << false;
        // The pattern is a\% and the backslash stands for itself, so A\B matches. The next row has
        // no backslash in its value, so the same pattern fails there.
        QTest::newRow("backslash is literal") << "A\\B" << "a\\%" << true;
        QTest::newRow("backslash does not escape") << "A%" << "a\\%" << false;
        QTest::newRow("Latin-1 case") << "KNB-É100" << "%é1%" << true;
        QTest::newRow("Greek case") << "ΣΟΦΊΑ" << "σοφία" << true;
        // Case is folded one character to one character, so the sharp s does not turn into two
        // letters.
        QTest::newRow("sharp s stays itself") << "Straße" << "STRASSE" << false;
        QTest::newRow("empty pattern") << "" << "" << true;
        QTest::newRow("percent only") << "" << "%" << true;
        // The first wildcard may not settle for good: 'a' is found, and "ab" must then be found at
        // the very end of aaab, after more than one try.
        QTest::newRow("backtracking") << "aaab" << "%a%ab" << true;
        // "ab" is met twice, first followed by c and then by the end of the text, and neither
        // gives the d.
        QTest::newRow("no false tail") << "abcab" << "%abd" << false;
        // The A at index 2 is followed by x, so that start fails. The search has to go on and take
        // the A at index 4, which B follows.
        QTest::newRow("after a skip, the next start") << "xxAxAB" << "%ab" << true;
        // U+212A, the Kelvin sign, folds to a plain k. A search that looks ahead only for k and K
        // would skip it.
        QTest::newRow("a sign that folds to a letter") << "x\u212Ay" << "%k%" << true;
        QTest::newRow("skip to the end") << "xyzxyz" << "%q%" << false;
        // The wildcard takes z, the underscore A, and b matches itself. The text after the
        // wildcard starts with an underscore here, so there is no fixed letter to look for first.
        QTest::newRow("literal after an underscore") << "zAb" << "%_b" << true;
    }

    void likeFunction()
    {
        QFETCH(QString, value);
        QFETCH(QString, pattern);
        TADOQuery *q = query(basic, QStringLiteral("select :v like :p as m"));
        // There is no table, so LIKE is tested on the two bound texts alone. The result is 1 for a
        // match.
        q->Parameters().ParamByName(QStringLiteral("v")).SetValue(value);
        q->Parameters().ParamByName(QStringLiteral("p")).SetValue(pattern);
        q->Open();
        QTEST(q->FieldByName(QStringLiteral("m")).AsInteger() == 1, "match");
    }

    void likeNumberAsShown()
    {
        TADOQuery *q = query(basic, QStringLiteral("select ProductCost from [basic].[Prices$] where ProductCost like '914'"));
        q->Open();
        QCOMPARE(q->RecordCount(), 1); // 914, not "914.0"
    }

    // Column kinds come from every non-empty cell, and no value is lost to its type.
    void columnTypesFromAllCells()
    {
        const QVariant e;
        TADOConnection c;
        c.SetConnectionString(programConnectionString(QStringLiteral("/nowhere/Mem.xls")));
        // The first row gives the titles: the empty one becomes F5, the second "Mixed" becomes F6
        // because the name is taken, and the number 7.0 reads as 7. The last column has a title
        // but no cells.
        c.OpenWorkbook(makeWorkbook({{QStringLiteral("Data"), {
            {"Mixed", "Num", "When", "Flag", "", "Mixed", "Err", 7.0},
            {"abc", 1.5, QDate(2024, 2, 29), true, "x", 1.0, QByteArray("7"), e},
            {5.0, 2.0, QDate(1999, 12, 31), false, e, "y", 3.0, e},
            {2.5, e, e, e, e, e, e, e},
            {QDate(2024, 1, 2), 1e20, e, e, e, e, e, e},
        }}}));
        QCOMPARE(c.GetTableNames(), QStringList{"Data$"});
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(QStringLiteral("Select * from [Mem].[Data$]"));
        q.Open();
        QStringList names;
        QList<int> types;
        for (const TField &f : q.Fields()) {
            names << f.FieldName();
            types << int(f.DataType());
        }
        QCOMPARE(names, (QStringList{"Mixed", "Num", "When", "Flag", "F5", "F6", "Err", "7"}));
        // Mixed holds a text, two numbers and a date, and becomes text. F6 has one number and one
        // text, Err an error and a number, and both are text too. The column without cells is text
        // as well.
        QCOMPARE(types, (QList<int>{ftWideString, ftFloat, ftDateTime, ftBoolean, ftWideString,
                                    ftWideString, ftWideString, ftWideString}));
        QCOMPARE(q.RecordCount(), 4);
        QStringList mixed;
        for (int r = 0; r < 4; ++r)
            mixed << q.displayText(r, 0);
        // In a text column each cell reads as the sheet would show it: 5 without a decimal part,
        // and the date in year-month-day order.
        QCOMPARE(mixed, (QStringList{"abc", "5", "2.5", "2024-01-02"}));
        // The error cell with code 7 is shown by its name, and the plain number below it still as
        // 3.
        QCOMPARE(q.displayText(0, 6), QStringLiteral("#DIV/0!"));
        QCOMPARE(q.displayText(1, 6), QStringLiteral("3"));
        QCOMPARE(q.value(0, 2).toDateTime().date(), QDate(2024, 2, 29));
        // 1e20 lies beyond a 64-bit integer, so it has to stay a floating-point number all the
        // way.
        QCOMPARE(q.value(3, 1).toDouble(), 1e20);
        QCOMPARE(q.value(0, 3).toBool(), true);
        QVERIFY(q.value(2, 1).isNull());

        // Dates compare and sort as dates in statements.
        TADOQuery d;
        d.SetConnection(&c);
        // The text on the right is compared as a date. 31 December 1999 falls before it, the empty
        // cells match nothing, and one row is left. When is a keyword in SQL, hence the brackets.
        d.SQL().Add(QStringLiteral("Select [When] from [Mem].[Data$] where [When] > '2000-01-01' order by [When] desc"));
        d.Open();
        QCOMPARE(d.RecordCount(), 1);
        QCOMPARE(d.FieldByName(QStringLiteral("When")).DataType(), ftDateTime);
        QCOMPARE(d.FieldByName(QStringLiteral("When")).AsString(), QStringLiteral("2024-02-29"));
    }

    // Columns with few cells among many rows are kept apart from full ones; every statement,
    // sort and filter sees the same values either way.
    void farthestCellReachesTheTable()
    {
        // A list at the top, a cell at IW70001 and one at XFD1048576: the table has the sheet's
        // 1,048,575 data rows, and of its 16,384 columns, more than SQLite takes, the ones that
        // hold something, each under its header or its sheet position.
        xls::Workbook wb;
        xls::Sheet sheet;
        sheet.name = QStringLiteral("S");
        putCell(wb, sheet, 0, 0, QStringLiteral("Code"));
        putCell(wb, sheet, 0, 2, QStringLiteral("Price"));
        putCell(wb, sheet, 1, 0, QStringLiteral("A-1"));
        putCell(wb, sheet, 1, 2, 2.5);
        // Rows and columns count from 0 here: row 70000, column 256 is IW70001, and its column,
        // the 257th, is named F257.
        putCell(wb, sheet, 70000, 256, QStringLiteral("far"));
        putCell(wb, sheet, 1048575, 16383, 9.0);
        wb.sheets.push_back(sheet);
        TADOConnection c;
        c.SetConnectionString(programConnectionString(QStringLiteral("/nowhere/Mem.xls")));
        c.OpenWorkbook(std::move(wb));
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(QStringLiteral("Select * from [Mem].[S$]"));
        q.Open();
        QCOMPARE(q.RecordCount(), 1048575);
        QStringList names;
        for (const TField &f : q.Fields())
            names << f.FieldName();
        // Column B has no cell and gets no field, so Price is field 1 and F257 field 2 in the
        // reads below.
        QCOMPARE(names, (QStringList{"Code", "Price", "F257", "F16384"}));
        // The title row is not a data row, so sheet row 70000 is data row 69999. In the same way
        // the sheet's last row, 1048575, is data row 1048574.
        QCOMPARE(q.displayText(70000 - 1, 2), QStringLiteral("far"));
        QCOMPARE(q.displayText(1048574, 3), QStringLiteral("9"));
        TADOQuery last;
        last.SetConnection(&c);
        // F257 has one cell, so one of the 1,048,575 rows drops out and 1,048,574 are counted. The
        // far corner's 9 is in one of those.
        last.SQL().Add(QStringLiteral("Select count(*) as n, max(F16384) as m from [Mem].[S$] where F257 is null"));
        last.Open();
        QCOMPARE(last.FieldByName(QStringLiteral("n")).AsString(), QStringLiteral("1048574"));
        QCOMPARE(last.FieldByName(QStringLiteral("m")).AsString(), QStringLiteral("9"));
    }

    void sparseColumns()
    {
        const QVariant e;
        QList<QVariantList> rows{{"Code", "Note", "Qty", "Flag"}};
        for (int r = 0; r < 1000; ++r)
            rows.append(QVariantList{QStringLiteral("c%1").arg(r, 4, 10, QLatin1Char('0')), e, e, e});
        // rows[0] is the title row, so rows[6] is code c0005, rows[501] is c0500 and rows[1000] is
        // c0999. The "" at c0500 is a stored empty text, which is not the same as no cell.
        rows[6][1] = "zeta", rows[501][1] = "", rows[1000][1] = "alpha";
        rows[10][2] = 7.5, rows[900][2] = -2.0;
        rows[300][3] = true;
        TADOConnection c;
        c.SetConnectionString(programConnectionString(QStringLiteral("/nowhere/Mem.xls")));
        c.OpenWorkbook(makeWorkbook({{QStringLiteral("S"), rows}}));
        auto values = [&](const QString &sql, const QString &field) {
            TADOQuery q;
            q.SetConnection(&c);
            q.SQL().Add(sql);
            q.Open();
            return columnValues(q, field);
        };
        // Neither the missing cells nor the stored empty text pass the condition, which leaves
        // alpha and zeta, in that order.
        QCOMPARE(values(QStringLiteral("Select * from [Mem].[S$] where Note <> '' order by Note"), QStringLiteral("Code")),
                 (QStringList{"c0999", "c0005"}));
        QCOMPARE(values(QStringLiteral("Select Code, Qty from [Mem].[S$] where Qty is not null order by Qty desc"),
                        QStringLiteral("Code")),
                 (QStringList{"c0009", "c0899"}));
        QCOMPARE(values(QStringLiteral("Select count(*) as n from [Mem].[S$] where Flag is null"), QStringLiteral("n")),
                 QStringList{"999"});
        // Distinct gives two rows that both read as empty: one for the missing cells and one for
        // the stored empty text.
        QCOMPARE(values(QStringLiteral("Select distinct Note from [Mem].[S$] order by Note"), QStringLiteral("Note")),
                 (QStringList{"", "", "alpha", "zeta"}));

        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(QStringLiteral("Select * from [Mem].[S$]"));
        q.Open();
        QCOMPARE(q.RecordCount(), 1000);
        QCOMPARE(q.displayText(5, 1), QStringLiteral("zeta"));
        QCOMPARE(q.displayText(9, 2), QStringLiteral("7.5"));
        QCOMPARE(q.value(299, 3).toBool(), true);
        // The cells beside the filled ones must read as null, so that a lookup one row off would
        // show up.
        QVERIFY(q.value(298, 3).isNull() && q.value(4, 1).isNull() && q.value(999, 2).isNull());
        q.SetSort(QStringLiteral("Qty DESC"));
        QCOMPARE(q.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("c0009"));
        q.SetFilter(QStringLiteral("Note like '%a'"));
        q.SetFiltered(true);
        // Sort and filter are both in force. Neither of the two rows has a quantity, so they tie
        // under the sort and keep their sheet order.
        QCOMPARE(columnValues(q, QStringLiteral("Code")), (QStringList{"c0005", "c0999"}));
    }

    // A column of mostly numbers stays a number column with its few texts kept as written:
    // numbers order as numbers with the texts after them, a comparison with a number never
    // takes a text, LIKE reads every cell as text. Every path (a statement with and without
    // SQLite's sorter, a filter, the list's own sort) gives the same. "Rare" is a sparse one.
    void mixedNumberColumn_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("values"); // the first column's, as shown
        const QString t = QStringLiteral(" from [Mem].[Data$] ");
        // n/a stands before POA because texts compare without regard to case; by character code
        // the capital P would come first. The empty cell leads. No two values are equal, so the
        // descending order is the exact reverse.
        const QStringList ascending{"", "5", "9.99", "20", "100", "n/a", "POA"};
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QTest::newRow("order") << "select Cost" + t + "order by Cost" << ascending;
        QTest::newRow("order desc") << "select Cost" + t + "order by Cost desc" << descending;
        QTest::newRow("order by the sorter") << "select Cost, Code" + t + "order by Cost, Code" << ascending;
        QTest::newRow("desc by the sorter") << "select Cost, Code" + t + "order by Cost desc, Code" << descending;
        // SQLite ranks texts above numbers, so a plain comparison would also return POA and n/a.
        // The comparison must leave them out.
        QTest::newRow(">=") << "select Cost" + t + "where Cost >= 100" << QStringList{"100"};
        QTest::newRow(">") << "select Cost" + t + "where Cost > 10 order by Cost" << QStringList{"20", "100"};
        // The '10' is a text in the statement but is compared as the number 10. As texts, 9.99
        // would be greater than 10 and 100 would sort before 20.
        QTest::newRow("> a number as text") << "select Cost" + t + "where Cost > '10' order by Cost" << QStringList{"20", "100"};
        QTest::newRow("number on the left") << "select Cost" + t + "where 10 < Cost order by Cost" << QStringList{"20", "100"};
        QTest::newRow("<>") << "select Cost" + t + "where Cost <> 5 order by Cost" << QStringList{"9.99", "20", "100"};
        // "is not" is true for an empty cell, while "<>" is not, so this list has one row more
        // than the one above. The two texts are missing from both.
        QTest::newRow("is not") << "select Cost" + t + "where Cost is not 5 order by Cost"
                                << QStringList{"", "9.99", "20", "100"};
        QTest::newRow("<") << "select Cost" + t + "where Cost < 10 order by Cost" << QStringList{"5", "9.99"};
        QTest::newRow("sorted, then compared") << "select Cost, Code" + t + "where Cost >= 9.99 order by Code"
                                               << QStringList{"100", "9.99", "20"};
        QTest::newRow("= a text") << "select Code" + t + "where Cost = 'POA'" << QStringList{"A3"};
        // With a text on the right the texts are compared: POA comes after O, n/a before it, and
        // the numbers do not take part.
        QTest::newRow("> a text") << "select Cost" + t + "where Cost > 'O'" << QStringList{"POA"};
        QTest::newRow("like a text") << "select Cost" + t + "where Cost like '%a'" << QStringList{"POA", "n/a"};
        QTest::newRow("like a number") << "select Cost" + t + "where Cost like '9.9%'" << QStringList{"9.99"};
        // The computed column has no sheet column behind it and still has to show numbers and
        // texts side by side. The condition empties the cost of A1, and A6 was empty before.
        QTest::newRow("computed keeps the texts") << "select case when Code <> 'A1' then Cost end as C" + t + "order by Code"
                                                  << QStringList{"", "9.99", "POA", "20", "n/a", "", "5"};
        QTest::newRow("sparse order") << "select Rare from [Mem].[Rare$] where Rare is not null order by Rare"
                                      << QStringList{"3", "7", "TBA"};
        // The order is by value: 3 is at r33 and 7 at r5. TBA at r20 is left out as any text is.
        QTest::newRow("sparse >") << "select Code from [Mem].[Rare$] where Rare > 1 order by Rare"
                                  << QStringList{"r33", "r5"};
    }
    void mixedNumberColumn()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, values);
        TADOConnection &c = mixedBook();
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(sql);
        q.Open();
        // The first column is ProductCode-like text only when the statement starts with Code; in
        // the other rows, the computed one included, it must be ftFloat in spite of the texts in
        // it.
        QCOMPARE(q.Fields().at(0).DataType(), sql.startsWith(QLatin1String("select Code")) ? ftWideString : ftFloat);
        QStringList got;
        for (int r = 0; r < q.RecordCount(); ++r)
            got << q.displayText(r, 0);
        QCOMPARE(got, values);
    }
    void mixedNumberColumnInTheList()
    {
        TADOQuery q;
        q.SetConnection(&mixedBook());
        q.SQL().Add(QStringLiteral("Select * from [Mem].[Data$]"));
        q.Open();
        const int cost = q.FieldIndex(QStringLiteral("Cost")), note = q.FieldIndex(QStringLiteral("Note"));
        QCOMPARE(q.Fields().at(cost).DataType(), ftFloat);
        // The type inside the QVariant matters as well as what is shown: a number cell gives a
        // double and POA a string, both from the same column.
        QCOMPARE(q.value(0, cost), QVariant(100.0));
        QCOMPARE(q.value(2, cost), QVariant(QStringLiteral("POA")));
        // The reverse stays text: a number among texts shows as the sheet shows it.
        QCOMPARE(q.Fields().at(note).DataType(), ftWideString);
        QCOMPARE(q.displayText(1, note), QStringLiteral("12"));
        auto shown = [&] {
            QStringList s;
            for (int r = 0; r < q.RecordCount(); ++r)
                s << q.displayText(r, cost);
            return s;
        };
        q.SetSort(QStringLiteral("Cost"));
        QCOMPARE(shown(), (QStringList{"", "5", "9.99", "20", "100", "n/a", "POA"}));
        q.SetSort(QStringLiteral("Cost DESC"));
        QCOMPARE(shown(), (QStringList{"POA", "n/a", "100", "20", "9.99", "5", ""}));
        // An empty sort gives back the statement's order, which the filter results below rely on:
        // 100, 9.99 and 20 are in sheet order.
        q.SetSort(QString());
        for (const auto &[filter, expected] : std::vector<std::pair<QString, QStringList>>{
                 {QStringLiteral("(Cost >= 100)"), {"100"}},
                 {QStringLiteral("(Cost <> 5)"), {"100", "9.99", "20"}},
                 {QStringLiteral("(Cost > 1) AND (Code <> 'A1')"), {"9.99", "20", "5"}},
                 {QStringLiteral("(Cost like '%A%')"), {"POA", "n/a"}}}) {
            // From the second round on filtering is already on, so the new text replaces the old
            // filter at once.
            q.SetFilter(filter);
            q.SetFiltered(true);
            QCOMPARE(shown(), expected);
        }
    }

    // Any keys, any directions: the rows come in the order a stable sort by the values gives,
    // ties keeping the order they had.
    void sortMatchesStableSort_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::newRow("text, number descending") << "ProductCategory, ProductCost DESC";
        QTest::newRow("number, text descending") << "ProductCost, ProductCategory DESC";
        QTest::newRow("text descending, text") << "ProductCategory DESC, ProductShortCode";
    }
    void sortMatchesStableSort()
    {
        QFETCH(QString, sort);
        TADOQuery *q = query(basic, QStringLiteral("Select* from [basic].[Prices$]"));
        q->Open();
        const int n = q->RecordCount();
        struct Key { int col; bool desc; };
        std::vector<Key> keys;
        for (const QString &term : sort.split(QLatin1Char(','))) {
            const QStringList w = term.trimmed().split(QLatin1Char(' '));
            // A term of two words counts as descending. The split at commas and blanks works
            // because the fields named here have neither in their names.
            keys.push_back({q->FieldByName(w[0]).Index(), w.size() > 1});
        }
        std::vector<int> expected(static_cast<std::size_t>(n));
        std::iota(expected.begin(), expected.end(), 0);
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            for (const Key &k : keys) {
                const QVariant x = q->value(a, k.col), y = q->value(b, k.col);
                // Nulls are decided first: one null gives -1 or 1 with the null lower, and two
                // give 0, so the next key decides. Otherwise the type of the value chooses between
                // the text order and the number order.
                int c = x.isNull() || y.isNull() ? int(!x.isNull()) - int(!y.isNull())
                        : x.typeId() == QMetaType::QString ? db::compareText(x.toString(), y.toString())
                                                           : (x.toDouble() < y.toDouble() ? -1 : x.toDouble() > y.toDouble());
                if (c != 0)
                    return k.desc ? c > 0 : c < 0;
            }
            return false;
        });
        QStringList want, got;
        // The expected codes are read before SetSort, since the indexes in expected are places in
        // the unsorted result and mean other rows afterwards.
        for (int r : expected)
            want << q->displayText(r, 0);
        q->SetSort(sort);
        for (q->First(); !q->Eof(); q->Next())
            got << q->Field(0).AsString();
        QCOMPARE(got, want);
    }

    void namedRangesAndOddColumnNames()
    {
        // rowid and oid are names SQLite gives its own row number. As titles of the sheet they
        // must return the sheet's texts, r1 and not 1.
        xls::Workbook wb = makeWorkbook({{QStringLiteral("S"), {
            {"rowid", "oid", "Code", "Qty"},
            {"r1", "o1", "B", 2.0},
            {"r2", "o2", "a", 1.0},
            {"r3", "o3", "C", 3.0},
        }}});
        xls::DefinedName range;
        range.name = QStringLiteral("Part");
        range.sheet = 0;
        // First and last are both included: rows 0 to 2 and columns 2 to 3 give the titles Code
        // and Qty with two data rows. The row with C lies outside.
        range.firstRow = 0;
        range.lastRow = 2;
        range.firstCol = 2;
        range.lastCol = 3;
        wb.names.push_back(range);
        xls::DefinedName builtin = range;
        builtin.name = QStringLiteral("_FilterDatabase");
        builtin.builtin = true;
        wb.names.push_back(builtin);
        TADOConnection c;
        c.SetConnectionString(programConnectionString(QStringLiteral("/nowhere/Mem.xls")));
        c.OpenWorkbook(std::move(wb));
        // The range is listed after the sheets and without a dollar sign. The second name covers
        // the same cells but is marked as built in, so it is not listed.
        QCOMPARE(c.GetTableNames(), (QStringList{"S$", "Part"}));

        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(QStringLiteral("Select * from [Mem].[S$] where Code <> '' order by Code"));
        q.Open();
        // The codes sort as a, B, C without regard to case, so the rows come as r2, r1, r3.
        QCOMPARE(columnValues(q, QStringLiteral("rowid")), (QStringList{"r2", "r1", "r3"}));
        QCOMPARE(columnValues(q, QStringLiteral("Code")), (QStringList{"a", "B", "C"}));

        TADOQuery r;
        r.SetConnection(&c);
        r.SQL().Add(QStringLiteral("Select * from ") + ListedTableRef(QStringLiteral("Mem"), QStringLiteral("Part")));
        r.Open();
        QCOMPARE(r.FieldCount(), 2);
        QCOMPARE(columnValues(r, QStringLiteral("Qty")), (QStringList{"2", "1"}));
    }

    // A NUL inside a header cell is dropped from the column's name; before, SQLite cut the
    // declared name there and no table of the workbook opened.
    void nulInHeaderNames()
    {
        using namespace build;
        const QChar nul(0);
        // The cells refer to these by position: 3 is Bad and Name with a NUL between them, 4 a
        // lone NUL, 5 a plain BadName, 6 the value x.
        const QStringList strings{QStringLiteral("ProductOrderCode"), QStringLiteral("A-1"), QStringLiteral("B-2"),
                                  QStringLiteral("Bad") + nul + QStringLiteral("Name"), QString(nul),
                                  QStringLiteral("BadName"), QStringLiteral("x")};
        QByteArray prices = labelSst(0, 0, 0) + labelSst(1, 0, 1) + labelSst(2, 0, 2);
        QByteArray other = labelSst(0, 0, 3) + labelSst(0, 1, 4) + labelSst(0, 2, 5) + labelSst(0, 3, 0)
                           + labelSst(1, 0, 6) + number(1, 1, 2) + labelSst(1, 3, 1);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Nul.xls"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(xlsFile(workbook({}, {{QStringLiteral("Prices"), prices}, {QStringLiteral("Other"), other}}, sstRecords(strings))));
        f.close();

        TADOConnection c;
        c.SetConnectionString(programConnectionString(path));
        c.Open();
        QCOMPARE(c.GetTableNames(), (QStringList{"Prices$", "Other$"}));
        // The odd titles are in the other sheet, yet this one is opened first: one bad name must
        // not keep the workbook's other tables from working.
        TADOQuery *p = query(c, QStringLiteral("Select* from [Nul].[Prices$] where ProductOrderCode <> '' ORDER BY ProductOrderCode"));
        p->Open();
        QCOMPARE(p->RecordCount(), 2);

        TADOQuery *q = query(c, QStringLiteral("Select * from [Nul].[Other$]"));
        q->Open();
        QStringList names;
        for (const TField &field : q->Fields())
            names << field.FieldName();
        // Once the NUL is dropped, the first title reads BadName. The lone NUL leaves nothing, so
        // that column becomes F2, and the plain BadName is then a repeat and becomes F3.
        QCOMPARE(names, (QStringList{"BadName", "F2", "F3", "ProductOrderCode"}));
        QCOMPARE(q->FieldByName(QStringLiteral("BadName")).AsString(), QStringLiteral("x"));
        // The filter database names the columns the same way.
        q->SetFilter(QStringLiteral("(BadName like 'x%') AND (F2 = 2)"));
        q->SetFiltered(true);
        QCOMPARE(q->RecordCount(), 1);
        q->SetSort(QStringLiteral("BadName DESC"));
        QCOMPARE(q->RecordCount(), 1);
    }

    // A sort term names its field plain, bracketed or quoted, whatever the name holds.
    void sortOddFieldNames_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QString>("codes");
        QTest::newRow("comma, plain") << "Price, incl. VAT" << "BCA";
        QTest::newRow("comma, descending") << "Price, incl. VAT DESC" << "ACB";
        QTest::newRow("comma, bracketed") << "[Price, incl. VAT] desc" << "ACB";
        QTest::newRow("comma, quoted") << "\"Price, incl. VAT\" DESC" << "ACB";
        // The comma inside the name must not end the first key, while the next one must. The full
        // field name has to be recognised before the term is cut.
        QTest::newRow("comma, then a second key") << "Price, incl. VAT, Code" << "BCA";
        QTest::newRow("second key with a comma") << "Code DESC, Price, incl. VAT ASC" << "CBA";
        QTest::newRow("brackets in the name") << "Size [mm] DESC" << "BCA";
        // The outer brackets enclose the name and the inner pair belongs to it, so the term ends
        // at the last bracket and not at the first closing one.
        QTest::newRow("brackets in the name, bracketed") << "[Size [mm]]" << "ACB";
        QTest::newRow("quote in the name") << "Say \"hi\"" << "BCA";
        // Inside quotes a doubled quote stands for one, so this names the field Say "hi".
        QTest::newRow("quote in the name, quoted") << "\"Say \"\"hi\"\"\" DESC" << "ACB";
        QTest::newRow("closing bracket, plain") << "a]b DESC" << "BAC";
        QTest::newRow("closing bracket, as quoted for statements") << QuoteIdent(QStringLiteral("a]b")) << "CAB";
    }

    void sortOddFieldNames()
    {
        QFETCH(QString, sort);
        QFETCH(QString, codes);
        TADOConnection c;
        c.SetConnectionString(programConnectionString(QStringLiteral("/nowhere/Mem.xls")));
        c.OpenWorkbook(makeWorkbook({{QStringLiteral("S"), {
            {"Code", "Price, incl. VAT", "Size [mm]", "Say \"hi\"", "a]b"},
            {"A", 3.0, 10.0, "z", 2.0},
            {"B", 1.0, 30.0, "x", 3.0},
            {"C", 2.0, 20.0, "y", 1.0},
        }}}));
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(QStringLiteral("Select * from [Mem].[S$]"));
        q.Open();
        q.SetSort(sort);
        // The three codes joined show the row order: for rising prices 1, 2 and 3 that is BCA.
        QCOMPARE(columnValues(q, QStringLiteral("Code")).join(QString()), codes);
        // Price is the beginning of a title but not a field, and a part of a name must not be
        // accepted for the whole.
        QCOMPARE(thrownKind([&] { q.SetSort(QStringLiteral("Price DESC")); }), QStringLiteral("EDatabaseError"));
    }

    // Start-up's tables built ahead on a worker: taken only for the same unchanged file and header
    // setting, so that Open shows what a plain read shows in every case.
    void prefetchedTablesFollowTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.xls"));
        // Puts a fixture at the same path with a modification time of its own choosing. The shift
        // of some seconds makes the new file differ in time even when the test replaces it within
        // one tick of the file system's clock.
        auto put = [&](const char *fixture, int laterSecs) {
            QFile::remove(path);
            QVERIFY(QFile::copy(dataPath(QLatin1String(fixture)), path));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.setFileTime(QDateTime::currentDateTime().addSecs(laterSecs), QFileDevice::FileModificationTime);
        };
        // Tables, the first one's fields and rows, as an open connection shows them.
        auto shown = [this](TADOConnection &c) {
            QStringList out = c.GetTableNames();
            TADOQuery *q = query(c, QStringLiteral("Select * from [book].[") + out.first() + QLatin1Char(']'));
            q->Open();
            for (int i = 0; i < q->FieldCount(); ++i)
                out << q->Field(i).FieldName();
            out << QString::number(q->RecordCount());
            delete q;
            return out;
        };
        // Opens the book with or without a prefetch before it. The connection string says HDR=YES
        // in any case; the header argument goes to the prefetch alone, so false makes the two
        // disagree.
        auto opened = [&](bool prefetch, bool header, const std::function<void(const db::Table &)> &warm = {}) {
            if (prefetch)
                TADOConnection::Prefetch(path, header, warm);
            TADOConnection c;
            c.SetConnectionString(programConnectionString(path));
            c.Open();
            return shown(c);
        };

        put("basic.xls", 0);
        const QStringList basicShown = opened(false, true);
        // Atomic, because the callback may run on the worker's thread while the test goes on.
        std::atomic<int> warmed{0};
        QCOMPARE(opened(true, true, [&](const db::Table &) { ++warmed; }), basicShown);
        // One call, although the workbook has four tables.
        QCOMPARE(warmed.load(), 1);
        QCOMPARE(opened(true, false), basicShown); // another header setting: read again
        // Started again for the same file and header, the read going on serves: one read, one warm-up.
        std::atomic<int> firstWarmed{0}, secondWarmed{0};
        TADOConnection::Prefetch(path, true, [&](const db::Table &) { ++firstWarmed; });
        // opened() starts a second prefetch with its own callback. The first read is used, so that
        // second callback must stay uncalled.
        QCOMPARE(opened(true, true, [&](const db::Table &) { ++secondWarmed; }), basicShown);
        QCOMPARE(firstWarmed.load(), 1);
        QCOMPARE(secondWarmed.load(), 0);

        TADOConnection::Prefetch(path, true);
        QTest::qWait(200); // the worker is done with the old file
        put("no-vendor.xls", 5);
        const QStringList noVendorShown = opened(false, true);
        // If the old tables had been taken for the new file, this list would equal the basic one
        // and the comparison after it would prove nothing.
        QVERIFY(noVendorShown != basicShown);
        TADOConnection c;
        c.SetConnectionString(programConnectionString(path));
        c.Open();
        QCOMPARE(shown(c), noVendorShown);
        // Clears what the last prefetch may have left, so the next part starts from nothing.
        TADOConnection::DropPrefetch();
        // Started again once the file changed, it reads the file anew.
        TADOConnection::Prefetch(path, true);
        QTest::qWait(200);
        put("basic.xls", 10);
        QCOMPARE(opened(true, true), basicShown);

        // Half a file is damaged. The error must reach the caller from Open with the same kind and
        // the same text, whether the read failed there or on the worker.
        QFile::resize(path, QFileInfo(path).size() / 2);
        QString plainError, prefetchedError;
        for (QString *error : {&plainError, &prefetchedError}) {
            if (error == &prefetchedError)
                TADOConnection::Prefetch(path, true);
            TADOConnection broken;
            broken.SetConnectionString(programConnectionString(path));
            QCOMPARE(thrownKind([&] { broken.Open(); }, error), QStringLiteral("EOleException"));
        }
        QCOMPARE(prefetchedError, plainError);
        TADOConnection::DropPrefetch();
    }

    void statementsRunAhead_data()
    {
        QTest::addColumn<int>("rows"); // 0: basic.xls
        QTest::newRow("a small list: done before the tables are handed over") << 0;
        QTest::newRow("a big list: on threads of their own") << 20000;
    }
    void statementsRunAhead()
    {
        // Statements named at the prefetch run beside it; a query that runs the same text takes
        // those rows, once, and anything else, or a statement that failed there, runs as always.
        QFETCH(int, rows);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.xls"));
        if (rows == 0) {
            QVERIFY(QFile::copy(dataPath(QStringLiteral("basic.xls")), path));
        } else {
            using namespace build;
            QStringList strings{QStringLiteral("ProductOrderCode"), QStringLiteral("Cost")};
            QByteArray cells = labelSst(0, 0, 0) + labelSst(0, 1, 1);
            for (int r = 1; r <= rows; ++r) {
                // 7919 shares no factor with 20,000, so the remainders run through 0 to 19,999
                // without repeating and out of order: r = 1 gives C-07919, r = 3 gives C-03757.
                // Distinct codes leave one possible order for the sort.
                strings << QStringLiteral("C-%1").arg((r * 7919) % rows, 5, 10, QLatin1Char('0'));
                // The code was added just above, so its index is the last one. The first two
                // strings are the titles.
                cells += labelSst(std::uint16_t(r), 0, std::uint32_t(strings.size() - 1)) + number(std::uint16_t(r), 1, r);
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(xlsFile(workbook({}, {{QStringLiteral("Prices"), cells}}, sstRecords(strings))));
        }
        // Reads by position, which leaves the current row alone, and joins the cells of a row so
        // that whole results compare as lists.
        auto rowsOf = [](TADOQuery &q) {
            QStringList out;
            for (int r = 0; r < q.RecordCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < q.FieldCount(); ++c)
                    cells << q.displayText(r, c);
                out << cells.join(QLatin1Char('|'));
            }
            return out;
        };
        QString sheet;
        const QString byCode = QStringLiteral("Select * from [book].[%1]\n ORDER BY 1 DESC");
        const QString broken = QStringLiteral("Select nosuchcolumn from [book].[%1]");
        std::atomic<int> warmed{0};
        // The last callback receives a table and returns the statements to run ahead, one good and
        // one that must fail. It also notes the table's name in sheet, which the test reads after
        // Open. The first callback counts calls for Prices$ only.
        auto prefetch = [&] {
            TADOConnection::Prefetch(path, true, [&](const db::Table &t) { warmed += t.name == QLatin1String("Prices$"); },
                                     QStringLiteral("book"), [&](const db::Table &t) {
                sheet = t.name;
                return QStringList{byCode.arg(t.name), broken.arg(t.name)};
            });
        };
        prefetch();
        TADOConnection c;
        c.SetConnectionString(programConnectionString(path));
        c.Open();
        QVERIFY(!sheet.isEmpty());
        QVERIFY(c.Connected());
        QVERIFY(!c.engine()); // taken from the run-ahead, or made, when a statement needs one
        QStringList plain;
        QString plainError;
        {
            // The same statements run on a second connection give the rows and the error text that
            // the run-ahead has to match.
            TADOConnection other;
            other.SetConnectionString(programConnectionString(path));
            TADOQuery *q = query(other, byCode.arg(sheet));
            q->Open();
            plain = rowsOf(*q);
            TADOQuery *bad = query(other, broken.arg(sheet));
            QCOMPARE(thrownKind([&] { bad->Open(); }, &plainError), QStringLiteral("EOleException"));
            // These queries belong to the test object but point at a connection that ends with
            // this block, so they are deleted before it goes.
            delete q;
            delete bad;
        }
        QVERIFY(plain.size() > 1);
        for (bool ahead : {true, false}) { // taken once: the second time it runs here
            TADOQuery *q = query(c, byCode.arg(sheet));
            q->Open();
            QCOMPARE(q->lastOpenRanAhead(), ahead);
            QCOMPARE(rowsOf(*q), plain);
            QCOMPARE(warmed.load(), 1); // the query waited for it
            delete q;
        }
        // The statement failed on the worker, so there are no rows to take. It runs again here and
        // throws the error a plain run gives.
        TADOQuery *bad = query(c, broken.arg(sheet));
        QString aheadError;
        QCOMPARE(thrownKind([&] { bad->Open(); }, &aheadError), QStringLiteral("EOleException"));
        QCOMPARE(aheadError, plainError);
        QVERIFY(!bad->lastOpenRanAhead());
        delete bad;

        // Another database name: the statements named this one, so none is taken.
        c.Close();
        prefetch();
        TADOConnection renamed;
        renamed.SetConnectionString(programConnectionString(path));
        // The prefetch was told the name book. Under another name the statement's text differs, so
        // it must run here and still give the same rows.
        renamed.SetDatabaseName(QStringLiteral("other"));
        renamed.Open();
        TADOQuery *q = query(renamed, QStringLiteral("Select * from [other].[%1]\n ORDER BY 1 DESC").arg(sheet));
        q->Open();
        QVERIFY(!q->lastOpenRanAhead());
        QCOMPARE(rowsOf(*q), plain);
        delete q;
        // Closing before the statements are taken waits for them and drops them.
        renamed.Close();
        prefetch();
        TADOConnection closed;
        closed.SetConnectionString(programConnectionString(path));
        closed.Open();
        // Closing gives up the statements run ahead. After the second Open the query has the very
        // same text and still has to run by itself.
        closed.Close();
        closed.Open();
        q = query(closed, byCode.arg(sheet));
        q->Open();
        QVERIFY(!q->lastOpenRanAhead());
        delete q;
    }

    void longTextColumnsSortInParts()
    {
        // Enough distinct texts to be sorted in parts on several threads: the order must be the
        // collation's, equal texts in row order, empty cells first, as one sort gives it.
        const QString letters = QStringLiteral("aAbB-0 9zZ\u00e9\u00c9_");
        // A fixed seed gives the same texts in each run, so a failure can be repeated. The low
        // eight bits are shifted out and the rest is used.
        std::uint32_t seed = 12345;
        auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
        QList<QVariantList> rows{{"Code"}};
        for (int r = 0; r < 40000; ++r) {
            // About one row in fifty is empty, which gives the order a block of empty cells to
            // keep in row order.
            if (next() % 50 == 0) {
                rows.append(QVariantList{QVariant()});
                continue;
            }
            // Long shared heads, so that the first sixteen units often tie.
            QString t = next() % 3 == 0 ? QStringLiteral("PRD-000000000000") : QString();
            const int len = 1 + int(next() % 11); // no "": those share one index
            for (int i = 0; i < len; ++i)
                t += letters[int(next() % std::uint32_t(letters.size()))];
            rows.append(QVariantList{t});
        }
        // The workbook's strings in row order, then shuffled: equal texts held at several
        // places must still come in row order; then some rows sharing one place.
        for (int variant : {0, 1, 2}) {
        const bool shuffled = variant == 1;
        xls::Workbook wb = makeWorkbook({{QStringLiteral("S"), rows}});
        if (variant == 2) {
            std::vector<xls::Cell> &cells = wb.sheets[0].cells;
            for (std::size_t k = 1; k < cells.size(); ++k)
                if (k % 10 == 0 && cells[k].type == xls::CellType::Text && cells[k - 1].type == xls::CellType::Text)
                    cells[k].text = cells[k - 1].text;
        }
        if (shuffled) {
            // to[k] is the new place of string k. The loop shuffles it by swapping each entry with
            // one at or before it. Then the strings move to their new places and the cells are
            // pointed after them, so each cell keeps its text and only the indexes lose their
            // order.
            std::vector<std::int64_t> to(wb.strings.size());
            std::iota(to.begin(), to.end(), 0);
            for (std::size_t k = to.size(); k > 1; --k)
                std::swap(to[k - 1], to[next() % k]);
            std::vector<QString> strings(wb.strings.size());
            for (std::size_t k = 0; k < to.size(); ++k)
                strings[std::size_t(to[k])] = wb.strings[k];
            wb.strings = std::move(strings);
            for (xls::Cell &cell : wb.sheets[0].cells)
                if (cell.type == xls::CellType::Text)
                    cell.text = to[std::size_t(cell.text)];
        }
        const auto store = db::buildStore(wb, true);
        const db::ColumnData &col = store->tables[0]->columns[0];
        std::vector<quint32> expected(col.size());
        std::iota(expected.begin(), expected.end(), 0u);
        // The reference is a plain stable sort: empty cells before texts, texts by the collation,
        // and ties left in row order.
        std::stable_sort(expected.begin(), expected.end(), [&](quint32 a, quint32 b) {
            if (col.isNull(a) || col.isNull(b))
                return col.isNull(a) && !col.isNull(b);
            return db::compareText(col.text(a), col.text(b)) < 0;
        });
        const std::vector<quint32> &order = col.orderIndex();
        // The sizes are compared first, because the loop below indexes both lists with the same
        // place.
        QCOMPARE(order.size(), expected.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k] != expected[k])
                QFAIL(qPrintable(QStringLiteral("place %1: row %2 (%3), expected row %4 (%5)")
                                     .arg(k).arg(order[k]).arg(col.display(order[k])).arg(expected[k])
                                     .arg(col.display(expected[k]))));
        }
    }

    void columnKindsFromCellsAnywhereInABigSheet()
    {
        // A big sheet's cells are looked at and placed in parts: what decides a column's kind,
        // its title or its sparseness may lie in any of them, and the texts a table makes
        // itself (numbers among text) keep their order. Cells out of order take one pass.
        const int rows = 65000;
        const QString longText(300, QLatin1Char('x'));
        QList<QVariantList> sheet{{"Cost", "Code", QVariant(), "Note", "Qty"}};
        // The numbers sit at every thousandth row and in the last, and one text of 300 characters
        // in the row before it. A look at the beginning of the column alone would miss the long
        // text.
        auto code = [&](int r) {
            return r == rows ? QVariant(12.0) : r == rows - 1 ? QVariant(longText)
                 : r % 1000 == 0 ? QVariant(double(r)) : QVariant(QStringLiteral("c%1").arg(r));
        };
        for (int r = 1; r <= rows; ++r) {
            const bool last = r == rows;
            // The last row carries what sets each column apart: a text in Cost, the only date in
            // the third column, the only error in Note.
            sheet.append(QVariantList{last ? QVariant(QStringLiteral("POA")) : QVariant(r * 0.25), code(r),
                                      last ? QVariant(QDate(2026, 12, 30)) : QVariant(),
                                      last ? QVariant(QByteArray("7")) : QVariant(), QVariant(double(r % 7))});
        }
        for (const bool outOfOrder : {false, true}) {
            xls::Workbook wb = makeWorkbook({{QStringLiteral("Big"), sheet}});
            if (outOfOrder)
                std::swap(wb.sheets[0].cells[100], wb.sheets[0].cells[105]);
            const auto store = db::buildStore(wb, true);
            const db::Table &t = *store->tables[0];
            QCOMPARE(t.rows, quint32(rows));
            QStringList names;
            for (const db::ColumnData &c : t.columns)
                names << c.name;
            QCOMPARE(names, (QStringList{"Cost", "Code", "F3", "Note", "Qty"}));
            QCOMPARE(t.columns[0].kind, db::Kind::Number);
            QCOMPARE(t.columns[0].value(rows - 1), QVariant(QStringLiteral("POA")));
            QCOMPARE(t.columns[1].kind, db::Kind::Text);
            // A single long text makes the whole column a memo.
            QCOMPARE(t.columns[1].type, ftWideMemo);
            QCOMPARE(t.columns[2].kind, db::Kind::Date);
            // One cell in 65,000 rows makes a column sparse. Its value is in the last row, so a
            // lookup there must still find it.
            QVERIFY(t.columns[2].sparse);
            QVERIFY(!t.columns[2].isNull(quint32(rows - 1)));
            QCOMPARE(t.columns[3].kind, db::Kind::Text);
            QVERIFY(t.columns[3].sparse);
            QVERIFY(!t.columns[0].sparse && !t.columns[1].sparse);
            for (int r = 1; r < rows; ++r) {
                const quint32 at = quint32(r - 1);
                // Quarters and small whole numbers are exact in a double, so they can be compared
                // for equality.
                if (t.columns[0].value(at) != QVariant(r * 0.25) || t.columns[1].display(at) != code(r).toString()
                    || t.columns[4].value(at) != QVariant(double(r % 7)))
                    QFAIL(qPrintable(QStringLiteral("row %1: %2 %3").arg(r).arg(t.columns[0].display(at), t.columns[1].display(at))));
            }
            QCOMPARE(t.columns[1].display(rows - 1), QStringLiteral("12"));
        }
    }

    void storesLetGoBeside()
    {
        // A store's last holder lets it go on another thread; one held elsewhere stays with its
        // other holder; awaitReleased returns once they are gone.
        QList<QVariantList> rows{{"Code"}};
        for (int r = 1; r <= 2000; ++r)
            rows.append(QVariantList{QStringLiteral("c%1").arg(r)});
        xls::Workbook a = makeWorkbook({{QStringLiteral("A"), rows}}), b = makeWorkbook({{QStringLiteral("B"), rows}});
        std::shared_ptr<const db::Store> last = db::buildStore(a, true), shared = db::buildStore(b, true);
        // The weak pointer watches the first store without keeping it alive. The second has a real
        // holder, which must be the only one left at the end.
        const std::weak_ptr<const db::Store> lastWatch = last;
        const std::shared_ptr<const db::Store> holder = shared;
        db::releaseBeside(std::move(last));
        db::releaseBeside(std::move(shared));
        // Both pointers are empty as soon as the calls return, even if the stores themselves still
        // exist on the other thread.
        QVERIFY(!last && !shared);
        // Without this wait the check for expiry would race with the thread that lets the store
        // go.
        db::awaitReleased();
        QVERIFY(lastWatch.expired());
        QCOMPARE(holder.use_count(), 1L);
        QCOMPARE(holder->tables[0]->rows, 2000u);
    }

    void firstSheetIsHandedOverBeforeTheOthersAreBuilt()
    {
        // The first worksheet's table comes out before the other sheets are built, so that its
        // sort runs beside their build: each table keeps its own texts, numbers among text
        // included, and nothing is shared that the build changes.
        const QVariant e;
        QList<QVariantList> first{{"Code", "Price"}, {"B", 1.5}, {"A", "POA"}, {"C", 7.0}};
        QList<QVariantList> big{{"Item", "Cost"}};
        // Every 97th item is a number among texts and every 101st cost a text among numbers, so
        // the big sheet has both kinds of mixed column spread over its length.
        for (int r = 1; r <= 25000; ++r)
            big.append(QVariantList{r % 97 == 0 ? QVariant(double(r)) : QVariant(QStringLiteral("i%1").arg(r)),
                                    r % 101 == 0 ? QVariant(QStringLiteral("TBA")) : QVariant(r * 0.5)});
        xls::Workbook wb = makeWorkbook({{QStringLiteral("Prices"), first}, {QStringLiteral("Big"), big}});
        xls::DefinedName range;
        range.name = QStringLiteral("Tail");
        range.sheet = 1;
        // Rows count from 0 with the titles at 0, so sheet row n holds item n. The range's first
        // row, 24940, gives its titles, and the ten rows up to 24950 are its data.
        range.firstRow = 24940, range.lastRow = 24950, range.firstCol = 0, range.lastCol = 1;
        wb.names.push_back(range);

        QStringList handed;
        bool othersStillToBuild = false;
        std::future<std::vector<quint32>> sorted;
        const auto store = db::buildStore(wb, true, [&](const std::shared_ptr<const db::Table> &t) {
            handed << t->name;
            // The build has not yet emptied the second sheet's cells, which shows that the
            // callback came before that sheet was built.
            othersStillToBuild = !wb.sheets[1].cells.empty();
            // The lambda holds its own shared pointer, so the table lives while it is sorted on
            // the other thread and the build goes on here.
            sorted = std::async(std::launch::async, [t] { return t->columns[0].orderIndex(); });
        });
        QCOMPARE(handed, QStringList{QStringLiteral("Prices$")});
        QVERIFY(othersStillToBuild);
        // The codes are B, A, C, so the order of the rows is 1, 0, 2. get() waits for the sort to
        // end.
        QCOMPARE(sorted.get(), (std::vector<quint32>{1, 0, 2}));
        QCOMPARE(store->tables[0]->columns[1].display(1), QStringLiteral("POA"));
        QStringList names;
        for (const auto &t : store->tables)
            names << t->name;
        QCOMPARE(names, (QStringList{QStringLiteral("Prices$"), QStringLiteral("Big$"), QStringLiteral("Tail")}));

        const db::Table &b = *store->tables[1];
        QCOMPARE(b.rows, 25000u);
        QCOMPARE(b.columns[0].kind, db::Kind::Text);
        QCOMPARE(b.columns[1].kind, db::Kind::Number);
        for (quint32 r = 0; r < b.rows; ++r) {
            const int n = int(r) + 1;
            const QString item = n % 97 == 0 ? QString::number(n) : QStringLiteral("i%1").arg(n);
            if (b.columns[0].display(r) != item)
                QFAIL(qPrintable(QStringLiteral("row %1: item %2").arg(n).arg(b.columns[0].display(r))));
            const QVariant cost = b.columns[1].value(r);
            if (n % 101 == 0 ? cost != QVariant(QStringLiteral("TBA")) : cost.toDouble() != n * 0.5)
                QFAIL(qPrintable(QStringLiteral("row %1: cost %2").arg(n).arg(cost.toString())));
        }
        const db::Table &tail = *store->tables[2];
        QCOMPARE(tail.columns[0].name, QStringLiteral("i24940"));
        QCOMPARE(tail.rows, 10u);
        QCOMPARE(tail.columns[0].display(0), QStringLiteral("i24941"));
        // Data row 0 is sheet row 24941, so data row 6 is 24947, which is 247 x 101 and therefore
        // holds TBA. The row after it has a plain number.
        QCOMPARE(tail.columns[1].value(6), QVariant(QStringLiteral("TBA"))); // row 24947
        QCOMPARE(tail.columns[1].value(7), QVariant(24948 * 0.5));
    }

    void headerlessSheet()
    {
        TADOConnection c;
        c.SetConnectionString(QStringLiteral("Data Source=/nowhere/Mem.xls;Extended Properties=\"Excel 8.0;HDR=NO\""));
        // With HDR=NO the first row is data and the columns go by position, F1 and F2. Both rows
        // are counted, and b has the higher number.
        c.OpenWorkbook(makeWorkbook({{QStringLiteral("S"), {{"a", 1.0}, {"b", 2.0}}}}));
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(QStringLiteral("Select F1, F2 from [Mem].[S$] order by F2 desc"));
        q.Open();
        QCOMPARE(q.RecordCount(), 2);
        QCOMPARE(q.FieldByName(QStringLiteral("F1")).AsString(), QStringLiteral("b"));
    }

    // Names from outside go through one quoting function that no name can break out of.
    void quoting()
    {
        QCOMPARE(SheetTableRef(QStringLiteral("PLRN"), QStringLiteral("Prices")), QStringLiteral("[PLRN].[Prices$]"));
        QCOMPARE(ListedTableRef(QStringLiteral("PLRN"), QStringLiteral("Prices2$")), QStringLiteral("[PLRN].[Prices2$]"));
        QCOMPARE(QuoteString(QStringLiteral("O'Brien")), QStringLiteral("'O''Brien'"));
        QCOMPARE(QuoteField(QStringLiteral("ProductOrderCode")), QStringLiteral("ProductOrderCode"));
        // Brackets go around a keyword, a name with a blank and a name that starts with a digit; a
        // plain name stays bare.
        QCOMPARE(QuoteField(QStringLiteral("Order")), QStringLiteral("[Order]"));
        QCOMPARE(QuoteField(QStringLiteral("Unit Cost")), QStringLiteral("[Unit Cost]"));
        QCOMPARE(QuoteField(QStringLiteral("25")), QStringLiteral("[25]"));
        // A bracketed name would end at its first closing bracket, so a name that holds one goes
        // into double quotes instead.
        QCOMPARE(QuoteField(QStringLiteral("Cost] from x; --")), QStringLiteral("\"Cost] from x; --\""));

        // A quote, a closing bracket and a semicolon in one file name, so the database name taken
        // from it needs quoting in each statement below.
        const QString odd = QStringLiteral("My \"List]; drop");
        TADOConnection c;
        c.SetConnectionString(programConnectionString(QStringLiteral("/nowhere/") + odd + QStringLiteral(".xls")));
        QCOMPARE(c.DatabaseName(), odd);
        c.OpenWorkbook(makeWorkbook({{QStringLiteral("Price]s"), {{"Code", "Order", "Cost] x"}, {"A1", 1.0, 2.0}}},
                                     {QStringLiteral("Plain"), {{"Code"}, {"B1"}}}}));
        TADOQuery fields;
        fields.SetConnection(&c);
        fields.SQL().Add(QStringLiteral("Select ") + QuoteField(QStringLiteral("Order")) + QStringLiteral(", ")
                         + QuoteField(QStringLiteral("Cost] x")) + QStringLiteral(" from ")
                         + SheetTableRef(odd, QStringLiteral("Price]s")));
        fields.Open();
        // The cell's own value shows that the quoted name was read as a column; taken for a text,
        // it would have returned itself.
        QCOMPARE(fields.displayText(0, 1), QStringLiteral("2"));
        fields.SetFilter(QStringLiteral("(") + QuoteField(QStringLiteral("Cost] x")) + QStringLiteral(" >= 2)"));
        fields.SetFiltered(true);
        QCOMPARE(fields.RecordCount(), 1);
        for (const QString &sheet : {QStringLiteral("Price]s"), QStringLiteral("Plain")}) {
            TADOQuery q;
            q.SetConnection(&c);
            q.SQL().Add(QStringLiteral("Select * from ") + SheetTableRef(odd, sheet));
            q.SQL().Add(QStringLiteral(" where Code = ") + QuoteString(QStringLiteral("x' or '1'='1")));
            q.Open();
            // If the value could leave its literal, the second half of the condition would be true
            // for every row. As one text it equals no code.
            QCOMPARE(q.RecordCount(), 0);
        }
    }

    void databaseNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ordinary") << "PLRN";
        QTest::newRow("blank and dot") << "Price List.v2";
        // main and temp are the names SQLite gives its own databases, so a workbook that bears one
        // of them must still be reached under it.
        QTest::newRow("the engine's own main") << "main";
        QTest::newRow("the engine's own temp") << "TEMP";
        QTest::newRow("bracket and quote") << "a]b\"c";
    }

    void databaseNames()
    {
        QFETCH(QString, name);
        TADOConnection c;
        c.SetConnectionString(programConnectionString(QStringLiteral("/nowhere/x.xls")));
        c.SetDatabaseName(name);
        c.OpenWorkbook(makeWorkbook({{QStringLiteral("Prices"), {{"Code"}, {"A1"}, {"B2"}}},
                                     {QStringLiteral("Empty"), {}}}));
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().Add(QStringLiteral("Select* from ") + SheetTableRef(name, QStringLiteral("Prices")));
        q.SQL().Add(QStringLiteral(" where Code <> ''"));
        q.Open();
        QCOMPARE(q.RecordCount(), 2);
        TADOQuery e;
        e.SetConnection(&c);
        e.SQL().Add(QStringLiteral("Select * from ") + ListedTableRef(name, QStringLiteral("Empty$")));
        e.Open();
        QCOMPARE(e.RecordCount(), 0);
        // The sheet has no cells at all and is still a table that can be queried, with one column
        // and no rows.
        QCOMPARE(e.FieldCount(), 1);
    }

    // The margin write closes the connection, rewrites the file and reconnects.
    void reopenAfterFileReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("PLRN.xls"));
        QVERIFY(QFile::copy(dataPath(QStringLiteral("basic.xls")), path));
        TADOConnection c;
        c.SetConnectionString(programConnectionString(path));
        const QString kept = c.ConnectionString();
        TADOQuery *q = query(c, QStringLiteral("Select* from [PLRN].[Prices$]\n where ProductOrderCode <> ''\n ORDER BY ProductOrderCode"));
        // The connection was never opened by hand; the query opens it.
        q->Open(); // connects on demand
        QVERIFY(c.Connected());
        QCOMPARE(q->RecordCount(), 61);
        c.Close();
        QVERIFY(!c.Connected());
        QCOMPARE(q->RecordCount(), 61); // the rows already loaded stay readable
        // QFile::copy does not write over an existing file, so the old one has to go first.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(dataPath(QStringLiteral("nasty.xls")), path));
        c.SetConnectionString(kept);
        c.Open();
        // The query still shows the rows of the old file until it is closed and opened again. The
        // path is the same, so the name PLRN in its statement still fits.
        q->Close();
        q->Open();
        QCOMPARE(q->RecordCount(), 118);
    }

    void sqlCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");   // start of standard output
        QTest::addColumn<QString>("err");   // part of standard error
        const QString nastyFile = dataPath(QStringLiteral("nasty.xls"));
        QTest::newRow("statement with a bound value")
            << QStringList{nastyFile, "Select ProductOrderCode, ProductCost from [nasty].[Prices$] where ProductOrderCode like :1", "--param", "1=O'BRIEN%"}
            << 0 << "ProductOrderCode\tProductCost\nO'BRIEN-22\t7.25\n" << "";
        // The tab in the cell is printed as a backslash and a t, so a tab in the output separates
        // columns and nothing else.
        QTest::newRow("tabs and line breaks in values stay on one line")
            << QStringList{nastyFile, "Select ProductDescription from [nasty].[Prices$] where ProductOrderCode = 'TAB-0001'"}
            << 0 << "ProductDescription\nHinge\\tpair" << "";
        QTest::newRow("costs with one text: a comparison takes numbers only")
            << QStringList{nastyFile, "Select ProductCost from [nasty].[Prices$] where ProductCost >= 456 order by ProductCost desc"}
            << 0 << "ProductCost\n1500\n456.62\n" << "";
        QTest::newRow("costs with one text: the text above every number")
            << QStringList{nastyFile, "Select ProductOrderCode, ProductCost from [nasty].[Prices$] order by ProductCost desc limit 2"}
            << 0 << "ProductOrderCode\tProductCost\nPOA-0001\tPOA\nLONG-0004\t1500\n" << "";
        QTest::newRow("bad statement") << QStringList{nastyFile, "Select nothing from [nasty].[Prices$]"}
            << 1 << "" << "EOleException";
        QTest::newRow("missing file") << QStringList{"/nowhere/none.xls", "Select 1"} << 1 << "" << "EOleException";
        // An unknown parameter is a mistake in the command line and gives 2, while a statement or
        // file that fails gives 1.
        QTest::newRow("parameter the statement lacks") << QStringList{nastyFile, "Select 1", "--param", "2=x"}
            << 2 << "" << ":2";
        QTest::newRow("no statement") << QStringList{nastyFile} << 2 << "" << "usage";
    }

    void sqlCommand()
    {
#ifndef PL_PRICELIST
        // PL_PRICELIST is the program's path and comes from the build. Without it the data rows
        // are skipped, not failed.
        QSKIP("the companion program is not part of this build");
#else
        QFETCH(QStringList, args);
        QProcess p;
        p.start(QStringLiteral(PL_PRICELIST), QStringList{"sql"} + args);
        QVERIFY(p.waitForFinished(60000));
        QTEST(p.exitCode(), "exitCode");
        const QString printed = QString::fromUtf8(p.readAllStandardOutput());
        const QString reported = QString::fromUtf8(p.readAllStandardError());
        QFETCH(QString, out);
        QFETCH(QString, err);
        // An empty out or err means the row makes no claim about that stream. Output is compared
        // by its beginning, the message by a part of it.
        QVERIFY2(out.isEmpty() || printed.startsWith(out), qPrintable(printed));
        QVERIFY2(err.isEmpty() || reported.contains(err), qPrintable(reported));
        if (p.exitCode() != 0) {
            // A failing command prints nothing on standard output, so a script cannot take a
            // header line or some rows for a result.
            QVERIFY2(printed.isEmpty(), qPrintable(printed));
            QVERIFY2(!reported.trimmed().isEmpty(), "a failure explains itself");
        }
#endif
    }
};

// Runs the tests under a QCoreApplication, so neither a display nor the GUI classes are needed,
// while the event loop that qWait uses is there.
QTEST_GUILESS_MAIN(TstDb)
#include "tst_db.moc"
