// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTcpServer>

// A tiny scripted HTTP/1.1 server on loopback for client tests. It runs on the test's own thread,
// so it answers while the client under test spins its local event loop.
class FakeHttpServer : public QObject {
  public:
    struct Response {
        int status = 200;
        QByteArray body;
        int delayMs = 0;              // answer only after this long
        bool dropConnection = false;  // close without answering
    };

    FakeHttpServer();
    quint16 port() const { return server_.serverPort(); }
    QByteArray baseUrl() const;

    // Answer requests whose target (path and query, as sent) starts with `prefix`.
    void setResponse(const QByteArray& prefix, Response response) { responses_[prefix] = response; }
    const QList<QByteArray>& requestTargets() const { return targets_; }

  private:
    void onConnection();
    void answer(class QTcpSocket* socket, const QByteArray& target);

    QTcpServer server_;
    QMap<QByteArray, Response> responses_;
    QList<QByteArray> targets_;
};
