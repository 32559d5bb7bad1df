// The cross-sheet search on its own: which tables, the statement per table, runs over real
// workbooks with sibling sheets, and `pricelist search`.

#include "adodb.h"
#include "tdm.h"
#include "tpricesearchrule.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// PL_TEST_DATA_DIR has to be a string literal, since it is joined to the slash while compiling.
QString data(const char *name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name); }

// Reads a workbook straight through the database layer, without the main window. One query object
// serves all searches made through it.
struct Workbook {
    explicit Workbook(const QString &path)
    {
        // The path is made absolute first, so the connection string does not depend on the working
        // directory.
        connection.SetConnectionString(TDM::WorkbookConnectionString(QFileInfo(path).absoluteFilePath()));
        query.SetName(QStringLiteral("ADOReadWrite"));
        query.SetConnection(&connection);
    }
    // table (without "$") -> rows, for every table searched
    QList<QPair<QString, int>> search(const QString &sheet, const QString &field, const QString &key)
    {
        QList<QPair<QString, int>> seen;
        // The callback gets the listed name and the row count of a table. The name is copied
        // because remove() changes a string in place; "Old Prices$" is recorded as "Old Prices".
        SearchPriceSheetsWith(query, connection.DatabaseName(), SearchTables(connection.GetTableNames(), sheet),
                              field, key, {}, [&](const QString &t, int rows) { seen.append({QString(t).remove(QLatin1Char('$')), rows}); });
        return seen;
    }
    // Rows of one table whose field contains every key, counted here by hand.
    int countByHand(const QString &table, const QString &field, const QStringList &keys)
    {
        // Reads the whole table and compares in C++ instead of SQL, so an error in the search
        // statement cannot repeat itself in the expected number.
        TADOQuery all;
        all.SetConnection(&connection);
        all.SQL().Add(QStringLiteral("Select * from ") + ListedTableRef(connection.DatabaseName(), table));
        all.Open();
        int n = 0;
        const int col = all.FieldIndex(field);
        for (int r = 0; r < all.RecordCount(); ++r) {
            // A null field satisfies no LIKE, not even '%%', so it must not be counted here
            // either.
            if (all.value(r, col).isNull())
                continue;
            const QString v = all.displayText(r, col);
            // A row counts when all keys occur in the text, in any order and case. For "epoxy" and
            // "tin", a text with just one of them adds 0.
            bool every = true;
            for (const QString &k : keys)
                every = every && v.contains(k, Qt::CaseInsensitive);
            n += every;
        }
        return n;
    }
    // Declared before the query that points to it, so the query is destroyed first.
    TADOConnection connection;
    TADOQuery query;
};

struct Run {
    // Stays at -1 when the program did not finish, which no expected exit code equals.
    int exitCode = -1;
    QString out, err;
};

