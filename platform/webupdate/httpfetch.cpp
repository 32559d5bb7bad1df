/*
 * Runs one GET at a time and streams the body into the caller's sink. Data and headers restart the
 * idle timer, while the total timer runs from start() to the end. A transfer ends either in
 * onFinished(), which judges the server's answer, or in fail(), which drops the reply; both set
 * the outcome before emitting finished(). Manager and sink are not owned and must outlive the
 * transfer.
 */
#include "httpfetch.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace webupdate {

HttpFetch::HttpFetch(QNetworkAccessManager *manager, QObject *parent) : QObject(parent), m_manager(manager)
{
    m_idle.setSingleShot(true);
    m_total.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        // Dividing by 1000.0 keeps fractions: 1500 ms reads as 1.5 seconds.
        fail(Outcome::TimedOut, QStringLiteral("The server sent nothing for %1 seconds.")
                                    .arg(m_limits.idleMs / 1000.0));
    });
    connect(&m_total, &QTimer::timeout, this, [this] {
        fail(Outcome::TimedOut, QStringLiteral("The transfer took longer than %1 seconds.")
                                    .arg(m_limits.totalMs / 1000.0));
    });
}

HttpFetch::~HttpFetch()
{
    if (m_reply) {
        // Disconnected first because abort() itself emits finished(), which would call back into
        // this object during its destruction.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void HttpFetch::start(const QUrl &url, const QString &userAgent, const FetchLimits &limits, QIODevice *sink)
{
    m_limits = limits;
    m_sink = sink;
    m_received = 0;
    m_failed = false;
    m_outcome = Outcome::Ok;
    m_error.clear();

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    // Follow a few redirects, never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpFetch::onReadyRead);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpFetch::onMetaData);
    connect(m_reply, &QNetworkReply::finished, this, &HttpFetch::onFinished);
    m_idle.start(m_limits.idleMs);
    m_total.start(m_limits.totalMs);
}

void HttpFetch::cancel()
{
    fail(Outcome::Cancelled, QStringLiteral("Cancelled."));
}

void HttpFetch::onMetaData()
{
    m_idle.start(m_limits.idleMs);
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maxBytes)
        fail(Outcome::TooLarge, QStringLiteral("The server announced %1 bytes, more than the %2 expected.")
                                    .arg(length.toLongLong()).arg(m_limits.maxBytes));
}

void HttpFetch::onReadyRead()
{
    if (m_failed || !m_reply)
        return;
    m_idle.start(m_limits.idleMs);
    const QByteArray chunk = m_reply->readAll();
    // Tested before writing, so the sink never receives more than the limit: with 1048576 allowed
    // and 1040000 received, a chunk of 10000 is refused whole.
    if (m_received + chunk.size() > m_limits.maxBytes) {
        fail(Outcome::TooLarge, QStringLiteral("The server sent more than the %1 bytes expected.")
                                    .arg(m_limits.maxBytes));
        return;
    }
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        m_received += chunk.size(); // an error page: counted, not kept; finished() reports the status
        return;
    }
    if (m_sink->write(chunk) != chunk.size()) {
        fail(Outcome::WriteFailed, QStringLiteral("Cannot write the download: %1").arg(m_sink->errorString()));
        return;
    }
    m_received += chunk.size();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    emit progress(m_received, length.isValid() ? length.toLongLong() : -1);
}

void HttpFetch::onFinished()
{
    if (m_failed)
        return;
    // Fetches what is still buffered. This can itself fail on size or writing, and then fail() has
    // already cleared m_reply and emitted finished(), hence the second test.
    onReadyRead();
    if (m_failed)
        return;
    m_idle.stop();
    m_total.stop();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = m_reply->error();
    // The status is judged before the network error, since Qt reports an error for HTTP failures
    // as well. Status 0 means no HTTP answer came; a connection lost after a 200 also falls
    // through to NoConnection.
    if (status == 404 || status == 410 || error == QNetworkReply::ContentNotFoundError) {
        m_outcome = Outcome::NotFound;
        m_error = QStringLiteral("%1 was not found on the server.").arg(m_reply->url().toDisplayString());
    } else if (status != 0 && status != 200) {
        m_outcome = Outcome::HttpError;
        m_error = QStringLiteral("The server answered %1 %2.")
                      .arg(status)
                      .arg(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    } else if (error != QNetworkReply::NoError) {
        m_outcome = Outcome::NoConnection;
        m_error = m_reply->errorString();
    }
    m_reply->deleteLater();
    // Cleared before the signal, so a slot may call start() again at once.
    m_reply = nullptr;
    emit finished();
}

void HttpFetch::fail(Outcome outcome, const QString &text)
{
    // The first failure keeps its outcome and text; later ones are ignored until start() resets
    // the flag.
    if (m_failed)
        return;
    m_failed = true;
    m_outcome = outcome;
    m_error = text;
    m_idle.stop();
    m_total.stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    emit finished();
}

} // namespace webupdate
