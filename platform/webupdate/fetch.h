#pragma once
// One HTTP(S) GET as the update sees it. The fetch itself lives in a network module beside the
// program, loaded on the first update check, so that the network libraries stay out of the
// program's start.

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QIODevice;

namespace webupdate {

struct FetchLimits {
    qint64 maxBytes = 1 << 20;
    int idleMs = 30000;       // longest pause between two pieces of data
    int totalMs = 30 * 60000; // longest whole transfer
};

enum class FetchOutcome { Ok, NoConnection, NotFound, HttpError, TooLarge, TimedOut, WriteFailed, Cancelled };

class Fetch {
public:
    virtual ~Fetch() = default;
    // Starts the GET; the body goes to sink (open for writing). Ends with onFinished.
    virtual void start(const QUrl &url, const QString &userAgent, const FetchLimits &limits, QIODevice *sink) = 0;
    virtual void cancel() = 0;
    virtual FetchOutcome outcome() const = 0;
    virtual QString errorText() const = 0;

    std::function<void(qint64 received, qint64 total)> onProgress; // total: -1 when unknown
    std::function<void()> onFinished;
};

// A fetch from the network module beside the program; null, with the reason in error, when the
// module cannot be loaded.
std::unique_ptr<Fetch> newHttpFetch(QString *error);

// The entry the network module exports; the caller owns the result.
using NewFetchFunction = Fetch *(*)();
inline constexpr char kNewFetchSymbol[] = "pl_newHttpFetch";

} // namespace webupdate
