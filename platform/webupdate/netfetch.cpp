// The network module: the HTTP fetch over Qt Network, behind the plain interface the update uses,
// and the check of the update information's signature (libsodium).

#include "httpfetch.h"
#include "signature.h"

#include <QNetworkAccessManager>

namespace webupdate {
namespace {

class NetFetch final : public Fetch {
public:
    NetFetch() : m_fetch(&m_manager)
    {
        // Copies: a handler may set the next handler while it runs.
        QObject::connect(&m_fetch, &HttpFetch::progress, [this](qint64 received, qint64 total) {
            if (auto f = onProgress)
                f(received, total);
        });
        QObject::connect(&m_fetch, &HttpFetch::finished, [this] {
            if (auto f = onFinished)
                f();
        });
    }
    void start(const QUrl &url, const QString &userAgent, const FetchLimits &limits, QIODevice *sink) override
    {
        m_fetch.start(url, userAgent, limits, sink);
    }
    void cancel() override { m_fetch.cancel(); }
    FetchOutcome outcome() const override { return m_fetch.outcome(); }
    QString errorText() const override { return m_fetch.errorText(); }

private:
    QNetworkAccessManager m_manager;
    HttpFetch m_fetch;
};

} // namespace
} // namespace webupdate

extern "C" Q_DECL_EXPORT webupdate::Fetch *pl_newHttpFetch()
{
    return new webupdate::NetFetch;
}

extern "C" Q_DECL_EXPORT bool pl_verifySignature(const QByteArray &sig, const QByteArray &message,
                                                 const QByteArray &publicKey)
{
    return webupdate::signature::verify(sig, message, publicKey);
}
