#include "core/mail/pop3wire.h"

#include "core/mail/mailerror.h"
#include "core/mail/mailsettings.h"

#include <algorithm>
#include <deque>

namespace zumbex::mail::detail {

Pop3Wire::Pop3Wire(vmime::shared_ptr<vmime::net::socket> socket, QString who, int stallMs)
    : m_socket(std::move(socket))
    , m_who(std::move(who))
    , m_stallMs(stallMs)
{ }

Pop3Status Pop3Wire::command(const QByteArray &line)
{
    send(line + "\r\n");
    return readStatus();
}

std::optional<std::vector<QByteArray>> Pop3Wire::listing(const QByteArray &line)
{
    send(line + "\r\n");
    if (!readStatus().ok)
        return std::nullopt;
    std::vector<QByteArray> lines;
    qint64 total = 0;
    for (;;) {
        QByteArray next = readLine(maxResponseLine, &total);
        if (next == ".")
            return lines;
        if (next.startsWith('.'))
            next.remove(0, 1);
        lines.push_back(std::move(next));
    }
}

void Pop3Wire::batch(const std::vector<QByteArray> &commands, const Answer &answer)
{
    if (!m_pipelining || commands.size() < 2) {
        batchOneByOne(commands, 0, answer);
        return;
    }
    std::vector<size_t> refused; // pipelined commands answered -ERR
    size_t sent = 0;
    auto sendUpTo = [&](size_t end) {
        end = std::min(end, commands.size());
        if (sent >= end)
            return;
        QByteArray data;
        for (; sent < end; ++sent)
            data += commands[sent] + "\r\n";
        send(data);
    };
    sendUpTo(pop3PipelineWindow);
    for (size_t done = 0; done < commands.size(); ++done) {
        // The first time, a server that kept silent about the commands sent
        // after the first one has dropped them: ask again one at a time.
        if (done == 1 && !m_proven && !bufferedOrReady(m_stallMs)) {
            m_pipelining = false;
            batchOneByOne(commands, 1, answer);
            return;
        }
        const Pop3Status status = readStatus();
        if (done >= 1)
            m_proven = true;
        if (status.ok) {
            answer(done, status, readData());
        } else if (done >= 1) {
            refused.push_back(done);
        } else {
            answer(done, status, {});
        }
        // Half a window answered: the next half goes out.
        if (sent < commands.size() && sent - done - 1 <= pop3PipelineWindow / 2)
            sendUpTo(sent + pop3PipelineWindow / 2);
    }
    // Asked again alone, a refused command that now succeeds shows a server
    // that mangles pipelined commands.
    for (size_t index : refused) {
        send(commands[index] + "\r\n");
        const Pop3Status status = readStatus();
        if (status.ok) {
            m_pipelining = false;
            answer(index, status, readData());
        } else {
            answer(index, status, {});
        }
    }
}

void Pop3Wire::batchOneByOne(const std::vector<QByteArray> &commands, size_t from,
                             const Answer &answer)
{
    for (size_t i = from; i < commands.size(); ++i) {
        // Bytes nobody asked for yet: the late answer of a command taken
        // for dropped. Whose answer comes next is no longer sure.
        if (bufferedOrReady(0))
            fail(QStringLiteral("answered commands out of turn"));
        send(commands[i] + "\r\n");
        const Pop3Status status = readStatus();
        answer(i, status, status.ok ? readData() : QByteArray());
    }
}

void Pop3Wire::send(const QByteArray &data)
{
    m_socket->sendRaw(reinterpret_cast<const vmime::byte_t *>(data.constData()),
                      size_t(data.size()));
}

QByteArray Pop3Wire::readLine(qsizetype cap, qint64 *total)
{
    qsizetype from = m_at;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', from);
        if (end >= 0) {
            qsizetype stop = end;
            if (stop > m_at && m_buffer.at(stop - 1) == '\r')
                --stop;
            QByteArray line = m_buffer.mid(m_at, stop - m_at);
            if (total) {
                *total += end + 1 - m_at;
                if (*total > maxMessageSize + maxResponseLine)
                    fail(QStringLiteral("sent an answer of more than %1 MB")
                             .arg(maxMessageSize / 1000000));
            }
            m_at = end + 1;
            return line;
        }
        if (m_buffer.size() - m_at > cap) {
            fail(QStringLiteral("sent a line longer than %1 KiB").arg(cap / 1024));
        }
        // fill() moves the unread bytes to the front.
        from = m_buffer.size() - m_at;
        fill();
    }
}

Pop3Status Pop3Wire::readStatus()
{
    const QByteArray line = readLine(maxResponseLine);
    Pop3Status status;
    if (line.startsWith("+OK")) {
        status.ok = true;
        status.text = line.mid(3).trimmed();
    } else if (line.startsWith("-ERR")) {
        status.text = line.mid(4).trimmed();
    } else {
        fail(QStringLiteral("answered neither +OK nor -ERR"));
    }
    return status;
}

QByteArray Pop3Wire::readData()
{
    QByteArray data;
    qint64 total = 0;
    for (;;) {
        // A message's lines are capped by the message's own cap.
        QByteArray line = readLine(maxMessageSize, &total);
        if (line == ".")
            return data;
        const qsizetype skip = line.startsWith('.') ? 1 : 0;
        data.append(line.constData() + skip, line.size() - skip);
        data.append("\r\n", 2);
    }
}

void Pop3Wire::fill()
{
    m_buffer.remove(0, m_at);
    m_at = 0;
    vmime::string chunk;
    while (chunk.empty())
        m_socket->receive(chunk);
    m_buffer.append(chunk.data(), qsizetype(chunk.size()));
}

bool Pop3Wire::bufferedOrReady(int msecs)
{
    return m_at < m_buffer.size() || m_socket->waitForRead(msecs);
}

void Pop3Wire::fail(const QString &why)
{
    // The rest of the stream can no longer be told apart.
    m_socket->disconnect();
    throw MailError(MailError::Kind::ProtocolError,
                    QStringLiteral("%1 %2; the session was ended.").arg(m_who, why));
}

} // namespace zumbex::mail::detail
