#include "commands.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {
int usage()
{
    QTextStream err(stderr);
    err << "usage: pricelist info FILE\n"
           "       pricelist dump FILE\n"
           "       pricelist sql FILE STATEMENT [--param 1=VALUE]\n"
           "       pricelist tree FILE [PATH]\n"
           "       pricelist find FILE FIELD TEXT [--from-left]\n"
           "       pricelist search FILE FIELD KEY\n";
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString cmd = args.takeFirst();
    if (cmd == QLatin1String("info")) return cmdInfo(args);
    if (cmd == QLatin1String("dump")) return cmdDump(args);
    if (cmd == QLatin1String("sql")) return cmdSql(args);
    if (cmd == QLatin1String("tree")) return cmdTree(args);
    if (cmd == QLatin1String("find")) return cmdFind(args);
    if (cmd == QLatin1String("search")) return cmdSearch(args);
    return usage();
}
