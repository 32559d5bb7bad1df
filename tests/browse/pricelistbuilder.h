#pragma once
// Small price lists made on the spot, for trees whose shape a fixture file does not have.

#include "../workbookfile/biff/xlsbuilder.h"
#include "../workbookfile/xlsx/xlsxbuilder.h"

#include <QFile>
#include <QStringList>

namespace pricelist {

using Product = PriceRow;

// The same layout as an Excel 2007+ package, for lists longer than an .xls holds.
inline Parts XlsxWorkbook(const QString &sheet, const QString &vendor, const QList<Product> &products)
{
    return priceListParts(sheet, vendor, products);
}

// Row 0 holds the titles, row 1 only the vendor, and products start at row 2, so n products give n
// + 1 data rows.
inline QByteArray Workbook(const QString &sheet, const QString &vendor, const QList<Product> &products)
{
    using namespace build;
    QStringList strings;
    // Gives a text's index in the table, adding it only when new.
    auto sst = [&strings](const QString &s) {
        qsizetype i = strings.indexOf(s);
        if (i < 0) {
            strings << s;
            i = strings.size() - 1;
        }
        return std::uint32_t(i);
    };
    QByteArray cells;
    const QStringList header{"ProductOrderCode", "ProductShortCode", "ProductDescription", "ProductCost",
                             "ProductMargin", "ProductSell", "ProductCategory"};
    for (int c = 0; c < header.size(); ++c)
        cells += labelSst(0, std::uint16_t(c), sst(header[c]));
    cells += number(0, 8, 25);
    cells += labelSst(1, 0, sst(vendor));
    for (int i = 0; i < products.size(); ++i) {
        const auto row = std::uint16_t(i + 2);
        const Product &p = products[i];
        cells += labelSst(row, 0, sst(p.code));
        cells += labelSst(row, 1, sst(QStringLiteral("S") + QString::number(i)));
        cells += labelSst(row, 2, sst(QStringLiteral("Item ") + p.code));
        cells += number(row, 3, p.cost);
        cells += number(row, 4, p.cost * 0.25);
        cells += number(row, 5, p.cost * 1.25);
        // An empty category gets no cell at all.
        if (!p.category.isEmpty())
            cells += labelSst(row, 6, sst(p.category));
    }
    return xlsFile(workbook({}, {{sheet, cells}}, sstRecords(strings)));
}

// False when the file cannot be opened or fully written.
inline bool Write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace pricelist
