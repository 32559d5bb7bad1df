#pragma once
// Automation servers by class name: a registry of the classes this process can start, and a
// table of the servers now running. Failures are KindError("EOleException", ...).

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace automation {

class AutomationServer {
public:
    virtual ~AutomationServer() = default;
    virtual QString progId() const = 0;
};

using ServerFactory = std::function<std::shared_ptr<AutomationServer>()>;

// The class registry. "Excel.Application" is registered from the start.
void registerClass(const QString &progId, ServerFactory factory);
void unregisterClass(const QString &progId);
void resetRegistry(); // back to the classes registered from the start, no server running
bool classRegistered(const QString &progId); // the program identifier resolves to a class

// Starts a new server of the class. Throws when the class is not registered.
std::shared_ptr<AutomationServer> CreateOleObject(const QString &progId);
// The running server of the class. Throws when the class is unknown or none runs.
std::shared_ptr<AutomationServer> GetActiveOleObject(const QString &progId);

// The running-server table; servers enter it when started and leave it when they quit.
void registerRunning(const std::shared_ptr<AutomationServer> &server);
void revokeRunning(const AutomationServer *server);

// A variant converted to text the way the program shows values: empty gives "", numbers the
// shortest form with the user's decimal separator, booleans "True"/"False".
QString VarToStr(const QVariant &value);

} // namespace automation
