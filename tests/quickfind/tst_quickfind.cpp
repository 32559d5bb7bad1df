// The quick find's rule on its own (normalising, filter texts, the row test) and one pass over
// the awkward real list, plus `pricelist find`.

#include "adodb.h"
#include "tdm.h"
#include "tquickfindrule.h"
#include "tvolgafindedit.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// The macro must expand to a string literal, since "/" is appended to it by literal concatenation.
QString data(const char *name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name); }

// The product list as a click on the tree's root loads it.
struct ProductList {
    // Sets the connection before opening the query, which runs over it. The table is named after
    // the file without its last suffix: "nasty.xls" is read as [nasty].[Prices$]. The second SQL
    // line begins with a blank that keeps ORDER BY apart from the table name.
    explicit ProductList(const QString &path)
    {
        connection.SetConnectionString(TDM::WorkbookConnectionString(QFileInfo(path).absoluteFilePath()));
        query.SetName(QStringLiteral("PLRN"));
        query.SetConnection(&connection);
        query.SQL().Add(QStringLiteral("Select * from [") + QFileInfo(path).completeBaseName() + QStringLiteral("].[Prices$]"));
        query.SQL().Add(QStringLiteral(" ORDER BY ProductOrderCode"));
        query.Open();
    }
    // Reads through the query's current rows, so after a pass it returns just the rows the filter
    // left, in list order.
    QStringList column(const QString &field) const
    {
        QStringList values;
        const int col = query.FieldIndex(field);
        for (int r = 0; r < query.RecordCount(); ++r)
            values << query.displayText(r, col);
        return values;
    }
    // Declared before the query that points to it. Members are destroyed in reverse order, so the
    // connection outlives the query.
    TADOConnection connection;
    TADOQuery query;
};

// An exit code of -1 means that the process did not finish, so a test expecting 0, 1 or 2 fails on
// it.
struct Run {
    int exitCode = -1;
    QString out, err;
};

