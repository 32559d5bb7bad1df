#pragma once
// One HTTP(S) GET with the limits a download from outside needs: a size limit (checked against the
// announced length and against every byte that arrives), a time-out while nothing arrives, and a
// time-out for the whole transfer, so neither a stalled nor an endless server can hold the program.

#include "fetch.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace webupdate {

class HttpFetch : public QObject {
    Q_OBJECT
public:
    using Outcome = FetchOutcome;

    HttpFetch(QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~HttpFetch() override;

    // Starts the GET; the body goes to sink (open for writing). Ends with finished().
    void start(const QUrl &url, const QString &userAgent, const FetchLimits &limits, QIODevice *sink);
    void cancel();

    Outcome outcome() const { return m_outcome; }
    QString errorText() const { return m_error; }
    qint64 received() const { return m_received; }

signals:
    void progress(qint64 received, qint64 total); // total: -1 when unknown
    void finished();

private:
    void onReadyRead();
    void onMetaData();
    void onFinished();
    void fail(Outcome outcome, const QString &text);

    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_reply;
    QIODevice *m_sink = nullptr;
    FetchLimits m_limits;
    QTimer m_idle;
    QTimer m_total;
    qint64 m_received = 0;
    Outcome m_outcome = Outcome::Ok;
    QString m_error;
    bool m_failed = false;
};

} // namespace webupdate
