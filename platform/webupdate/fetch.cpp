#include "fetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibrary>

namespace webupdate {

namespace {
QString &modulePathOverride()
{
    static QString path;
    return path;
}
} // namespace

void testing::setNetworkModulePath(const QString &path)
{
    modulePathOverride() = path;
}

std::unique_ptr<Fetch> newHttpFetch(QString *error)
{
    const QString path = modulePathOverride().isEmpty()
        ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(PL_NETFETCH_NAME))
        : modulePathOverride();
    // Loaded once and never unloaded: fetches made from it may outlive any one caller.
    static QHash<QString, QLibrary *> modules;
    QLibrary *&module = modules[path];
    if (!module)
        module = new QLibrary(path);
    auto make = reinterpret_cast<NewFetchFunction>(module->resolve(kNewFetchSymbol));
    if (!make) {
        if (error)
            *error = QStringLiteral("The network module could not be loaded (%1).").arg(module->errorString());
        return nullptr;
    }
    return std::unique_ptr<Fetch>(make());
}

} // namespace webupdate
