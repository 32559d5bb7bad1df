// Statements that the sheet tables answer from their order indexes (a LIKE with a literal
// start, a DISTINCT over one ordered column) give exactly the rows of a full scan.

#include "adodb.h"
#include "cellbuilder.h"

#include <QtTest>

namespace {

// The outer index is the sheet row and the inner one the column, so the first list holds the
// headings. Lists may differ in length: a row such as {"N1"} simply has no cell in the second
// column.
xls::Workbook sheetOf(const QList<QVariantList> &rows)
{
    xls::Workbook wb;
    xls::Sheet sheet;
    sheet.name = QStringLiteral("S");
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            const QVariant v = rows[r][c];
            // An invalid QVariant leaves a gap in the row, which is not the same as putting an
            // empty text there.
            if (!v.isValid())
                continue;
            putCell(wb, sheet, std::uint32_t(r), std::uint32_t(c), v);
        }
    }
    // push_back copies the sheet, so it has to come after the loops have filled it.
    wb.sheets.push_back(sheet);
    return wb;
}

// Runs one statement from scratch and flattens each record to a text such as "C50|Hinges\Butt", so
// that two result sets compare in values and in order with a single QCOMPARE.
QStringList rows(TADOQuery &q, const QString &sql, const QVariant &param = {})
{
    q.Close();
    q.SQL().Clear();
    q.SQL().Add(sql);
    // Only an invalid variant means "no parameter". A null QString variant is still valid, so it
    // is bound to :1 and tests LIKE against null.
    if (param.isValid())
        q.Parameters().ParamByName(QStringLiteral("1")).SetValue(param);
    q.Open();
    QStringList out;
    for (q.First(); !q.Eof(); q.Next()) {
        QStringList cells;
        // A null gets its own mark; otherwise a missing category and an empty one would compare as
        // equal.
        for (const TField &f : q.Fields())
            cells << (f.IsNull() ? QStringLiteral("<null>") : f.AsString());
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Works on a query that is already open with at least two columns, and switches the filter off
// again so that the next call starts from the unfiltered rows.
QStringList filtered(TADOQuery &q, const QString &filter)
{
    q.SetFilter(filter);
    q.SetFiltered(true);
    QStringList out;
    for (q.First(); !q.Eof(); q.Next())
        out << q.Fields()[0].AsString() + QLatin1Char('|') + q.Fields()[1].AsString();
    q.SetFiltered(false);
    return out;
}

} // namespace

// The slots share one open workbook and one query object, which rows() reloads with a new
// statement. Only the collation test builds its own connection, since it needs other data.
class TestDbNarrow : public QObject {
    Q_OBJECT
    TADOConnection m_connection;
    // Declared after the connection it points to, so it is destroyed first.
    TADOQuery m_query;

private slots:
    void initTestCase()
    {
        QList<QVariantList> data{{"Code", "Cat"}};
        const QStringList cats{"Hinges\\Butt", "hinges\\Glass", "HINGES", "Hinge", "Hinges2", "Ähre\\x", "ähre\\y",
                               "Straße", "STRASSE", "50% off", "5", "", "A_b", "Ab", "Жалюзи", "жалюзи\\Ф",
                               "Hinges\\Butt", "Tools\\Carpenter's", "Tools\\Drivers"};
        // Codes run down from C50 to C32 while the sheet rows run up, so an order by Code differs
        // from the plain sheet order. Hinges\Butt occurs twice, as C50 and C34, to give DISTINCT a
        // repeat.
        for (int i = 0; i < cats.size(); ++i)
            data.append({QStringLiteral("C%1").arg(50 - i), cats[i]});
        data.append({"N1"});             // no category
        data.append({"N2", 7.0});        // a number among texts
        m_connection.OpenWorkbook(sheetOf(data));
        m_query.SetConnection(&m_connection);
    }

    void likeGivesTheRowsOfAFullScan_data()
    {
        QTest::addColumn<QVariant>("pattern");
        // "Hinges%" has a literal start to narrow on, "%b%" and "_inges%" have none, and "Hinge"
        // has no wildcard at all. Without an ESCAPE clause the backslash is an ordinary character,
        // so in "A\_%" the underscore still stands for one character.
        for (const char *p : {"Hinges%", "hinges\\%", "HINGE%", "Hinge", "ähre%", "ÄHRE\\%", "straße%", "Strasse%",
                              "50%", "5", "A_%", "A\\_%", "%", "", "%b%", "_inges%", "жалюзи%", "Tools\\Carpenter's",
                              "Tools\\C%", "7", "Z%"})
            QTest::newRow(p) << QVariant(QString::fromUtf8(p));
        QTest::newRow("number") << QVariant(7);
        QTest::newRow("null") << QVariant(QMetaType(QMetaType::QString));
    }
    void likeGivesTheRowsOfAFullScan()
    {
        QFETCH(QVariant, pattern);
        const QStringList narrowed = rows(m_query, "Select * from [S$] where Cat like :1 order by Code", pattern);
        // Concatenating '' turns the column into an expression, which the order index on Cat
        // cannot answer. Nulls stay null and the number becomes text, so the matches should not
        // change.
        const QStringList scanned = rows(m_query, "Select * from [S$] where (Cat || '') like :1 order by Code", pattern);
        QCOMPARE(narrowed, scanned);
        // The second condition leaves C49 to C40, which checks narrowing together with another
        // LIKE and a descending order on the narrowed column.
        QCOMPARE(rows(m_query, "Select Code from [S$] where Cat like :1 and Code like 'C4%' order by Cat desc", pattern),
                 rows(m_query, "Select Code from [S$] where (Cat || '') like :1 and (Code || '') like 'C4%' order by Cat desc",
                      pattern));
    }

    void distinctOverTheOrderedColumnLeavesOutRepeatsOnly()
    {
        const QStringList grouped = rows(m_query, "Select Cat from [S$] group by Cat order by Cat");
        QCOMPARE(rows(m_query, "Select distinct Cat from [S$] order by Cat"), grouped);
        // The pattern matches three rows, C50, C49 and C34; the two Hinges\Butt rows fold into
        // one. The doubled blank after distinct varies the statement's text without changing its
        // meaning.
        QCOMPARE(rows(m_query, "Select distinct  Cat from [S$] where Cat like 'hinges\\%' order by Cat"),
                 QStringList({"Hinges\\Butt", "hinges\\Glass"}));
        QStringList reversed = grouped;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(rows(m_query, "Select distinct Cat from [S$] order by Cat desc"), reversed);
        // Two columns: no row is a repeat.
        QCOMPARE(rows(m_query, "Select distinct Cat, Code from [S$] order by Cat").size(), 21);
    }

    // A loop that only hands out the cursor's row ids is drained from the cursor; a per-row
    // check on the row id makes SQLite step through the same scan itself.
    void plainScansGiveTheRowsSqliteSteps_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("checked");
        const char *pairs[][2] = {
            {"Select * from [S$]", "Select * from [S$] where rowid >= 0"},
            {"Select* from [S$] order by Code", "Select* from [S$] where rowid >= 0 order by Code"},
            {"Select * from [S$] order by Cat desc", "Select * from [S$] where rowid >= 0 order by Cat desc"},
            {"Select * from [S$] where Cat <> '' order by Cat", "Select * from [S$] where Cat <> '' and rowid >= 0 order by Cat"},
            {"Select * from [S$] where Cat <> '' ORDER BY Code DESC",
             "Select * from [S$] where Cat <> '' and rowid >= 0 ORDER BY Code DESC"},
            {"Select * from [S$] where Code <> '' and Cat <> '' order by Cat",
             "Select * from [S$] where Code <> '' and Cat <> '' and rowid >= 0 order by Cat"},
        };
        for (const auto &p : pairs)
            QTest::newRow(p[0]) << QString::fromUtf8(p[0]) << QString::fromUtf8(p[1]);
    }
    void plainScansGiveTheRowsSqliteSteps()
    {
        QFETCH(QString, plain);
        QFETCH(QString, checked);
        const QStringList got = rows(m_query, plain);
        QCOMPARE(got, rows(m_query, checked));
        // Keeps two equally short results from passing. The sheet has 21 rows, and the Cat <> ''
        // condition drops the empty text and the missing category, leaving 19.
        QVERIFY(got.size() >= 18);
    }

    // The find box's filters are answered from the columns without SQLite; an extra
    // "AND (1 = 1)" sends the same filter through SQLite, which must agree.
    void likeFiltersAgreeWithSqlite_data()
    {
        QTest::addColumn<QString>("filter");
        // The doubled quote in '%''s' is one quote in the pattern, so it finds Tools\Carpenter's,
        // while '7' has to match the numeric cell.
        for (const char *f : {"(Cat like '%inge%')", "(cat LIKE 'h%') AND (Cat like '%butt')", "([Cat] like '%ß%')",
                              "(\"Cat\" like '_b')", "(Cat like '%''s')", "(Cat like '%%')", "(Cat like '')",
                              "( Code like 'C4%' )  AND  (Cat like '%')", "(Cat like '%жалюзи%')", "(Cat like '7')",
                              "(Cat like '%\\%')", "(CAT like 'STRASSE')"})
            QTest::newRow(f) << QString::fromUtf8(f);
    }
    void likeFiltersAgreeWithSqlite()
    {
        QFETCH(QString, filter);
        m_query.Close();
        m_query.SQL().Clear();
        m_query.SQL().Add(QStringLiteral("Select Code, Cat from [S$] order by Code desc"));
        m_query.Open();
        const QStringList direct = filtered(m_query, filter);
        QCOMPARE(direct, filtered(m_query, filter + QStringLiteral(" AND (1 = 1)")));
        // The filter is off again here, so this asks for rows in the sheet, not for matches: a
        // filter without matches may pass, an empty data set may not.
        QVERIFY(m_query.RecordCount() > 0);
    }

    // Texts that only look like the find box's filters still get SQLite's verdict.
    void filtersOfOtherShapesGoToSqlite()
    {
        m_query.Close();
        m_query.SQL().Clear();
        m_query.SQL().Add(QStringLiteral("Select Code, Cat from [S$]"));
        m_query.Open();
        // In turn: a keyword used as a column name, an unknown column, a dangling AND and an
        // unclosed quote.
        for (const char *bad : {"(Order like 'x')", "(NoSuch like 'x')", "(Cat like 'x') AND", "(Cat like 'x)"}) {
            bool refused = false;
            // Both calls sit in the try, so the refusal may come when the text is set or when the
            // filter is switched on.
            try {
                m_query.SetFilter(QString::fromUtf8(bad));
                m_query.SetFiltered(true);
            } catch (const std::exception &) {
                refused = true;
            }
            QVERIFY2(refused, bad);
        }
        // Also shows that the query still works after the refusals. Six categories start with H in
        // either case, counting Hinges\Butt twice, and "5" makes seven.
        QCOMPARE(filtered(m_query, QStringLiteral("(Cat like 'H%' escape 'x') OR (Cat = '5')")).size(), 7);
    }

    // The order index sorts on packed folded prefixes first: texts that differ only after
    // them, only in case, or hold NUL or non-Latin letters must still come out in the
    // collation's order.
    void orderIndexFollowsTheCollation()
    {
        QList<QVariantList> data{{"Code"}};
        // Built from a QChar because a NUL inside a plain literal would end the text there.
        const QString nul(QChar(0));
        // Neighbours differ just before, at or after the 8th and 12th characters, or only in case.
        // U+212A, the Kelvin sign, folds to a plain k although it lies outside Latin-1, so it is
        // tried alone and inside longer texts.
        const QStringList codes{"ABCDEFGHIJKL-2", "abcdefghijkl-1", "ABCDEFGHIJKL-1", "ABCDEFGHIJKL", "abcdefghijk",
                                "ABCDEFGHIJKLM", "AB" + nul + "C", "AB", "AB" + nul, "Ab", "ab", "ÄB", "äb", "Straße",
                                "STRASSE", "жалюзи-10", "ЖАЛЮЗИ-9", "ABC-00010", "abc-00009", "ABC-00010", "", "~",
                                "a", "A", "ABCDEFGH", "abcdefgh", "ABCDEFGHI", "abcdefgé", "abcdefghé", "abcdefgh€x",
                                "abcdeé", "abcdez", "abcde\x7F", "k", "\u212A", "K", "abcdefghijklmnoé",
                                "abcdefghijklmnopé", "abcdefghijklmnop", "abcdefg\u212Ax", "abcdefgkx"};
        for (const QString &c : codes)
            data.append({c});
        TADOConnection connection;
        connection.OpenWorkbook(sheetOf(data));
        TADOQuery q;
        q.SetConnection(&connection);
        QStringList byIndex = rows(q, "Select Code from [S$] order by Code");
        // The concatenation keeps the index out and does not carry the column's collation, so the
        // statement has to name it.
        QCOMPARE(byIndex, rows(q, "Select Code from [S$] order by Code || '' collate NOCASEU"));
        QCOMPARE(byIndex.size(), codes.size());
        std::reverse(byIndex.begin(), byIndex.end());
        // An exact reverse is expected, so rows that the collation holds equal must change places
        // too.
        QCOMPARE(rows(q, "Select Code from [S$] order by Code desc"), byIndex);
        // Besides the order, both statements must keep the same spelling out of those the
        // collation holds equal.
        QCOMPARE(rows(q, "Select distinct Code from [S$] order by Code"),
                 rows(q, "Select Code from [S$] group by Code order by Code || '' collate NOCASEU"));
    }
};

QTEST_APPLESS_MAIN(TestDbNarrow)
#include "tst_dbnarrow.moc"
