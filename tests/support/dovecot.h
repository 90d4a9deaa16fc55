#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

#include <memory>
#include <sys/types.h>

class QThread;
class QTcpSocket;

namespace zumbex::test {

// A private Dovecot on loopback, configured from scratch in a temporary
// folder: IMAP, POP3 and SMTP submission, each on a plain port (STARTTLS on
// offer) and an implicit-TLS port, all chosen free at start. A test CA made
// with openssl signs the server certificate (127.0.0.1, localhost); the
// same listeners on untrustedHost() present a certificate from a CA nobody
// trusts, and on mismatchHost() one made out to "wrong.example". When the
// process may bind them, the standard ports 143, 110 and 587 listen on
// standardHost() too. Users log in with {PLAIN} passwords; mail is kept in
// maildirs the test can write directly.
class DovecotServer
{
public:
    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    static bool isInstalled();

    // Makes the certificates and configuration the first time, wipes the
    // run folder and starts the server; returns once it accepts connections.
    // May be called again after stop(), with the same ports and mail. The
    // server dies with the thread that started it.
    bool start(QString *error = nullptr);
    // Ends the server and every open connection to it, the way a server
    // shutting down does (POP3 and IMAP clients get a farewell line).
    void stop();
    // Kills every process of the server at once: open connections drop
    // without a word, as when a server host fails.
    void crash();
    bool isRunning() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString untrustedHost() const { return QStringLiteral("127.0.0.3"); }
    QString mismatchHost() const { return QStringLiteral("127.0.0.4"); }
    // Empty when the standard ports could not be had (not root, or taken).
    QString standardHost() const { return m_standardHost; }

    int imapPort() const { return m_ports[0]; }
    int imapsPort() const { return m_ports[1]; }
    int pop3Port() const { return m_ports[2]; }
    int pop3sPort() const { return m_ports[3]; }
    int submissionPort() const { return m_ports[4]; }
    int submissionsPort() const { return m_ports[5]; }

    // The test CA, to pass as ServerSettings::caFile or SSL_CERT_FILE.
    QString caFile() const;
    QString root() const { return m_dir.path(); }
    QString logText() const;

    // Lets users log in with OAuth2 access tokens (SASL XOAUTH2 and
    // OAUTHBEARER), which Dovecot checks at the provider's introspection
    // endpoint; `mechanisms` is the whole list the server offers. Call
    // before start().
    void enableOAuth2(const QString &introspectionUrl,
                      const QString &mechanisms
                      = QStringLiteral("plain login xoauth2 oauthbearer"));
    // Serves the certificate chain (PEM, leaf first) and key on another
    // loopback address, on every listener and, when the process may bind
    // them, on the standard ports 143, 110 and 587 there too. Takes effect at
    // the next start(); call after a first start(), which makes the test CA.
    void addCertificateHost(const QString &address, const QString &chainFile,
                            const QString &keyFile);
    // Gives every user the folders Trash and Junk, announced by their
    // special-use attributes (\Trash, \Junk). Call before start().
    void enableSpecialUseFolders() { m_specialUse = true; }
    // Settings of Dovecot's own added at the end of the configuration
    // ("pop3_lock_session = yes", "imap_capability = ..."). Call before
    // start().
    void addConfiguration(const QString &lines) { m_extraConfiguration += lines + u'\n'; }
    // How often IMAP sends "* OK Still here" in IDLE (Dovecot's own default
    // when not set); before start().
    void setIdleNotifyInterval(int seconds) { m_idleNotifySeconds = seconds; }
    // The test CA's key, for tests that sign certificates of their own.
    QString caKeyFile() const;

