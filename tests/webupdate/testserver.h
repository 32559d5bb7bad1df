/*
 * Serves canned answers on a free local port and keeps a record of what was asked. A test fills
 * routes, builds its URL from base() and runs an event loop; serve() then gathers one request per
 * connection, logs its path and agent, and answers by the mode of the route. Keys in routes begin
 * with a slash, since they are matched against the path as it stands in the request line.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for the update tests: each path answers with a body, a status,
// silence, or an endless stream.

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

struct TestRoute {
    enum Mode { Normal, Stall, Endless };
    QByteArray body;
    int status = 200;
    Mode mode = Normal;
};

class TestServer : public QTcpServer {
public:
    TestServer()
    {
        listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection())
                serve(s);
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }
    void put(const QByteArray &path, const QByteArray &body) { routes[path] = TestRoute{body}; }

    QHash<QByteArray, TestRoute> routes;
    QList<QByteArray> requests;    // paths asked for, in order
    QList<QByteArray> agents;      // the user agent of each request

private:
    void serve(QTcpSocket *s)
    {
        // The head may come in several pieces, so the bytes gather here until the blank line; the
        // shared pointer keeps them alive as long as the lambda.
        auto received = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, received] {
            *received += s->readAll();
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            s->disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
            const QList<QByteArray> lines = received->left(end).split('\n');
            const QByteArray path = lines.first().split(' ').value(1);
            requests << path;
            for (const QByteArray &line : lines) {
                if (line.toLower().startsWith("user-agent:"))
                    agents << line.mid(11).trimmed();
            }
            const TestRoute route = routes.value(path, TestRoute{"not found", 404});
            // Nothing is written and the connection stays open, so the client is left to its own
            // timeout.
            if (route.mode == TestRoute::Stall)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n";
            if (route.mode == TestRoute::Endless) {
                s->write(head + "\r\n");
                auto *pump = new QTimer(s);
                connect(pump, &QTimer::timeout, s, [s] {
                    // Adds 64 KiB per tick only while under 1 MiB is waiting, which bounds memory
                    // when the client reads slowly.
                    if (s->bytesToWrite() < (1 << 20))
                        s->write(QByteArray(1 << 16, 'x'));
                });
                pump->start(1);
                return;
            }
            s->write(head + "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n\r\n" + route.body);
            s->disconnectFromHost();
        });
    }
};
