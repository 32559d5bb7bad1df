/*
 * Turns column store cells, column names and declarations into what SQLite takes. The declared
 * type and the value sent must match: columnDecl calls a date column TEXT because emitValue sends
 * dates as formatted text.
 */
#include "sqlvalue.h"
#include "sqltext.h"

#include <sqlite3.h>

namespace db {

QString dq(const QString &name)
{
    // The name a"b becomes "a""b", so a quote inside it cannot end the identifier.
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString columnDecl(const ColumnData &c, const QString &name)
{
    switch (c.kind) {
    case Kind::Text: return dq(name) + QStringLiteral(" TEXT COLLATE ") + QLatin1String(kTextCollation);
    case Kind::Number: // its text cells sort among themselves as text does
        return dq(name) + (c.textRows.empty() ? QStringLiteral(" REAL")
                                              : QStringLiteral(" REAL COLLATE ") + QLatin1String(kTextCollation));
    case Kind::Date: return dq(name) + QStringLiteral(" TEXT");
    case Kind::Bool: return dq(name) + QStringLiteral(" INTEGER");
    }
    return dq(name);
}

// Values reach SQLite without copies: text points into the column store, which outlives
// every statement run on it.
void emitValue(sqlite3_context *ctx, const ColumnData &c, std::size_t r)
{
    if (c.isNull(r)) {
        sqlite3_result_null(ctx);
        return;
    }
    if (c.kind == Kind::Text || c.isText(r)) {
        const QString &t = c.text(r);
        // A null pointer would make the result SQL NULL, so a null QString is sent as an empty
        // text instead.
        sqlite3_result_text16(ctx, t.isNull() ? static_cast<const void *>(u"") : u16(t), bytes16(t), SQLITE_STATIC);
        return;
    }
    switch (c.kind) {
    case Kind::Text: break; // above
    case Kind::Number: sqlite3_result_double(ctx, c.number(r)); break;
    case Kind::Date: {
        const QString s = dateText(c.number(r));
        // The formatted date is a local string, so SQLite must take its own copy before it goes.
        sqlite3_result_text16(ctx, u16(s), bytes16(s), SQLITE_TRANSIENT);
        break;
    }
    case Kind::Bool: sqlite3_result_int(ctx, c.number(r) != 0 ? 1 : 0); break;
    }
}

bool textCellsPass(unsigned char op)
{
    return op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE
        || op == SQLITE_INDEX_CONSTRAINT_NE || op == SQLITE_INDEX_CONSTRAINT_ISNOT;
}

bool comparesAsNumber(sqlite3_value *v)
{
    // On a copy: the reading converts the value in place.
    sqlite3_value *copy = sqlite3_value_dup(v);
    // The text "12" counts as a number and "12a" does not. If no copy can be made, the answer is
    // false.
    const int t = copy ? sqlite3_value_numeric_type(copy) : SQLITE_NULL;
    sqlite3_value_free(copy);
    return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}

QString fromUtf16(const void *p)
{
    return p ? QString::fromUtf16(static_cast<const char16_t *>(p)) : QString();
}

Statement::~Statement()
{
    // Finalizing a null pointer does nothing, so a Statement that was not prepared may be
    // destroyed too.
    sqlite3_finalize(st);
}

} // namespace db
