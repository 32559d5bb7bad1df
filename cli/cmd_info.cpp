#include "commands.h"

#include <QTextStream>

int cmdInfo(const QStringList &)
{
    QTextStream(stderr) << "pricelist info: not available yet\n";
    return 1;
}
