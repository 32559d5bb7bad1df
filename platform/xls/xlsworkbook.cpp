#include "xlsworkbook.h"

#include <QFile>

namespace xls {

const Cell *Sheet::find(std::uint32_t row, std::uint16_t col) const
{
    for (const Cell &c : cells)
        if (c.row == row && c.col == col)
            return &c;
    return nullptr;
}

QString errorText(int code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    // An unlisted code is shown in decimal: 0x2B gives "#ERR43".
    default: return QStringLiteral("#ERR%1").arg(code);
    }
}

QString Workbook::displayText(const Cell &c) const
{
    switch (c.type) {
    case CellType::Text: return text(c);
    case CellType::Number:
    case CellType::Date: return QString::number(c.number, 'g', 17);
    case CellType::Boolean: return c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case CellType::Error: return errorText(int(c.number));
    case CellType::Empty: break;
    }
    return QString();
}

// The comparison is case-sensitive, and the first of several equal names wins.
int Workbook::sheetIndex(const QString &name) const
{
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].name == name)
            return int(i);
    return -1;
}

Workbook readWorkbookData(const QByteArray &)
{
    throw Error(Error::Kind::Damaged, QStringLiteral("reader not built yet"));
}

Workbook readWorkbook(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(Error::Kind::Io, QStringLiteral("Cannot open %1: %2").arg(path, f.errorString()));
    return readWorkbookData(f.readAll());
}

} // namespace xls
