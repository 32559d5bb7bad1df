#pragma once
// The cross-sheet search without a window: which tables it reads, the statement for one table,
// and the run over all of them. The search panel and `pricelist search` share it.

#include "adodb.h"

#include <QString>
#include <QStringList>
#include <functional>

// The tables whose names contain the price sheet's name (case-sensitive), in the listed order.
QStringList SearchTables(const QStringList &tableNames, const QString &priceSheetName);

// The statement for one table: two lines, the keys' patterns bound as the parameters "1", "2", ...
// (each "%" + key + "%"), so no key can change what the statement does.
struct TSearchStatement {
    QStringList lines;
    QStringList patterns;   // value of parameter i + 1
};
TSearchStatement SearchStatement(const QString &databaseName, const QString &table,
                                 const QString &field, const QString &key);

// Runs the statement for each table in turn on query. before(table) runs ahead of each
// statement, found(table, rows) after it. A failing statement ends the run with its exception.
// Returns the total of rows found.
int SearchPriceSheetsWith(TADOQuery &query, const QString &databaseName, const QStringList &tables,
                          const QString &field, const QString &key,
                          const std::function<void(const QString &table)> &before,
                          const std::function<void(const QString &table, int rows)> &found);

// Blanks and control characters off both ends, as the search key is taken.
QString TrimSearchKey(const QString &text);
