#include "commands.h"

#include <QTextStream>

int cmdDump(const QStringList &)
{
    QTextStream(stderr) << "pricelist dump: not available yet\n";
    return 1;
}
