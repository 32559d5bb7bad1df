/*
 * Looks up the network module's factory by its symbol name and puts the raw object it returns into
 * a unique_ptr.
 */
#include "fetch.h"

#include "modules.h"

namespace webupdate {

std::unique_ptr<Fetch> newHttpFetch(QString *error)
{
    QString reason;
    const auto make = reinterpret_cast<NewFetchFunction>(modules::resolve(PL_NETFETCH_NAME, kNewFetchSymbol, &reason));
    if (!make) {
        if (error)
            *error = modules::loadFailure(QStringLiteral("network"), reason);
        return nullptr;
    }
    return std::unique_ptr<Fetch>(make());
}

} // namespace webupdate