// Runs the command line program that lies beside the test program and collects its exit code and
// both output streams.
Run pricelist(const QStringList &args)
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pricelist"), args);
    Run r;
    // Waits up to a minute. A failed start or a timeout returns the untouched Run, and the
    // caller's comparison of the exit code then fails.
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestSearchRule : public QObject {
    Q_OBJECT
private slots:
    void tables()
    {
        // Expected to drop out: "Stock$" and "Notes$" do not contain the sheet name, and "prices
        // archive$" has it in another case. "Prices$Range" contains it and stays. The result keeps
        // the listed order.
        const QStringList listed{"Prices$", "Stock$", "Prices2$", "Old Prices$", "prices archive$", "Notes$", "Prices$Range"};
        QCOMPARE(SearchTables(listed, QStringLiteral("Prices")),
                 (QStringList{"Prices$", "Prices2$", "Old Prices$", "Prices$Range"}));
        // An empty sheet name selects no table, although every string contains the empty one.
        QCOMPARE(SearchTables(listed, QString()), QStringList());
        QCOMPARE(SearchTables(listed, QStringLiteral("PRICES")), QStringList());
    }

    void statement_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("patterns");
        QTest::newRow("one key") << "ProductOrderCode" << "hng"
                                 << QStringList{"Select ProductOrderCode from [PLRN].[Prices$]", " WHERE ProductOrderCode like :1"}
                                 << QStringList{"%hng%"};
        QTest::newRow("two keys") << "ProductDescription" << "abc|def"
                                  << QStringList{"Select ProductDescription from [PLRN].[Prices$]",
                                                 " WHERE (ProductDescription like :1) AND (ProductDescription like :2)"}
                                  << QStringList{"%abc%", "%def%"};
        // The empty piece between the bars keeps its own condition and number. Its pattern "%%"
        // matches any text that is not null.
        QTest::newRow("empty middle piece") << "ProductDescription" << "abc||def"
                                            << QStringList{"Select ProductDescription from [PLRN].[Prices$]",
                                                           " WHERE (ProductDescription like :1) AND (ProductDescription like :2)"
                                                           " AND (ProductDescription like :3)"}
                                            << QStringList{"%abc%", "%%", "%def%"};
        // Brackets depend on the bar and not on the number of pieces: "abc|" gives the single
        // pattern "%abc%", yet its condition is bracketed, unlike that of "abc".
        QTest::newRow("trailing bar: one piece, still bracketed") << "ProductOrderCode" << "abc|"
                                  << QStringList{"Select ProductOrderCode from [PLRN].[Prices$]", " WHERE (ProductOrderCode like :1)"}
                                  << QStringList{"%abc%"};
        // The key travels as a parameter value, so its apostrophe is not doubled and the statement
        // is the same as for a plain key.
        QTest::newRow("key that would end a literal") << "ProductOrderCode" << "O'Brien') OR 1=1 --"
                                  << QStringList{"Select ProductOrderCode from [PLRN].[Prices$]", " WHERE ProductOrderCode like :1"}
                                  << QStringList{"%O'Brien') OR 1=1 --%"};
        // The field name goes into the statement as typed; it is not replaced by the column's own
        // spelling.
        QTest::newRow("field typed in another case") << "productshortcode" << "x"
                                  << QStringList{"Select productshortcode from [PLRN].[Prices$]", " WHERE productshortcode like :1"}
                                  << QStringList{"%x%"};
    }
    void statement()
    {
        QFETCH(QString, field);
        QFETCH(QString, key);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, patterns);
        const TSearchStatement s = SearchStatement(QStringLiteral("PLRN"), QStringLiteral("Prices$"), field, key);
        QCOMPARE(s.lines, lines);
        QCOMPARE(s.patterns, patterns);
    }

    // Hit counts per sibling table against a count made by hand.
    void searchOnRealWorkbook_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("one key") << "ProductOrderCode" << "hng" << QStringList{"hng"};
        QTest::newRow("two keys") << "ProductDescription" << "epoxy|tin" << QStringList{"epoxy", "tin"};
        // The hand count leaves the empty piece out, because "%%" excludes no row that has a text.
        QTest::newRow("empty middle piece") << "ProductDescription" << "epoxy||tin" << QStringList{"epoxy", "tin"};
        QTest::newRow("apostrophe") << "ProductDescription" << "O'Brien" << QStringList{"O'Brien"};
        QTest::newRow("injection text is just text") << "ProductOrderCode" << "x') OR ('1'='1" << QStringList{"x') OR ('1'='1"};
    }
    void searchOnRealWorkbook()
    {
        QFETCH(QString, field);
        QFETCH(QString, key);
        QFETCH(QStringList, keys);
        Workbook wb(data("nasty.xls"));
        const auto seen = wb.search(QStringLiteral("Prices"), field, key);
        QStringList names;
        for (const auto &s : seen) {
            names << s.first;
            // search() took the "$" off, so it is put back to name the table for the hand count.
            QCOMPARE(s.second, wb.countByHand(s.first + QLatin1Char('$'), field, keys));
        }
        // All three siblings are expected for each data row, so a table must be reported even when
        // its count is 0.
        QCOMPARE(names, (QStringList{"Prices", "Prices2", "Old Prices"}));
    }

    void percentIsAWildcard()
    {
        Workbook wb(data("nasty.xls"));
        // The pattern "%100%%" finds every code holding 100, not only "SLD-100%".
        QCOMPARE(wb.search(QStringLiteral("Prices"), QStringLiteral("ProductOrderCode"), QStringLiteral("100%")).first().second,
                 wb.countByHand(QStringLiteral("Prices$"), QStringLiteral("ProductOrderCode"), {QStringLiteral("100")}));
    }

    void failingTableEndsTheRun()
    {
        // The search reads "S$" first and reports its 7 rows; the next table raises the error.
        // What was reported before the failure must remain, and nothing may follow it.
        Workbook wb(data("search-broken.xls"));
        QList<QPair<QString, int>> seen;
        bool threw = false;
        try {
            SearchPriceSheetsWith(wb.query, wb.connection.DatabaseName(),
                                  SearchTables(wb.connection.GetTableNames(), QStringLiteral("S")),
                                  QStringLiteral("ProductShortCode"), QStringLiteral("1"), {},
                                  [&](const QString &t, int rows) { seen.append({t, rows}); });
        } catch (const KindError &e) {
            // Without this flag a run that raised nothing would skip the checks in the handler
            // unnoticed.
            threw = true;
            QCOMPARE(e.kind(), QStringLiteral("EOleException"));
        }
        QVERIFY(threw);
        QCOMPARE(seen.size(), 1);
        // The name still has its "$" because this callback stores it unchanged, unlike
        // Workbook::search.
        QCOMPARE(seen.first(), (QPair<QString, int>{QStringLiteral("S$"), 7}));
    }

    void trimKey()
    {
        // Blanks, tabs and line ends go from both ends; the blank inside "abc def" stays.
        QCOMPARE(TrimSearchKey(QStringLiteral(" \t abc def\r\n")), QStringLiteral("abc def"));
        QCOMPARE(TrimSearchKey(QStringLiteral(" \t\r\n")), QString());
    }

    void pricelistSearch()
    {
        Run r = pricelist({QStringLiteral("search"), data("nasty.xls"), QStringLiteral("ProductDescription"), QStringLiteral("epoxy|tin")});
        QCOMPARE(r.exitCode, 0);
        Workbook wb(data("nasty.xls"));
        // The expected output is built from the same search run in this process: one line per
        // table, with name, tab and count.
        QString expected;
        for (const auto &s : wb.search(QStringLiteral("Prices"), QStringLiteral("ProductDescription"), QStringLiteral("epoxy|tin")))
            expected += s.first + QLatin1Char('\t') + QString::number(s.second) + QLatin1Char('\n');
        QCOMPARE(r.out, expected);

        r = pricelist({QStringLiteral("search"), data("search-broken.xls"), QStringLiteral("ProductShortCode"), QStringLiteral("1")});
        // A failure midway gives exit code 1, but the line for "S", finished before it, is still
        // printed. The message goes to the error stream.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QStringLiteral("S\t7\n"));
        QVERIFY(!r.err.isEmpty());

        // Wrong parameters give exit code 2, apart from the 1 of a failed search: first an unknown
        // column, then a key that is empty once trimmed.
        for (const QStringList &bad : {QStringList{"ProductNope", "a"}, QStringList{"ProductOrderCode", "  "}}) {
            r = pricelist(QStringList{QStringLiteral("search"), data("nasty.xls")} + bad);
            QCOMPARE(r.exitCode, 2);
        }
    }
};

// Defined in tst_searchwindow.cpp; both test classes run in one program.
int runSearchWindowTests(int argc, char **argv);

int main(int argc, char **argv)
{
    // Must exist before the window tests create their first widget.
    QApplication app(argc, argv);
    TestSearchRule rule;
    // qExec returns the number of failed tests. The sum becomes the exit code, and the window
    // tests run even when the rule tests failed.
    int failed = QTest::qExec(&rule, argc, argv);
    failed += runSearchWindowTests(argc, argv);
    return failed;
}

#include "tst_search.moc"
