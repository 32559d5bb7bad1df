#include "fetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace webupdate {

std::unique_ptr<Fetch> newHttpFetch(QString *error)
{
    // Loaded once and never unloaded: fetches made from it may outlive any one caller.
    static QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(PL_NETFETCH_NAME)));
    auto make = reinterpret_cast<NewFetchFunction>(module.resolve(kNewFetchSymbol));
    if (!make) {
        if (error)
            *error = QStringLiteral("The network module could not be loaded (%1).").arg(module.errorString());
        return nullptr;
    }
    return std::unique_ptr<Fetch>(make());
}

} // namespace webupdate
