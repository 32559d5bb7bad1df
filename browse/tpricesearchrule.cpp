/*
 * Picks tables by name, builds one parameterised "like" statement for each and runs them in turn
 * on a single query object. SearchStatement hands back the SQL lines together with the patterns,
 * and SearchPriceSheetsWith binds them by position, so the numbers in the text and the order of
 * the patterns must stay in step. The callbacks let the caller follow the run table by table.
 */
#include "tpricesearchrule.h"

#include "splittext.h"

QStringList SearchTables(const QStringList &tableNames, const QString &priceSheetName)
{
    QStringList kept;
    // Every string contains the empty string, so without this an empty name would keep all the
    // tables.
    if (priceSheetName.isEmpty())
        return kept;
    for (const QString &t : tableNames)
        if (t.contains(priceSheetName, Qt::CaseSensitive))
            kept << t;
    return kept;
}

TSearchStatement SearchStatement(const QString &databaseName, const QString &table,
                                 const QString &field, const QString &key)
{
    TSearchStatement s;
    const QString f = QuoteField(field);
    s.lines << QStringLiteral("Select ") + f + QStringLiteral(" from ") + ListedTableRef(databaseName, table);
    // Appending the pattern before reading the size makes the first parameter 1, not 0.
    auto comparison = [&](const QString &piece) {
        s.patterns << QLatin1Char('%') + piece + QLatin1Char('%');
        return f + QStringLiteral(" like :") + QString::number(s.patterns.size());
    };
    QString condition;
    if (!key.contains(QLatin1Char('|'))) {
        condition = comparison(key);
    } else {
        // The key "red|blue" gives "(f like :1) AND (f like :2)" with %red% and %blue%, so a row
        // must hold both, in either order.
        QStringList parts;
        for (const QString &piece : SplitText(key, QStringLiteral("|")))
            parts << QLatin1Char('(') + comparison(piece) + QLatin1Char(')');
        condition = parts.join(QStringLiteral(" AND "));
    }
    s.lines << QStringLiteral(" WHERE ") + condition;
    return s;
}

int SearchPriceSheetsWith(TADOQuery &query, const QString &databaseName, const QStringList &tables,
                          const QString &field, const QString &key,
                          const std::function<void(const QString &table)> &before,
                          const std::function<void(const QString &table, int rows)> &found)
{
    int total = 0;
    for (const QString &table : tables) {
        if (before)
            before(table);
        const TSearchStatement s = SearchStatement(databaseName, table, field, key);
        query.Close();
        query.SQL().Clear();
        for (const QString &line : s.lines)
            query.SQL().Add(line);
        for (int i = 0; i < s.patterns.size(); ++i)
            query.Parameters().ParamByName(QString::number(i + 1)).SetValue(s.patterns[i]);
        query.Open();
        const int rows = query.RecordCount();
        total += rows;
        if (found)
            found(table, rows);
    }
    return total;
}

QString TrimSearchKey(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    // The test against b stops a key made only of blanks at an empty result.
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}