    // Adds a user (or changes the password); works while the server runs.
    void addUser(const QString &user, const QString &password);
    // Writes a message into the user's maildir: new/ when unseen, cur/ with
    // the S flag when seen. Returns the message's base name. `folder`: a
    // folder other than INBOX (Maildir++ ".<folder>", made when missing).
    QString deliver(const QString &user, const QByteArray &raw, bool seen = false,
                    const QString &folder = {});
    // Files a message into one of the user's folders through the server
    // itself (doveadm save), as its delivery agent or a sieve rule would:
    // unlike a file written into the maildir, the server's indexes know at
    // once. False when it failed.
    bool fileThroughServer(const QString &user, const QString &folder, const QByteArray &raw);
    // The Maildir++ directory of one of the user's folders.
    QString folderDir(const QString &user, const QString &folder) const;
    QString maildir(const QString &user) const;
    // The message's current file (new/ or cur/), empty when it is gone.
    QString messagePath(const QString &user, const QString &baseName) const;
    // Every command the user's clients sent after logging in (Dovecot's
    // rawlog), session after session; clear it before the session to watch.
    QList<QByteArray> commandLog(const QString &user) const;
    void clearCommandLog(const QString &user);
    // The user's logged-in sessions since the log was last cleared (one per
    // connection that logged in).
    int sessionCount(const QString &user) const;
    // The maildir flag letters of the message ("S", "RS", ...); empty when
    // it has none.
    QString flagsOf(const QString &user, const QString &baseName) const;

private:
    static void waitUntilGone(pid_t group);
    bool prepare(QString *error);
    bool choosePorts(QString *error);
    bool launch(QString *failure);
    bool makeCertificates(QString *error);
    void writeConfiguration();
    void writePasswords();
    QString oauthPassdb() const;
    void giveToMailUser(const QString &path) const;
    QString rawlogDir(const QString &user) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_prepared = false;
    bool m_started = false;
    int m_ports[6] = {};
    QString m_standardHost;
    QList<QPair<QString, QString>> m_users;
    struct CertificateHost
    {
        QString address, chainFile, keyFile;
    };
    QList<CertificateHost> m_certificateHosts;
    int m_delivered = 0;
    QString m_oauthIntrospection;
    QString m_oauthMechanisms;
    bool m_specialUse = false;
    QString m_extraConfiguration;
    int m_idleNotifySeconds = 0;
};

// A loopback address on which every given port is free to bind, or a null
// address when there is none (binding ports below 1024 needs root).
QHostAddress freeLoopbackAddress(const QList<quint16> &ports);

// A server that accepts connections (the kernel completes them) and never
// says a word: for time-out tests.
class SilentServer
{
public:
    SilentServer();
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// How a ScriptedServer misbehaves.
struct ScriptedServerOptions
{
    int byteIntervalMs = 0; // > 0: every byte sent alone, this far apart
    int lineIntervalMs = 0; // > 0: every line sent alone, this far apart
    // After the greeting (when endlessAfter is empty) or after the
    // answer to a line that contains endlessAfter: endlessChunk forever.
    QByteArray endlessChunk;
    QByteArray endlessAfter;
    // What becomes of the lines that came in one read after its first
    // (commands a client pipelined): answered, dropped unread, or each
    // refused with "-ERR" (servers that claim PIPELINING and lack it).
    enum class Pipelined { Answered, Dropped, Refused };
    Pipelined pipelined = Pipelined::Answered;
};

// A tiny line-based server on its own thread, for faults a real server will
// not show on demand. It sends the greeting, answers each line it receives
// with what the responder returns (an empty answer closes the connection),
// and keeps every line for the test to inspect.
//
// Hostile servers too: answers may trickle out one byte at a time, and an
// answer may be followed by the same chunk sent again and again until the
// client goes away.
class ScriptedServer
{
public:
    using Responder = std::function<QByteArray(const QByteArray &line)>;
    using Options = ScriptedServerOptions;
    ScriptedServer(const QHostAddress &address, quint16 port, QByteArray greeting,
                   Responder responder, Options options = {});
    ~ScriptedServer();
    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QList<QByteArray> receivedLines() const;
    // Bytes written to clients so far.
    qint64 bytesSent() const { return m_sent; }
    // Connections accepted so far.
    int connections() const { return m_connections; }
    // What the server did, a line per event, so that a test can prove its
    // fault was reached: "answered <line>: <answer>" (the answer's start),
    // "closed after <line>", "trickling <data's start>", "endless stream
    // after <line>" (or "after the greeting").
    QList<QByteArray> log() const;

private:
    void serve(int descriptor);
    bool send(QTcpSocket &socket, const QByteArray &data);
    void sendForever(QTcpSocket &socket);

    QByteArray m_greeting;
    Responder m_responder;
    Options m_options;
    void note(const QByteArray &event);

    std::atomic<qint64> m_sent {0};
    std::atomic<int> m_connections {0};
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop {false};
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QList<QByteArray> m_lines;
    QList<QByteArray> m_log;
};

// A TCP relay on loopback that counts what passes: clients connect to
// port() and are relayed to targetPort on 127.0.0.1; TLS passes through
// untouched. For measuring what a poll costs on the wire.
class CountingProxy
{
public:
    explicit CountingProxy(quint16 targetPort);
    ~CountingProxy();
    CountingProxy(const CountingProxy &) = delete;
    CountingProxy &operator=(const CountingProxy &) = delete;

    quint16 port() const { return m_port; }
    qint64 bytesToServer() const { return m_toServer; }
    qint64 bytesToClient() const { return m_toClient; }
    // Reads of what clients sent: commands sent together (pipelined) come
    // in one, so this counts the client's turns rather than its commands.
    int clientReads() const { return m_clientReads; }
    int connections() const { return m_connections; }
    // Connections relayed now: a client's close shows here at once.
    int openConnections() const { return m_open; }
    void reset();

private:
    void run();

    quint16 m_targetPort;
    quint16 m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop {false};
    std::atomic<qint64> m_toServer {0};
    std::atomic<qint64> m_toClient {0};
    std::atomic<int> m_clientReads {0};
    std::atomic<int> m_connections {0};
    std::atomic<int> m_open {0};
    std::unique_ptr<QThread> m_thread;
};

} // namespace zumbex::test

// Starts the server or skips the test when Dovecot is not installed; a
// server that is installed but does not start fails the test.
#define ZUMBEX_START_DOVECOT(server)                                                               \
    do {                                                                                           \
        if (!zumbex::test::DovecotServer::isInstalled())                                           \
            QSKIP("Dovecot is not installed (/usr/sbin/dovecot)");                                 \
        QString dovecotError_;                                                                     \
        if (!(server).start(&dovecotError_))                                                       \
            QFAIL(qPrintable(dovecotError_));                                                      \
    } while (false)
