#include "commands.h"

#include "biffold.h"
#include "workbookfile.h"

#include <QTextStream>

namespace {

// Blanks and control characters off both ends, as the price sheet's name and the vendor
// are taken.
QString trimmedText(const QString &s)
{
    auto strip = [](QChar c) { return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control; };
    qsizetype b = 0, e = s.size();
    while (b < e && strip(s[b]))
        ++b;
    while (e > b && strip(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QString oneLine(QString s)
{
    // Keep the output one record per line, tab-separated.
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

} // namespace

int cmdInfo(const QStringList &args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 1) {
        err << "usage: pricelist info FILE\n";
        return 2;
    }
    xls::Workbook wb;
    try {
        wb = xls::readWorkbook(args[0]);
    } catch (const xls::Error &e) {
        err << "pricelist info: " << args[0] << ": " << e.message() << '\n';
        return 1;
    }
    const xls::Sheet *price = nullptr;
    for (const xls::Sheet &s : wb.sheets)
        if (s.kind == xls::SheetKind::Worksheet) {
            price = &s;
            break;
        }
    if (!price) {
        err << "pricelist info: " << args[0] << ": the workbook has no worksheet\n";
        return 1;
    }
    auto cellText = [&](std::uint32_t row, std::uint16_t col) {
        const xls::Cell *c = price->find(row, col);
        return c ? wb.displayText(*c) : QString();
    };
    out << "format\t" << xls::biff::formatName(wb.biffVersion) << '\n';
    out << "price sheet\t" << oneLine(trimmedText(price->name)) << '\n';
    out << "vendor\t" << oneLine(trimmedText(cellText(1, 0))) << '\n';
    out << "margin\t" << oneLine(cellText(0, 8)) << '\n';
    // Tables as the query layer lists them: each worksheet as "name$", then each named
    // range; the count is of the rows below the header row.
    for (const xls::Sheet &s : wb.sheets)
        if (s.kind == xls::SheetKind::Worksheet)
            out << "table\t" << oneLine(s.name) << "$\t" << (s.nrows > 1 ? s.nrows - 1 : 0) << '\n';
    // A name local to a sheet is listed under that sheet, "Sheet$Name".
    for (const xls::DefinedName &n : wb.names) {
        if (n.builtin || n.hidden || n.macro || n.sheet < 0
            || wb.sheets[std::size_t(n.sheet)].kind != xls::SheetKind::Worksheet)
            continue;
        QString name = n.name;
        if (n.scopeSheet >= 0 && std::size_t(n.scopeSheet) < wb.sheets.size())
            name = wb.sheets[std::size_t(n.scopeSheet)].name + QLatin1Char('$') + name;
        out << "table\t" << oneLine(name) << '\t' << (n.lastRow - n.firstRow) << '\n';
    }
    return 0;
}
