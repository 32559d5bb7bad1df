/*
 * Runs one key through the tables of a workbook and prints a line per result: the table name
 * without its dollar signs, a tab and the row count. The product list is loaded first because the
 * field name is checked against it; a second query on the same connection then does the searching.
 * Exit code 0 says that the search ran, whatever it found.
 */
#include "commands.h"

#include "adodb.h"
#include "pricelistopen.h"
#include "tpricesearchrule.h"

#include <QTextStream>

int cmdSearch(const QStringList &args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: pricelist search FILE FIELD KEY\n";
        return 2;
    }
    const QString field = args[1];
    const QString key = TrimSearchKey(args[2]);
    try {
        TPricelistFile file(args[0]);
        file.loadRootProducts();
        if (key.isEmpty() || file.products.FieldIndex(field) < 0) {
            err << "pricelist search: Please set the search parameters! (a key, and a field of the price sheet)\n";
            return 2;
        }
        TADOQuery query;
        query.SetName(QStringLiteral("ADOReadWrite"));
        query.SetConnection(&file.connection);
        const QStringList tables = SearchTables(file.connection.GetTableNames(false), file.priceSheetName);
        SearchPriceSheetsWith(query, file.connection.DatabaseName(), tables, field, key, {},
                              [&](const QString &table, int rows) {
                                  out << QString(table).remove(QLatin1Char('$')) << '\t' << rows << '\n';
                                  out.flush();
                              });
    } catch (const std::exception &e) {
        // Lines already found go out ahead of the error text.
        out.flush();
        err << "pricelist search: " << args[0] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
