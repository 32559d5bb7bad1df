#pragma once
// A workbook opened for the companion's find and search: the connection as the program makes
// it, the price sheet's name (worksheet 1, trimmed) and the product list query.

#include "adodb.h"
#include "tdm.h"

#include <QFileInfo>

struct TPricelistFile {
    explicit TPricelistFile(const QString &path)
    {
        connection.SetConnectionString(TDM::WorkbookConnectionString(QFileInfo(path).absoluteFilePath()));
        connection.Open();
        const QStringList tables = connection.GetTableNames(false);
        if (!tables.isEmpty() && tables.first().endsWith(QLatin1Char('$')))
            priceSheetName = tables.first().chopped(1).trimmed();
        products.SetName(QStringLiteral("PLRN"));
        products.SetConnection(&connection);
    }

    // Every row of the price sheet ordered by order code, as a click on the tree's root lists them.
    void loadRootProducts()
    {
        products.Close();
        products.SQL().Clear();
        products.SQL().Add(QStringLiteral("Select * from ") + SheetTableRef(connection.DatabaseName(), priceSheetName));
        products.SQL().Add(QStringLiteral(" ORDER BY ProductOrderCode"));
        products.Open();
    }

    TADOConnection connection;
    QString priceSheetName;
    TADOQuery products;
};
