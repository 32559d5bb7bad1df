#include "commands.h"

#include <QTextStream>

int cmdSql(const QStringList &)
{
    QTextStream(stderr) << "pricelist sql: not available yet\n";
    return 1;
}
