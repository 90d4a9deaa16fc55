#pragma once

// Internal to the mail layer: POP3 commands written straight to the socket a
// VMime POP3 store logged in with, and their answers read here. VMime reads
// one answer at a time and drops whatever the server sent after it, so it
// cannot keep several commands in flight; this reader can (RFC 2449
// PIPELINING). The socket keeps its deadlines, caps and abort. Include it
// only from .cpp files of src/core/mail.

#include <vmime/net/socket.hpp>

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zumbex::mail::detail {

// A POP3 answer's first line: "+OK ..." or "-ERR ...".
struct Pop3Status
{
    bool ok = false;
    QByteArray text; // after "+OK " / "-ERR "
};

class Pop3Wire
{
public:
    // `who` words the errors ("The POP3 server example.org (port 995)").
    // `stallMs` is how long the second answer of the first pipelined batch
    // may keep us waiting before the server is taken to have dropped the
    // commands sent with the first, and is then asked one command at a
    // time.
    Pop3Wire(vmime::shared_ptr<vmime::net::socket> socket, QString who, int stallMs);

    // The server offers PIPELINING: the commands of a batch go out several
    // at a time.
    void allowPipelining(bool on) { m_pipelining = on; }

    // One command with a one-line answer.
    Pop3Status command(const QByteArray &line);
    // One command with a multi-line answer (CAPA, LIST, UIDL): its lines,
    // dot-unstuffed, without line ends; std::nullopt for -ERR.
    std::optional<std::vector<QByteArray>> listing(const QByteArray &line);

    // The answer to one command of a batch: the status, and for a
    // multi-line answer its data (lines dot-unstuffed, each ending with
    // CRLF).
    using Answer = std::function<void(size_t index, const Pop3Status &status, QByteArray &&data)>;
    // Commands with multi-line answers (TOP, RETR): several in flight when
    // the server allows, the answers handed over in the order of the
    // commands. A pipelined command the server refuses is asked again on
    // its own after the others (its answer comes last); when that succeeds
    // the server does not really pipeline and is asked one at a time from
    // then on.
    void batch(const std::vector<QByteArray> &commands, const Answer &answer);

    bool pipelining() const { return m_pipelining; }

private:
    void send(const QByteArray &data);
    QByteArray readLine(qsizetype cap, qint64 *total = nullptr);
    Pop3Status readStatus();
    QByteArray readData();
    void fill();
    bool bufferedOrReady(int msecs);
    [[noreturn]] void fail(const QString &why);
    void batchOneByOne(const std::vector<QByteArray> &commands, size_t from, const Answer &answer);

    vmime::shared_ptr<vmime::net::socket> m_socket;
    QString m_who;
    bool m_pipelining = false;
    bool m_proven = false; // the server answered pipelined commands once
    int m_stallMs;
    QByteArray m_buffer;
    qsizetype m_at = 0; // read position in m_buffer
};

// Commands kept in flight at most while pipelining.
inline constexpr size_t pop3PipelineWindow = 64;

} // namespace zumbex::mail::detail
