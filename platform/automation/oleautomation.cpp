/*
 * Starts automation servers by program identifier and finds the ones already running. One
 * process-wide registry holds a map from lower-cased identifier to factory and a list of weak
 * references to servers. CreateOleObject runs the factory and enters the result in the list that
 * GetActiveOleObject searches, so a server is found only while some caller still owns it. VarToStr
 * stands apart and touches none of this state.
 */
#include "oleautomation.h"

#include "excelapplication.h"
#include "kinderror.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <vector>

namespace automation {

namespace {

QString oleError() { return QStringLiteral("EOleException"); }

struct Registry {
    QHash<QString, ServerFactory> classes;
    std::vector<std::weak_ptr<AutomationServer>> running;

    Registry() { reset(); }
    void reset()
    {
        classes.clear();
        running.clear();
        // This entry bypasses key(), so it has to be written in lower case or no lookup would
        // match it.
        classes.insert(QStringLiteral("excel.application"),
                       [] { return std::shared_ptr<AutomationServer>(std::make_shared<ExcelApplication>()); });
    }
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Program identifiers are not case-sensitive on the platform.
QString key(const QString &progId)
{
    return progId.toLower();
}

} // namespace

void registerClass(const QString &progId, ServerFactory factory)
{
    registry().classes.insert(key(progId), std::move(factory));
}

void unregisterClass(const QString &progId)
{
    registry().classes.remove(key(progId));
}

void resetRegistry()
{
    registry().reset();
}

bool classRegistered(const QString &progId)
{
    return registry().classes.contains(key(progId));
}

std::shared_ptr<AutomationServer> CreateOleObject(const QString &progId)
{
    const auto it = registry().classes.constFind(key(progId));
    if (it == registry().classes.constEnd())
        throw KindError(oleError(), QStringLiteral("Invalid class string"));
    // The factory runs in place inside the map, so it must not register or remove classes itself.
    std::shared_ptr<AutomationServer> server = it.value()();
    if (!server)
        throw KindError(oleError(), QStringLiteral("Server execution failed"));
    registerRunning(server);
    return server;
}

std::shared_ptr<AutomationServer> GetActiveOleObject(const QString &progId)
{
    if (!classRegistered(progId))
        throw KindError(oleError(), QStringLiteral("Invalid class string"));
    // Entries are tried oldest first; lock() skips servers that are gone and keeps a match alive
    // until it is returned.
    for (const auto &weak : registry().running)
        if (auto server = weak.lock(); server && key(server->progId()) == key(progId))
            return server;
    throw KindError(oleError(), QStringLiteral("Operation unavailable"));
}

void registerRunning(const std::shared_ptr<AutomationServer> &server)
{
    registry().running.push_back(server);
}

void revokeRunning(const AutomationServer *server)
{
    auto &list = registry().running;
    // Expired entries go too, which covers a server revoked from its own destructor, when lock()
    // already gives null.
    std::erase_if(list, [server](const std::weak_ptr<AutomationServer> &w) {
        auto s = w.lock();
        return !s || s.get() == server;
    });
}

QString VarToStr(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3, with the
        // locale's decimal sign.
        return locale.toString(value.toDouble(), 'g', 15);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return locale.toString(value.toLongLong());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        QString s = locale.toString(dt.date(), QLocale::ShortFormat);
        // Midnight counts as a date without a time, so only the date is shown.
        if (dt.time() != QTime(0, 0))
            s += QLatin1Char(' ') + locale.toString(dt.time(), QLocale::LongFormat);
        return s;
    }
    default:
        return value.toString();
    }
}

} // namespace automation
