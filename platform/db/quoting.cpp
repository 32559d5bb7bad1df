#include "adodb.h"

#include <sqlite3.h>

QString QuoteIdent(const QString &name)
{
    // SQLite ends a bracketed name at the first "]" with no way to escape it, so such names
    // take the double-quoted form, where a doubled quote stands for itself.
    if (!name.contains(QLatin1Char(']')))
        return QLatin1Char('[') + name + QLatin1Char(']');
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString SheetTableRef(const QString &databaseName, const QString &sheetName)
{
    return QuoteIdent(databaseName) + QLatin1Char('.') + QuoteIdent(sheetName + QLatin1Char('$'));
}

QString ListedTableRef(const QString &databaseName, const QString &tableName)
{
    return QuoteIdent(databaseName) + QLatin1Char('.') + QuoteIdent(tableName);
}

QString QuoteString(const QString &value)
{
    QString q = value;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString QuoteField(const QString &name)
{
    bool plain = !name.isEmpty() && !name[0].isDigit();
    for (QChar c : name)
        plain = plain && c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
    if (plain) {
        const QByteArray latin = name.toLatin1();
        plain = !sqlite3_keyword_check(latin.constData(), int(latin.size()));
    }
    return plain ? name : QuoteIdent(name);
}