// Runs the command-line program from the test's own directory and waits up to 60 seconds. A
// program that cannot be started or runs too long gives the untouched default result.
Run pricelist(const QStringList &args)
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pricelist"), args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestQuickFindRule : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and data row. numberPassOnMixedColumn switches to German, which would
    // otherwise change how later tests read numbers.
    void init() { QLocale::setDefault(QLocale::c()); }

    void normalise_data()
    {
        // A run of bars shrinks to one and leading bars go, while a trailing bar stays, since the
        // user may be about to type the next key.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("bars in a row") << "abc||def" << "abc|def";
        QTest::newRow("long run") << "a||||b|||c" << "a|b|c";
        QTest::newRow("leading bar") << "|abc" << "abc";
        QTest::newRow("leading run") << "|||abc" << "abc";
        QTest::newRow("trailing bar stays") << "abc|" << "abc|";
        QTest::newRow("lone bar") << "|" << "";
        QTest::newRow("plain") << "O'Brien 50%" << "O'Brien 50%";
        // The limit of 200 goes with the removal of a leading bar: 251 characters in, 200 out. The
        // next row shows that 250 characters without a bar pass uncut.
        QTest::newRow("200 kept after a leading bar") << QString(QLatin1Char('|') + QString(250, QLatin1Char('x')))
                                                      << QString(200, QLatin1Char('x'));
        QTest::newRow("long text without a bar") << QString(250, QLatin1Char('x')) << QString(250, QLatin1Char('x'));
    }
    void normalise()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(TVolgaFindEdit::Normalise(typed), kept);
    }

    void textFilter_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fromLeft");
        QTest::addColumn<QString>("filter");
        // Each key becomes its own like term in parentheses, joined by AND. Searching from the
        // left just leaves out the first "%".
        QTest::newRow("any position") << "ProductOrderCode" << "hng" << false << "(ProductOrderCode like '%hng%')";
        QTest::newRow("from the left") << "ProductOrderCode" << "hng" << true << "(ProductOrderCode like 'hng%')";
        QTest::newRow("two keys") << "ProductDescription" << "hinge|front" << false
                                  << "(ProductDescription like '%hinge%') AND (ProductDescription like '%front%')";
        // From the left both keys are tested against the start of the value, so "ab|abc" keeps the
        // same rows as "abc" alone.
        QTest::newRow("two keys from the left") << "ProductDescription" << "ab|abc" << true
                                                << "(ProductDescription like 'ab%') AND (ProductDescription like 'abc%')";
        // The trailing bar that Normalise keeps leaves an empty piece behind it. As a key of its
        // own it would read '%%' and ask for nothing, so it gets no term.
        QTest::newRow("empty last piece dropped") << "ProductDescription" << "abc|" << false
                                                  << "(ProductDescription like '%abc%')";
        // An apostrophe ends a quoted SQL text, so inside a key it has to be doubled or the filter
        // would break off there.
        QTest::newRow("apostrophe doubled") << "ProductDescription" << "O'Brien" << false
                                            << "(ProductDescription like '%O''Brien%')";
        QTest::newRow("apostrophes in keys") << "ProductDescription" << "O'|''x" << false
                                             << "(ProductDescription like '%O''%') AND (ProductDescription like '%''''x%')";
        // The filter text does not escape "%" and "_". Without a bar the row test makes them
        // literal later; see passOnRealList_data.
        QTest::newRow("wildcards kept") << "ProductOrderCode" << "100%_" << false << "(ProductOrderCode like '%100%_%')";
        QTest::newRow("name with a blank quoted") << "Unit Cost" << "5" << false << "([Unit Cost] like '%5%')";
    }
    void textFilter()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, fromLeft);
        QFETCH(QString, filter);
        QCOMPARE(QuickFindTextFilter(field, text, fromLeft ? vfmFirstPos : vfmAnyPos), filter);
    }

    void numberFilter_data()
    {
        // An operator is looked for, its characters are taken out, and what remains has to be a
        // number in the given locale. The filter is written with that number and not with the
        // typed text, always with a decimal point.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("filter"); // empty: nothing happens
        QTest::newRow(">=") << ">=10" << "C" << "(F >= 10)";
        QTest::newRow("no operator") << "10" << "C" << "(F = 10)";
        QTest::newRow("<>") << "<>5" << "C" << "(F <> 5)";
        // "=>" is not an operator of its own. The "=" in it decides, and ">" is dropped with the
        // other operator characters. "=<" in the next row goes the same way.
        QTest::newRow("=> holds =") << "=>5" << "C" << "(F = 5)";
        QTest::newRow("<= before =") << "=<5" << "C" << "(F = 5)";
        QTest::newRow("<") << "<2.5" << "C" << "(F < 2.5)";
        QTest::newRow(">") << ">-3" << "C" << "(F > -3)";
        QTest::newRow("blanks") << "> 7" << "C" << "(F > 7)";
        QTest::newRow("exponent") << "<1e3" << "C" << "(F < 1000)";
        // The operator may stand anywhere: taking ">" out of "1>2" leaves "12", hence F > 12.
        QTest::newRow("operators removed inside") << "1>2" << "C" << "(F > 12)";
        QTest::newRow("lone >") << ">" << "C" << "";
        QTest::newRow("empty") << "" << "C" << "";
        QTest::newRow("bar") << "1|2" << "C" << "";
        QTest::newRow("text") << "abc" << "C" << "";
        // Without its "=" the text is "1) OR (11", which is no number, so no filter comes out and
        // no typed SQL reaches one.
        QTest::newRow("expression smuggled in") << "1) OR (1=1" << "C" << "";
        QTest::newRow("column name") << "ProductCost" << "C" << "";
        // Too large for a double, so the number is infinite and is treated like text that is no
        // number.
        QTest::newRow("infinity") << "1e999" << "C" << "";
        // The locale decides what comma and point mean. In German "1,5" is one and a half and
        // "1.000" is a thousand, while in the C locale "1,000" is a thousand.
        QTest::newRow("decimal comma as a number") << "<1,5" << "de_DE" << "(F < 1.5)";
        QTest::newRow("group separator as a number") << "1,000" << "C" << "(F = 1000)";
        QTest::newRow("point groups digits") << ">=1.000" << "de_DE" << "(F >= 1000)";
        QTest::newRow("grouped with a decimal comma") << "1.234,5" << "de_DE" << "(F = 1234.5)";
    }
    void numberFilter()
    {
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(QString, filter);
        // No filter is an empty optional, which value_or turns into the empty text that the data
        // rows use for it.
        const std::optional<QString> got = QuickFindNumberFilter(QStringLiteral("F"), text, QLocale(locale));
        QCOMPARE(got.value_or(QString()), filter);
    }

    void kinds()
    {
        // The full list of field types that quick find nominates. The loop checks the types in
        // both directions, so a type added or lost by mistake fails either way.
        const QList<TFieldType> nominated{ftString, ftMemo, ftWideString, ftWideMemo, ftSmallint, ftInteger,
                                          ftFloat, ftCurrency, ftBCD};
        for (int t = ftUnknown; t <= ftSingle; ++t)
            QCOMPARE(QuickFindNominates(TFieldType(t)), nominated.contains(TFieldType(t)));
        // Neither of these two is in the list above, yet both count as numbers: nomination and
        // kind are separate questions.
        QCOMPARE(QuickFindKindOf(ftAutoInc), TQuickFindKind::Number);
        QCOMPARE(QuickFindKindOf(ftSingle), TQuickFindKind::Number);
        QCOMPARE(QuickFindKindOf(ftDateTime), TQuickFindKind::Other);
        QCOMPARE(QuickFindKindOf(ftBoolean), TQuickFindKind::Other);
    }

    // One pass over the awkward list; the codes that stay, in list order.
    void passOnRealList_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fromLeft");
        QTest::addColumn<QStringList>("codes");
        // True where the extra row test runs beside the filter. In these rows it is on for a
        // single key and off as soon as the text holds a bar.
        QTest::addColumn<bool>("rowTest");
        // The vendor row lists with the rest on a root click, and the vendor is O'Brien too.
        QTest::newRow("apostrophe in a code") << "ProductOrderCode" << "o'brien" << false
                                              << QStringList{"  O'Brien & Söhne Fixings Pty. Ltd.  ", "O'BRIEN-22"} << true;
        QTest::newRow("apostrophe in descriptions") << "ProductDescription" << "O'Brien's" << false
                                                    << QStringList{"O'BRIEN-22", "OBR-10001"} << true;
        // Without a bar the row test makes "%" and "_" literal...
        QTest::newRow("percent literal") << "ProductOrderCode" << "100%" << false << QStringList{"SLD-100%"} << true;
        QTest::newRow("underscore literal") << "ProductOrderCode" << "fst_" << false << QStringList{"FST_10077"} << true;
        // ...with a bar they are the pattern's wildcards: "_" is any one character.
        QTest::newRow("underscore wildcard with a bar") << "ProductOrderCode" << "st_1|0077" << false
                                                         << QStringList{"FST_10077"} << false;
        // Both keys have to match the start of the code. "rus" alone would allow more, but
        // "rus-000" narrows it to the two codes, and upper and lower case do not matter.
        QTest::newRow("from the left, two keys") << "ProductOrderCode" << "rus|rus-000" << true
                                                  << QStringList{"RUS-0001", "RUS-0002"} << false;
        // "-0001" occurs inside RUS-0001 but not at a start, so the list is empty. That still
        // counts as a filtered pass.
        QTest::newRow("from the left, one key") << "ProductOrderCode" << "-0001" << true << QStringList{} << true;
        // The category ends in one backslash, written twice for C++. It has to be matched as an
        // ordinary character.
        QTest::newRow("case of non-ASCII letters") << "ProductCategory" << "жалюзи\\" << false
                                                   << QStringList{"RUS-0001", "RUS-0002"} << true;
        // The bar always separates keys, so a text copied from a value with a bar in it is looked
        // for as two pieces, in any order.
        QTest::newRow("a bar in the value is two keys") << "ProductShortCode" << "PH|128"
                                                   << false << QStringList{"HDL-128|BLK"} << false;
    }
    void passOnRealList()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, fromLeft);
        QFETCH(QStringList, codes);
        QFETCH(bool, rowTest);
        ProductList list(data("nasty.xls"));
        const TQuickFindPass pass = ApplyQuickFind(list.query, field, text, fromLeft ? vfmFirstPos : vfmAnyPos);
        QCOMPARE(pass.outcome, TQuickFindPass::Filtered);
        // The pass has to report exactly the filter that the text rule builds, which ties this
        // test to textFilter.
        QCOMPARE(pass.filter, QuickFindTextFilter(field, text, fromLeft ? vfmFirstPos : vfmAnyPos));
        QCOMPARE(pass.rowTest, rowTest);
        QCOMPARE(list.column(QStringLiteral("ProductOrderCode")), codes);
        QCOMPARE(list.query.RecordCount(), int(codes.size()));
        // singleValue is filled exactly when one row is left; with none or several it stays empty.
        QCOMPARE(pass.singleValue.isEmpty(), codes.size() != 1);
    }

    void singleProductShowsItsFullValue()
    {
        ProductList list(data("nasty.xls"));
        // The typed part is found in the middle of one description, and the pass hands back the
        // whole value of that field.
        const TQuickFindPass pass = ApplyQuickFind(list.query, QStringLiteral("ProductDescription"),
                                                   QStringLiteral("6' ladder"), vfmAnyPos);
        QCOMPARE(list.query.RecordCount(), 1);
        QCOMPARE(pass.singleValue, QStringLiteral("O'Brien's 6' ladder hook, galvanised"));
    }

    void numberPass()
    {
        ProductList list(data("basic.xls"));
        // Counted before filtering, so the cleared list can be compared with it at the end.
        const int all = list.query.RecordCount();
        TQuickFindPass pass = ApplyQuickFind(list.query, QStringLiteral("ProductCost"), QStringLiteral(">=100"), vfmAnyPos);
        QCOMPARE(pass.outcome, TQuickFindPass::Filtered);
        QCOMPARE(pass.filter, QStringLiteral("(ProductCost >= 100)"));
        const int expensive = list.query.RecordCount();
        // The comparison has to keep some rows and drop some, or the checks below would hold for a
        // filter that does nothing.
        QVERIFY(expensive > 0 && expensive < all);
        for (int r = 0; r < expensive; ++r)
            QVERIFY(list.query.value(r, list.query.FieldIndex(QStringLiteral("ProductCost"))).toDouble() >= 100);
        // No number: the filter in force stays and nothing is to be refreshed.
        for (const char *text : {">", "abc", "1|2", ""}) {
            // The empty text is skipped because it does not leave the filter alone but clears it,
            // which is checked after the loop.
            if (!*text)
                continue;
            pass = ApplyQuickFind(list.query, QStringLiteral("ProductCost"), QLatin1String(text), vfmAnyPos);
            QCOMPARE(pass.outcome, TQuickFindPass::Unchanged);
            QVERIFY(!pass.changed());
            QCOMPARE(list.query.RecordCount(), expensive);
        }
        pass = ApplyQuickFind(list.query, QStringLiteral("ProductCost"), QString(), vfmAnyPos);
        QCOMPARE(pass.outcome, TQuickFindPass::Cleared);
        QCOMPARE(list.query.RecordCount(), all);
        QVERIFY(!list.query.Filtered());
    }

    // The awkward list's costs hold one "POA" and stay a number column: a comparison keeps
    // the numbers it holds for and never the text. The number is read in the user's locale,
    // and the filter compares with that number ("1.000" is a thousand in German).
    void numberPassOnMixedColumn_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("atLeast"); // the rows kept: number cells at least this
        QTest::newRow(">=100") << "C" << ">=100" << 100.0;
        QTest::newRow("German group separator") << "de_DE" << ">=1.000" << 1000.0;
        QTest::newRow("German decimal comma") << "de_DE" << ">=999,5" << 999.5;
    }
    void numberPassOnMixedColumn()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(double, atLeast);
        // Set before the pass, which is given no locale of its own and reads the number in the
        // default one.
        QLocale::setDefault(QLocale(locale));
        ProductList list(data("nasty.xls"));
        const int cost = list.query.FieldIndex(QStringLiteral("ProductCost"));
        // The type is checked first, because a text cell such as "POA" converts to 0 and could
        // pass as a number by its value alone.
        auto holds = [&](int r) {
            const QVariant v = list.query.value(r, cost);
            return v.typeId() == QMetaType::Double && v.toDouble() >= atLeast;
        };
        // Counted while the list is still unfiltered, since dropped rows cannot be read
        // afterwards. Reading "1.000" as one instead of a thousand would give a different count
        // than this.
        int expected = 0;
        for (int r = 0; r < list.query.RecordCount(); ++r)
            expected += holds(r);
        // At least one row has to match, and fewer than half, so the filter has real work to do.
        QVERIFY(expected > 0 && expected < list.query.RecordCount() / 2);
        const TQuickFindPass pass = ApplyQuickFind(list.query, QStringLiteral("ProductCost"), text, vfmAnyPos);
        QCOMPARE(pass.outcome, TQuickFindPass::Filtered);
        QCOMPARE(list.query.RecordCount(), expected);
        // Row numbers now run over the filtered rows, so this checks the rows kept and not just
        // how many there are.
        for (int r = 0; r < list.query.RecordCount(); ++r)
            QVERIFY(holds(r));
    }

    void unknownFieldOrClosedListDoNothing()
    {
        // An ignored pass leaves the list as it was: the count stays the same for an unknown
        // field, and a closed query is not opened or filtered.
        ProductList list(data("nasty.xls"));
        const int all = list.query.RecordCount();
        QCOMPARE(ApplyQuickFind(list.query, QStringLiteral("NoSuchField"), QStringLiteral("a"), vfmAnyPos).outcome,
                 TQuickFindPass::Ignored);
        QCOMPARE(list.query.RecordCount(), all);
        list.query.Close();
        QCOMPARE(ApplyQuickFind(list.query, QStringLiteral("ProductOrderCode"), QStringLiteral("a"), vfmAnyPos).outcome,
                 TQuickFindPass::Ignored);
    }

    // The filter belongs to the list: a reload keeps it and the row test (so the count stays).
    void filterSurvivesReload()
    {
        ProductList list(data("nasty.xls"));
        // A single key, so the row test is on and "%" is literal. Without it the filter '%100%%'
        // would also keep FST_10077, so one row after the reload proves that the row test survived
        // as well.
        ApplyQuickFind(list.query, QStringLiteral("ProductOrderCode"), QStringLiteral("100%"), vfmAnyPos);
        QCOMPARE(list.query.RecordCount(), 1);
        list.query.Close();
        list.query.Open();
        QCOMPARE(list.column(QStringLiteral("ProductOrderCode")), QStringList{"SLD-100%"});
        // Clearing takes off both the filter and the row test, so the long list is back.
        ClearQuickFind(list.query);
        QVERIFY(list.query.RecordCount() > 100);
    }

    void pricelistFind_data()
    {
        // The expected text is the start of the output. Rows that leave out the count rely on the
        // comparison with this process at the end of the test.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("out");
        QTest::newRow("apostrophe") << "nasty.xls" << QStringList{"ProductDescription", "O'Brien's"}
                                    << "filter\t(ProductDescription like '%O''Brien''s%')\nrow test\ton\n2\n";
        // The command tidies the text as the edit does: "|rus||0" becomes "rus|0" and so two
        // terms.
        QTest::newRow("typed as in the box") << "nasty.xls" << QStringList{"ProductOrderCode", "|rus||0"}
                                             << "filter\t(ProductOrderCode like '%rus%') AND (ProductOrderCode like '%0%')\nrow test\toff\n2\n";
        QTest::newRow("from the left") << "nasty.xls" << QStringList{"ProductOrderCode", "hng", "--from-left"}
                                       << "filter\t(ProductOrderCode like 'hng%')\nrow test\ton\n";
        QTest::newRow("number") << "basic.xls" << QStringList{"ProductCost", "<=0.5"} << "filter\t(ProductCost <= 0.5)\nrow test\toff\n1\n";
        QTest::newRow("number column with a text") << "nasty.xls" << QStringList{"ProductCost", ">=1000"}
                                                   << "filter\t(ProductCost >= 1000)\nrow test\toff\n";
        // Without a number no filter is set, so the filter line is empty and the count covers the
        // whole list.
        QTest::newRow("not a number: every row") << "basic.xls" << QStringList{"ProductCost", "abc"} << "filter\t\n";
    }
    void pricelistFind()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, args);
        QFETCH(QString, out);
        // The arguments are the command word, the file, then the field, the text and, in one row,
        // the switch for searching from the left.
        const Run r = pricelist(QStringList{QStringLiteral("find"), data(qPrintable(file))} + args);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
        // The last line is the count of the same pass in this process.
        ProductList list(data(qPrintable(file)));
        const bool fromLeft = args.contains(QStringLiteral("--from-left"));
        // ApplyQuickFind gets the text already normalised, so the same step is done here as for
        // the command; otherwise the two counts could differ.
        ApplyQuickFind(list.query, args[0], TVolgaFindEdit::Normalise(args[1]), fromLeft ? vfmFirstPos : vfmAnyPos);
        QVERIFY(r.out.endsWith(QString::number(list.query.RecordCount()) + QLatin1Char('\n')));
    }

    void pricelistFindErrors()
    {
        // Exit code 2 stands for a wrong request, such as an unknown field or missing arguments,
        // and 1 for a workbook that cannot be read. The message for an unknown field has to name
        // it.
        Run r = pricelist({QStringLiteral("find"), data("nasty.xls"), QStringLiteral("Nope"), QStringLiteral("a")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains(QStringLiteral("Nope")));
        r = pricelist({QStringLiteral("find"), data("no-such.xls"), QStringLiteral("ProductOrderCode"), QStringLiteral("a")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!r.err.isEmpty());
        r = pricelist({QStringLiteral("find"), data("nasty.xls")});
        QCOMPARE(r.exitCode, 2);
    }
};

// Its result is added to the failures counted in main, so it has to return 0 when all its tests
// pass.
int runQuickFindWindowTests(int argc, char **argv);

int main(int argc, char **argv)
{
    // Created once and shared by both groups of tests, since widgets need an application object
    // before they are built.
    QApplication app(argc, argv);
    TestQuickFindRule rule;
    // qExec returns the number of failed tests. The second group runs even if the first fails, and
    // the sum becomes the exit code, so 0 means that both passed.
    int failed = QTest::qExec(&rule, argc, argv);
    failed += runQuickFindWindowTests(argc, argv);
    return failed;
}

#include "tst_quickfind.moc"
