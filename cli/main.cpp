/*
 * Picks the sub-command named by the first argument and hands it the remaining ones; its return
 * value becomes the exit code of the process. Names are compared exactly, including letter case. A
 * missing or unknown name prints the usage text and ends with code 2.
 */
#include "commands.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {
int usage()
{
    QTextStream err(stderr);
    err << "usage:\n";
    err << "  pricelist info FILE\n";
    err << "  pricelist dump FILE\n";
    err << "  pricelist sql FILE STATEMENT [--param 1=VALUE]\n";
    err << "  pricelist tree FILE [PATH]\n";
    err << "  pricelist set-margin FILE VALUE\n";
    err << "  pricelist sign-update INFO-FILE SECRET-KEY-FILE [--files DIR] [-o OUT]\n";
    err << "  pricelist find FILE FIELD TEXT [--from-left]\n";
    err << "  pricelist search FILE FIELD KEY\n";
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    // Has to exist before arguments() is called, and lives until the command has returned.
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    // Taken out of the list, so a command's args[0] is its own first argument.
    const QString cmd = args.takeFirst();
    if (cmd == QLatin1String("info")) return cmdInfo(args);
    if (cmd == QLatin1String("dump")) return cmdDump(args);
    if (cmd == QLatin1String("sql")) return cmdSql(args);
    if (cmd == QLatin1String("tree")) return cmdTree(args);
    if (cmd == QLatin1String("set-margin")) return cmdSetMargin(args);
    if (cmd == QLatin1String("sign-update")) return cmdSignUpdate(args);
    if (cmd == QLatin1String("find")) return cmdFind(args);
    if (cmd == QLatin1String("search")) return cmdSearch(args);
    return usage();
}
