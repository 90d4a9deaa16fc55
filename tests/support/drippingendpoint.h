#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace zumbex::test {

// A token endpoint that answers 200 and then sends its body `piece` by
// `piece`, one every `intervalMs`, up to `total` bytes; it never lets more
// than one piece wait in its own buffer, so `written` is what the client
// took in (give or take the socket buffers).
class DrippingEndpoint : public QObject
{
public:
    DrippingEndpoint(qint64 piece, int intervalMs, qint64 total)
        : m_piece(piece, 'x')
        , m_total(total)
    {
        m_timer.setInterval(intervalMs);
        connect(&m_timer, &QTimer::timeout, this, &DrippingEndpoint::drip);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, [this] {
                m_socket->readAll();
                ++requests;
                if (m_timer.isActive())
                    return;
                m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Content-Length: "
                                + QByteArray::number(m_total) + "\r\n\r\n");
                m_timer.start();
            });
        });
    }

    QUrl url()
    {
        if (!m_server.isListening())
            m_server.listen(QHostAddress::LocalHost);
        return QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(m_server.serverPort()));
    }
    qint64 written = 0;
    int requests = 0; // reads of a request (a request may come in pieces)

private:
    void drip()
    {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState
            || written >= m_total) {
            m_timer.stop();
            return;
        }
        if (m_socket->bytesToWrite() > 0)
            return;
        const QByteArray piece = m_piece.left(m_total - written);
        m_socket->write(piece);
        written += piece.size();
    }

    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    QTimer m_timer;
    QByteArray m_piece;
    qint64 m_total;
};

} // namespace zumbex::test
