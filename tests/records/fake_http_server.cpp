// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

// Port 0 lets the system pick a free loopback port; port() and baseUrl() read back whichever one
// was bound.
FakeHttpServer::FakeHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &FakeHttpServer::onConnection);
}

QByteArray FakeHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + QByteArray::number(port());
}

// Drains every pending connection. Each socket gets its own heap buffer for the request head,
// deleted together with the socket when the client disconnects.
void FakeHttpServer::onConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* head = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, [socket, head] {
            delete head;
            socket->deleteLater();
        });
        // Bytes may arrive in pieces, so they pile up until the blank line "\r\n\r\n" ends the
        // head; no body is read. The target is the second space-separated word of the request
        // line, e.g. "GET /t?x=1 HTTP/1.1" gives "/t?x=1", and a line with one word gives an empty
        // target.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
            head->append(socket->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QList<QByteArray> requestLine = head->left(head->indexOf("\r\n")).split(' ');
            const QByteArray target = requestLine.size() >= 2 ? requestLine[1] : QByteArray();
            head->clear();
            targets_.append(target);
            answer(socket, target);
        });
    }
}

// The longest matching prefix wins, so with "/t" and "/table" set, "/table_2" gets the "/table"
// reply; a target matching none gets a 404 with an empty body.
void FakeHttpServer::answer(QTcpSocket* socket, const QByteArray& target) {
    Response response{404, {}, 0, false};
    qsizetype bestLength = -1;
    for (auto it = responses_.cbegin(); it != responses_.cend(); ++it) {
        if (target.startsWith(it.key()) && it.key().size() > bestLength) {
            response = it.value();
            bestLength = it.key().size();
        }
    }
    auto send = [socket, response] {
        if (response.dropConnection) {
            socket->abort();
            return;
        }
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n" +
                           "Content-Type: text/plain; charset=windows-1251\r\n" +
                           "Content-Length: " + QByteArray::number(response.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + response.body;
        socket->write(reply);
        socket->disconnectFromHost();
    };
    if (response.delayMs > 0) {
        // The lambda holds its own copy of the response, and the timer's context is the socket, so
        // the send is dropped if the socket is deleted first.
        QTimer::singleShot(response.delayMs, socket, send);
    } else {
        send();
    }
}
