/*
 * Runs test servers on loopback. DovecotServer builds a private Dovecot setup in a temporary
 * folder: certificates from two test authorities, free ports, a password file, maildirs and
 * per-user raw logs, all tied together by one generated dovecot.conf. start prepares this once,
 * launches the server and retries on port clashes. Changes made after prepare, such as OAuth,
 * extra certificate hosts and users, rewrite the configuration or password file, and stop ends the
 * whole process group. ScriptedServer answers lines through a responder on threads of its own,
 * SilentServer accepts but never speaks, and CountingProxy relays loopback connections to a target
 * port while counting bytes.
 */
#include "support/dovecot.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <future>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace zumbex::test {

namespace {

const char *const dovecotBinary = "/usr/sbin/dovecot";
// Used as both uid and gid for mail files and mail processes when the tests run as root.
constexpr uid_t nobodyId = 65534;

bool isRoot()
{
    return ::geteuid() == 0;
}

QString currentUserName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    // Empty when the user id has no passwd entry.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // QSaveFile writes a temporary file and renames it on commit, so a reader never sees a
    // half-written file. False comes from a failed open or commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(data);
    return file.commit();
}

// Fails on a 30 second timeout, a crash or a non-zero exit code. The merged output then goes into
// error, which may be null.
bool runOpenssl(const QStringList &arguments, const QString &workDir, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        if (error) {
            *error = QStringLiteral("openssl %1 failed: %2")
                         .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
        }
        return false;
    }
    return true;
}

// A key pair and a certificate request for name; signed by the CA in
// caBase(.pem/.key) with the given subjectAltName.
bool makeSignedCertificate(const QString &dir, const QString &base, const QString &name,
                           const QString &altNames, const QString &caBase, QString *error)
{
    // The extension file is written into dir but passed to openssl by its bare name, which works
    // because openssl runs with dir as its working folder.
    const QString extensions = base + QStringLiteral(".ext");
    if (!writeFile(dir + u'/' + extensions,
                   QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                  "keyUsage=digitalSignature,keyEncipherment\n"
                                  "extendedKeyUsage=serverAuth\n")
                       .arg(altNames)
                       .toUtf8())) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(extensions);
        return false;
    }
    // First a P-256 key without a passphrase and a request for CN=name, then the request is signed
    // by the CA for two days. The serial comes from the current milliseconds, so certificates made
    // in turn differ. && stops at the first failing step and leaves its message in error.
    return runOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       base + QStringLiteral(".key"), QStringLiteral("-out"),
                       base + QStringLiteral(".csr"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=") + name},
                      dir, error)
        && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       base + QStringLiteral(".csr"), QStringLiteral("-CA"),
                       caBase + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                       caBase + QStringLiteral(".key"), QStringLiteral("-set_serial"),
                       QString::number(QDateTime::currentMSecsSinceEpoch()),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-out"),
                       base + QStringLiteral(".pem"), QStringLiteral("-extfile"), extensions},
                      dir, error);
}

// A self-signed CA certificate with critical CA:TRUE and certificate-signing usage, valid two
// days.
bool makeAuthority(const QString &dir, const QString &base, const QString &name, QString *error)
{
    return runOpenssl(
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), base + QStringLiteral(".key"), QStringLiteral("-out"),
         base + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
         QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
         QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        dir, error);
}

// Below the kernel's range for outgoing connections: a port picked from that
// range can be taken as the source port of any connection on the machine
// while the server is down for a restart, and the restart then cannot bind it.
QList<int> freePorts(int count)
{
    constexpr int lowest = 20000;
    constexpr int highest = 32767;
    QList<QTcpServer *> servers;
    QList<int> ports;
    // Gives up after 200 draws and may then return fewer than count ports, which choosePorts
    // treats as failure. Each bound server stays open until the loop ends, so a port already held
    // cannot be reported as free again.
    for (int attempt = 0; ports.size() < count && attempt < 200; ++attempt) {
        const int port = QRandomGenerator::global()->bounded(lowest, highest + 1);
        if (ports.contains(port))
            continue;
        auto *server = new QTcpServer;
        servers.append(server);
        // A server that fails to listen is still kept in servers, so qDeleteAll frees it too.
        if (server->listen(QHostAddress(QStringLiteral("127.0.0.1")), static_cast<quint16>(port)))
            ports.append(port);
    }
    // The ports are released here, so they are only known to have been free at this moment.
    qDeleteAll(servers);
    return ports;
}

bool accepts(const QString &host, int port)
{
    QTcpSocket socket;
    socket.connectToHost(host, static_cast<quint16>(port));
    // A 200 ms limit keeps launch's polling loop quick when a port is not yet listening.
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

} // namespace

// 127.0.0.1 and 127.0.0.11 to .59, starting at a place of this process's
// own, so that test programs running side by side seldom try the same one.
QList<QHostAddress> loopbackCandidates()
{
    QList<QHostAddress> candidates {QHostAddress(QStringLiteral("127.0.0.1"))};
    for (int last = 11; last < 60; ++last)
        candidates.append(QHostAddress(QStringLiteral("127.0.0.%1").arg(last)));
    std::rotate(candidates.begin(), candidates.begin() + ::getpid() % candidates.size(),
                candidates.end());
    return candidates;
}

// Returns the first candidate on which every port can be bound, or a null address when none
// qualifies.
QHostAddress freeLoopbackAddress(const QList<quint16> &ports)
{
    for (const QHostAddress &address : loopbackCandidates()) {
        bool allFree = true;
        for (quint16 port : ports) {
            // Each probe closes at the end of its pass, so the ports are tried one at a time and
            // none stays reserved.
            QTcpServer probe;
            if (!probe.listen(address, port)) {
                allFree = false;
                break;
            }
        }
        if (allFree)
            return address;
    }
    return {};
}

DovecotServer::DovecotServer()
{
    // Dovecot's stdout and stderr are merged, so launch reads both through readAll.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group, so that stop() reaches every process it forks;
    // and no server left behind when a test program dies.
    m_process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

DovecotServer::~DovecotServer()
{
    // Stopping in the destructor kills the whole process group, not only the master.
    stop();
}

bool DovecotServer::isInstalled()
{
    return QFileInfo(QString::fromLatin1(dovecotBinary)).isExecutable();
}

QString DovecotServer::caFile() const
{
    return m_dir.path() + QStringLiteral("/certs/ca.pem");
}

QString DovecotServer::logText() const
{
    QFile file(m_dir.path() + QStringLiteral("/dovecot.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString DovecotServer::maildir(const QString &user) const
{
    return m_dir.path() + QStringLiteral("/mail/") + user;
}

bool DovecotServer::isRunning() const
{
    // A process that is still starting counts as running as well.
    return m_process.state() != QProcess::NotRunning;
}

// Runs only once per server. On success m_prepared makes the config-changing setters rewrite the
// file at once.
bool DovecotServer::prepare(QString *error)
{
    if (m_prepared)
        return true;
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    // The mail and log-in processes run as other users: let them in.
    QFile::setPermissions(m_dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("certs"));
    root.mkpath(QStringLiteral("mail"));
    giveToMailUser(m_dir.path() + QStringLiteral("/mail"));

    // Certificates must exist before the configuration names them, and choosePorts writes that
    // configuration.
    if (!makeCertificates(error) || !choosePorts(error))
        return false;
    writePasswords();
    m_prepared = true;
    return true;
}

bool DovecotServer::choosePorts(QString *error)
{
    // Six ports, stored in order into m_ports for the accessors to hand out.
    const QList<int> ports = freePorts(6);
    if (ports.size() != 6) {
        if (error)
            *error = QStringLiteral("no free ports on 127.0.0.1");
        return false;
    }
    for (int i = 0; i < 6; ++i)
        m_ports[i] = ports[i];
    m_standardHost.clear();
    // Standard ports are listened on only when running as root. An empty m_standardHost means no
    // standard listeners at all.
    if (isRoot()) {
        const QHostAddress standard = freeLoopbackAddress({143, 110, 587});
        if (!standard.isNull())
            m_standardHost = standard.toString();
    }
    writeConfiguration();
    return true;
}

bool DovecotServer::makeCertificates(QString *error)
{
    const QString dir = m_dir.path() + QStringLiteral("/certs");
    // Every address the standard ports may end up on, so that the choice can
    // change at start without a new certificate.
    QString altNames = QStringLiteral("DNS:localhost");
    for (const QHostAddress &address : loopbackCandidates())
        altNames += QStringLiteral(",IP:") + address.toString();
    // Both authorities must exist before anything is signed. The server and mismatch certificates
    // are signed by ca, whose certificate caFile returns, while the untrusted one is signed by
    // rogue-ca. The mismatch certificate is issued for wrong.example only.
    return makeAuthority(dir, QStringLiteral("ca"), QStringLiteral("Zumbex Test CA"), error)
        && makeAuthority(dir, QStringLiteral("rogue-ca"), QStringLiteral("Unknown Test CA"), error)
        && makeSignedCertificate(dir, QStringLiteral("server"), QStringLiteral("127.0.0.1"),
                                 altNames, QStringLiteral("ca"), error)
        && makeSignedCertificate(
               dir, QStringLiteral("untrusted"), untrustedHost(),
               QStringLiteral("IP:%1,IP:127.0.0.1,DNS:localhost").arg(untrustedHost()),
               QStringLiteral("rogue-ca"), error)
        && makeSignedCertificate(dir, QStringLiteral("mismatch"), QStringLiteral("wrong.example"),
                                 QStringLiteral("DNS:wrong.example"), QStringLiteral("ca"), error);
}

void DovecotServer::writeConfiguration()
{
    const QString root = m_dir.path();
    QString addresses = QStringLiteral("%1, %2, %3").arg(host(), untrustedHost(), mismatchHost());
    QString standardAddresses = m_standardHost;
    QString localBlocks;
    // Each extra host adds its address to every test listener and gets its own certificate block.
    // It joins the standard listeners only when those exist.
    for (const CertificateHost &extra : m_certificateHosts) {
        addresses += QStringLiteral(", ") + extra.address;
        if (!standardAddresses.isEmpty())
            standardAddresses += QStringLiteral(", ") + extra.address;
        localBlocks += QStringLiteral("local %1 {\n  ssl_cert = <%2\n  ssl_key = <%3\n}\n")
                           .arg(extra.address, extra.chainFile, extra.keyFile);
    }
    QString mailUser;
    QString internalUsers;
    // As root, mail processes run as nobody. Otherwise Dovecot cannot switch users, so everything
    // runs as the current user, including its internal and log-in processes.
    if (isRoot()) {
        mailUser = QStringLiteral("uid=%1 gid=%1").arg(nobodyId);
    } else {
        mailUser = QStringLiteral("uid=%1 gid=%2").arg(::geteuid()).arg(::getegid());
        internalUsers = QStringLiteral("default_internal_user = %1\n"
                                       "default_login_user = %1\n")
                            .arg(currentUserName());
    }

    auto listener = [](const QString &name, const QString &address, int port, bool tls) {
        return QStringLiteral("  inet_listener %1 {\n    address = %2\n    port = %3\n%4  }\n")
            .arg(name, address)
            .arg(port)
            .arg(tls ? QStringLiteral("    ssl = yes\n") : QString());
    };
    // Yields nothing when no standard host was chosen, so only the test ports are listened on.
    auto standard = [&](const QString &name, int port) {
        return m_standardHost.isEmpty() ? QString()
                                        : listener(name, standardAddresses, port, false);
    };

    QString config;
    // The multi-argument arg fills %1 to %8 in number order, so the numbering inside the template
    // need not follow the text. Calling oauthPassdb here also writes the OAuth2 settings file as a
    // side effect. Raw logs go per user into rawlog_dir, which commandLog reads.
    config += QStringLiteral("protocols = imap pop3 submission\n"
                             "base_dir = %1/run\n"
                             "state_dir = %1/state\n"
                             "log_path = %1/dovecot.log\n"
                             "info_log_path = %1/dovecot.log\n"
                             "%2"
                             "listen = %3\n"
                             "ssl = yes\n"
                             "ssl_cert = <%1/certs/server.pem\n"
                             "ssl_key = <%1/certs/server.key\n"
                             "local %4 {\n"
                             "  ssl_cert = <%1/certs/untrusted.pem\n"
                             "  ssl_key = <%1/certs/untrusted.key\n"
                             "}\n"
                             "local %5 {\n"
                             "  ssl_cert = <%1/certs/mismatch.pem\n"
                             "  ssl_key = <%1/certs/mismatch.key\n"
                             "}\n"
                             "disable_plaintext_auth = no\n"
                             "auth_mechanisms = %7\n"
                             "auth_failure_delay = 0\n"
                             "mail_location = maildir:%1/mail/%u\n"
                             "rawlog_dir = %1/rawlog/%u\n"
                             "passdb {\n"
                             "  driver = passwd-file\n"
                             "  args = scheme=PLAIN %1/passwd\n"
                             "  mechanisms = plain login\n"
                             "}\n"
                             "%8"
                             "userdb {\n"
                             "  driver = static\n"
                             "  args = %6 home=%1/mail/%u allow_all_users=yes\n"
                             "}\n"
                             "service anvil {\n"
                             "  unix_listener anvil-auth-penalty {\n"
                             "    mode = 0\n"
                             "  }\n"
                             "}\n")
                  .arg(root, internalUsers, host(), untrustedHost(), mismatchHost(), mailUser,
                       m_oauthIntrospection.isEmpty() ? QStringLiteral("plain login")
                                                      : m_oauthMechanisms,
                       oauthPassdb());
    config += localBlocks;
    // The setting is written only for positive values; zero or less leaves Dovecot's own default
    // in place.
    if (m_idleNotifySeconds > 0)
        config += QStringLiteral("imap_idle_notify_interval = %1 secs\n").arg(m_idleNotifySeconds);
    if (m_specialUse) {
        config += QStringLiteral("namespace inbox {\n"
                                 "  inbox = yes\n"
                                 "  mailbox Trash {\n"
                                 "    special_use = \\Trash\n"
                                 "    auto = create\n"
                                 "  }\n"
                                 "  mailbox Junk {\n"
                                 "    special_use = \\Junk\n"
                                 "    auto = create\n"
                                 "  }\n"
                                 "}\n");
    }
    // Submission needs a relay to log anybody in; it relays to itself, and
    // nothing is ever sent.
    config += QStringLiteral("submission_relay_host = 127.0.0.1\n"
                             "submission_relay_port = %1\n")
                  .arg(submissionPort());
    // Each log-in service gets a plain and a TLS listener on its test ports, plus a plain listener
    // on the standard port when one was chosen.
    config += QStringLiteral("service imap-login {\n")
        + listener(QStringLiteral("imap"), addresses, imapPort(), false)
        + listener(QStringLiteral("imaps"), addresses, imapsPort(), true)
        + standard(QStringLiteral("imap_std"), 143) + QStringLiteral("}\n");
    config += QStringLiteral("service pop3-login {\n")
        + listener(QStringLiteral("pop3"), addresses, pop3Port(), false)
        + listener(QStringLiteral("pop3s"), addresses, pop3sPort(), true)
        + standard(QStringLiteral("pop3_std"), 110) + QStringLiteral("}\n");
    config += QStringLiteral("service submission-login {\n")
        + listener(QStringLiteral("submission"), addresses, submissionPort(), false)
        + listener(QStringLiteral("submissions"), addresses, submissionsPort(), true)
        + standard(QStringLiteral("submission_std"), 587) + QStringLiteral("}\n");
    // Appended last, after everything generated.
    config += m_extraConfiguration;
    writeFile(root + QStringLiteral("/dovecot.conf"), config.toUtf8());
}

// Before prepare only the values are stored; prepare's own configuration write picks them up.
void DovecotServer::enableOAuth2(const QString &introspectionUrl, const QString &mechanisms)
{
    m_oauthIntrospection = introspectionUrl;
    m_oauthMechanisms = mechanisms;
    if (m_prepared)
        writeConfiguration();
}

// Tokens are checked by the provider's introspection endpoint, for every
// log-in (no cache), and never tried as passwords.
QString DovecotServer::oauthPassdb() const
{
    // Without an introspection URL there is no OAuth2 passdb, and auth_mechanisms stays plain and
    // login.
    if (m_oauthIntrospection.isEmpty())
        return {};
    const QString file = m_dir.path() + QStringLiteral("/oauth2.conf.ext");
    writeFile(file,
              QStringLiteral("introspection_url = %1\n"
                             "introspection_mode = post\n"
                             "client_id = dovecot\n"
                             "client_secret = dovecot-secret\n"
                             "username_attribute = username\n"
                             "active_attribute = active\n"
                             "active_value = true\n"
                             "timeout_msecs = 5000\n")
                  .arg(m_oauthIntrospection)
                  .toUtf8());
    return QStringLiteral("auth_cache_size = 0\n"
                          "passdb {\n"
                          "  driver = oauth2\n"
                          "  mechanisms = xoauth2 oauthbearer\n"
                          "  args = %1\n"
                          "}\n")
        .arg(file);
}

// Each line reads "user:{PLAIN}password::::::", e.g. "alice:{PLAIN}secret::::::".
void DovecotServer::writePasswords()
{
    QByteArray lines;
    for (const auto &[user, password] : m_users)
        lines
            += (user + QStringLiteral(":{PLAIN}") + password + QStringLiteral("::::::\n")).toUtf8();
    const QString path = m_dir.path() + QStringLiteral("/passwd");
    writeFile(path, lines);
    // Mode 0644, so the authentication process can read the file when it runs as another user.
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther);
}

// Only root can change owners. Otherwise everything already belongs to the user that the mail
// processes run as.
void DovecotServer::giveToMailUser(const QString &path) const
{
    if (isRoot()) {
        const QByteArray native = QFile::encodeName(path);
        if (::chown(native.constData(), nobodyId, nobodyId) != 0)
            qWarning("cannot give %s to the mail user", native.constData());
    }
}

bool DovecotServer::start(QString *error)
{
    if (isRunning())
        return true;
    if (!isInstalled()) {
        if (error)
            *error = QStringLiteral("Dovecot is not installed");
        return false;
    }
    if (!prepare(error))
        return false;
    // The ports were free when picked, but another program may bind one
    // first: pick again then. A restart keeps the ports the test knows, and
    // waits out a moment's holder (another test probing for free ports); the
    // shared standard ports it gives up, since another server may have taken
    // their address while this one was down.
    for (int attempt = 1;; ++attempt) {
        QString failure;
        if (launch(&failure)) {
            m_started = true;
            return true;
        }
        const bool taken = failure.contains(u"Address already in use");
        if (attempt == 5 || (!m_started && !taken)) {
            if (error)
                *error = failure;
            return false;
        }
        if (!m_started) {
            if (!choosePorts(error))
                return false;
        } else {
            // A clash that names the standard address drops the standard listeners and rewrites
            // the configuration, so the retry uses the test ports only.
            if (taken && !m_standardHost.isEmpty() && failure.contains(m_standardHost)) {
                m_standardHost.clear();
                writeConfiguration();
            }
            QThread::msleep(200 * attempt);
        }
    }
}

bool DovecotServer::launch(QString *failure)
{
    // A run folder left by an earlier start (a stale auth-penalty socket
    // above all) stalls log-ins for seconds.
    QDir(m_dir.path() + QStringLiteral("/run")).removeRecursively();
    // Only log text written after this offset goes into a failure message.
    const qsizetype logStart = logText().size();

    // -F keeps Dovecot in the foreground, so m_process stays the master.
    m_process.start(QString::fromLatin1(dovecotBinary),
                    {QStringLiteral("-F"), QStringLiteral("-c"),
                     m_dir.path() + QStringLiteral("/dovecot.conf")});
    if (!m_process.waitForStarted(5000)) {
        *failure = QStringLiteral("dovecot did not start: %1").arg(m_process.errorString());
        return false;
    }
    // Polls every 20 ms for up to 10 s until the plain IMAP, POP3 and submission ports accept. An
    // exited process ends the wait early.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        if (accepts(host(), imapPort()) && accepts(host(), pop3Port())
            && accepts(host(), submissionPort()))
            return true;
        QThread::msleep(20);
    }
    const QString output = QString::fromLocal8Bit(m_process.readAll());
    // Stopping first keeps a half-started server from holding ports during the retry.
    stop();
    *failure
        = QStringLiteral("dovecot did not come up: %1\n%2").arg(output, logText().mid(logStart));
    return false;
}

void DovecotServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The whole process group: log-in and mail processes would otherwise
    // serve their open connections a while after the master has gone.
    const pid_t group = static_cast<pid_t>(m_process.processId());
    ::kill(-group, SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        ::kill(-group, SIGKILL);
        m_process.waitForFinished(2000);
    }
    ::kill(-group, SIGKILL);
    waitUntilGone(group);
}

// Until no process of the group is left: a log-in process that has not yet
// ended still holds the listening sockets, so that a restart could neither
// bind them nor tell that it had failed (the old socket still answers).
void DovecotServer::waitUntilGone(pid_t group)
{
    QDeadlineTimer deadline(10000);
    // kill with signal 0 succeeds while any process of the group remains. The wait gives up after
    // 10 s.
    while (::kill(-group, 0) == 0 && !deadline.hasExpired())
        QThread::msleep(10);
}

// SIGKILL at once, without the SIGTERM step of stop.
void DovecotServer::crash()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    const pid_t group = static_cast<pid_t>(m_process.processId());
    ::kill(-group, SIGKILL);
    m_process.waitForFinished(5000);
    waitUntilGone(group);
}

void DovecotServer::addCertificateHost(const QString &address, const QString &chainFile,
                                       const QString &keyFile)
{
    m_certificateHosts.append({address, chainFile, keyFile});
    if (m_prepared)
        writeConfiguration();
}

QString DovecotServer::caKeyFile() const
{
    return m_dir.path() + QStringLiteral("/certs/ca.key");
}

void DovecotServer::addUser(const QString &user, const QString &password)
{
    // Every entry with this name gets the new password, and a new user is appended. The password
    // file is rewritten each time.
    bool replaced = false;
    for (auto &entry : m_users) {
        if (entry.first == user) {
            entry.second = password;
            replaced = true;
        }
    }
    if (!replaced)
        m_users.append({user, password});
    QDir root(m_dir.path());
    // The user's maildir with its new, cur and tmp folders, each handed to the mail user.
    for (const char *sub : {"", "/new", "/cur", "/tmp"}) {
        const QString path = maildir(user) + QLatin1String(sub);
        root.mkpath(path);
        giveToMailUser(path);
    }
    // The raw-log folder must exist for commandLog and sessionCount to read.
    root.mkpath(QStringLiteral("rawlog"));
    root.mkpath(rawlogDir(user));
    giveToMailUser(rawlogDir(user));
    writePasswords();
}

bool DovecotServer::fileThroughServer(const QString &user, const QString &folder,
                                      const QByteArray &raw)
{
    QProcess save;
    // doveadm uses this server's configuration and reads the message on stdin. Its stdout and
    // stderr stay separate, so the warning can print stderr.
    save.start(QStringLiteral("doveadm"),
               {QStringLiteral("-c"), m_dir.path() + QStringLiteral("/dovecot.conf"),
                QStringLiteral("save"), QStringLiteral("-u"), user, QStringLiteral("-m"), folder});
    if (!save.waitForStarted(5000))
        return false;
    save.write(raw);
    save.closeWriteChannel();
    if (!save.waitForFinished(10000)) {
        save.kill();
        save.waitForFinished(1000);
        return false;
    }
    if (save.exitStatus() != QProcess::NormalExit || save.exitCode() != 0) {
        qWarning("doveadm save: %s", save.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString DovecotServer::folderDir(const QString &user, const QString &folder) const
{
    // e.g. user alice and folder Junk give …/mail/alice/.Junk.
    return maildir(user) + QStringLiteral("/.") + folder;
}

QString DovecotServer::deliver(const QString &user, const QByteArray &raw, bool seen,
                               const QString &folder)
{
    // The base is seconds, M plus milliseconds mod 1000000, P plus the pid and Q plus a running
    // count, so two deliveries in the same millisecond still differ.
    const QString base = QStringLiteral("%1.M%2P%3Q%4.zumbex")
                             .arg(QDateTime::currentSecsSinceEpoch())
                             .arg(QDateTime::currentMSecsSinceEpoch() % 1000000)
                             .arg(::getpid())
                             .arg(++m_delivered);
    // An empty folder means the inbox, the maildir itself.
    const QString dir = folder.isEmpty() ? maildir(user) : folderDir(user, folder);
    for (const char *sub : {"/tmp", "/new", "/cur"}) {
        if (QDir().mkpath(dir + QLatin1String(sub)))
            giveToMailUser(dir + QLatin1String(sub));
    }
    giveToMailUser(dir);
    const QString temporary = dir + QStringLiteral("/tmp/") + base;
    writeFile(temporary, raw);
    giveToMailUser(temporary);
    // The message is written into tmp and then renamed into place. new means unseen, and cur with
    // ":2,S" carries the seen flag.
    const QString target = seen ? dir + QStringLiteral("/cur/") + base + QStringLiteral(":2,S")
                                : dir + QStringLiteral("/new/") + base;
    QFile::rename(temporary, target);
    return base;
}

QString DovecotServer::rawlogDir(const QString &user) const
{
    return m_dir.path() + QStringLiteral("/rawlog/") + user;
}

QList<QByteArray> DovecotServer::commandLog(const QString &user) const
{
    QList<QByteArray> lines;
    const QDir dir(rawlogDir(user));
    // Files are read in name order, and their lines are joined into one list.
    for (const QString &name : dir.entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (QByteArray line : file.readAll().split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            // Each line starts with its time stamp, "seconds.microseconds ".
            const qsizetype space = line.indexOf(' ');
            // The first word is taken for a time stamp and removed only when it contains a dot;
            // empty lines are dropped.
            if (space > 0 && line.left(space).contains('.'))
                line.remove(0, space + 1);
            if (!line.isEmpty())
                lines.append(line);
        }
    }
    return lines;
}

int DovecotServer::sessionCount(const QString &user) const
{
    // Each .in file counts as one session.
    return int(QDir(rawlogDir(user)).entryList({QStringLiteral("*.in")}, QDir::Files).size());
}

void DovecotServer::clearCommandLog(const QString &user)
{
    const QDir dir(rawlogDir(user));
    for (const QString &name : dir.entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
}

QString DovecotServer::messagePath(const QString &user, const QString &baseName) const
{
    // Looks only in the inbox. A name matches exactly, or as the base followed by ':' and its
    // flags.
    for (const char *sub : {"/new", "/cur"}) {
        const QDir dir(maildir(user) + QLatin1String(sub));
        for (const QString &name : dir.entryList(QDir::Files)) {
            if (name == baseName || name.startsWith(baseName + u':'))
                return dir.filePath(name);
        }
    }
    return {};
}

QString DovecotServer::flagsOf(const QString &user, const QString &baseName) const
{
    const QString name = QFileInfo(messagePath(user, baseName)).fileName();
    const qsizetype marker = name.indexOf(QStringLiteral(":2,"));
    // e.g. "base:2,FS" gives "FS". A missing message or a name without ":2," gives an empty
    // string.
    return marker < 0 ? QString() : name.mid(marker + 3);
}

SilentServer::SilentServer()
{
    // Connections complete in the kernel's backlog; nobody ever answers.
    m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
}

ScriptedServer::ScriptedServer(const QHostAddress &address, quint16 port, QByteArray greeting,
                               Responder responder, Options options)
    : m_greeting(std::move(greeting))
    , m_responder(std::move(responder))
    , m_options(std::move(options))
{
    // The promise carries the bound port, or 0 when listen fails, back from the thread. The
    // constructor blocks on the future until the server listens.
    auto listening = std::make_shared<std::promise<quint16>>();
    auto bound = listening->get_future();
    m_thread.reset(QThread::create([this, address, port, listening] {
        QTcpServer server;
        if (!server.listen(address, port)) {
            listening->set_value(0);
            return;
        }
        listening->set_value(server.serverPort());
        // Each client on a thread of its own: a client may hold two
        // connections at once (VMime opens a second one for a mailbox).
        std::vector<std::unique_ptr<QThread>> clients;
        // The 50 ms wait lets the loop notice m_stop, which the destructor sets.
        while (!m_stop) {
            if (!server.waitForNewConnection(50))
                continue;
            while (QTcpSocket *accepted = server.nextPendingConnection()) {
                const qintptr descriptor = accepted->socketDescriptor();
                accepted->setParent(nullptr);
                // Hand the descriptor over: the socket object stays here.
                const int copy = ::dup(int(descriptor));
                accepted->abort();
                delete accepted;
                clients.emplace_back(QThread::create([this, copy] { serve(copy); }));
                clients.back()->start();
            }
        }
        // Client threads are joined before the server thread ends, so the destructor's wait covers
        // them too.
        for (auto &client : clients)
            client->wait();
    }));
    m_thread->start();
    m_port = bound.get();
}

void ScriptedServer::serve(int descriptor)
{
    auto socket = std::make_unique<QTcpSocket>();
    // On failure the duplicated descriptor is closed here, since no socket owns it.
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        return;
    }
    ++m_connections;
    send(*socket, m_greeting);
    // With a chunk set but no trigger line, the endless stream starts right after the greeting,
    // and no line is ever answered.
    if (!m_options.endlessChunk.isEmpty() && m_options.endlessAfter.isEmpty()) {
        note("endless stream after the greeting");
        sendForever(*socket);
    }
    QByteArray pending;
    bool open = true;
    while (open && !m_stop && socket->state() == QAbstractSocket::ConnectedState) {
        if (!socket->waitForReadyRead(50))
            continue;
        pending += socket->readAll();
        qsizetype end;
        bool firstOfRead = true;
        while (open && (end = pending.indexOf('\n')) >= 0) {
            QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            // Only the first line of each read counts as answered in turn. Later lines in the same
            // read were pipelined and get the option's treatment. With Refused, "A\r\nB\r\n" read
            // at once answers A and sends -ERR for B.
            const auto pipelined = firstOfRead ? Options::Pipelined::Answered : m_options.pipelined;
            firstOfRead = false;
            // Dropped lines are never recorded in the received lines, only in the event log.
            if (pipelined == Options::Pipelined::Dropped) {
                note("dropped " + line);
                continue;
            }
            {
                QMutexLocker lock(&m_mutex);
                m_lines.append(line);
            }
            if (pipelined == Options::Pipelined::Refused) {
                note("refused " + line);
                send(*socket, "-ERR one command at a time\r\n");
                continue;
            }
            const QByteArray answer = m_responder(line);
            // An empty answer from the responder closes the connection.
            if (answer.isEmpty()) {
                note("closed after " + line);
                open = false;
                break;
            }
            note("answered " + line + ": " + answer.left(200));
            send(*socket, answer);
            if (!m_options.endlessChunk.isEmpty() && !m_options.endlessAfter.isEmpty()
                && line.contains(m_options.endlessAfter)) {
                note("endless stream after " + line);
                sendForever(*socket);
            }
        }
    }
    socket->disconnectFromHost();
}

bool ScriptedServer::send(QTcpSocket &socket, const QByteArray &data)
{
    // Three pacings: with lineIntervalMs each line is written separately, with the pause only
    // between lines. With no byteIntervalMs everything goes at once; otherwise one byte per
    // interval. m_sent counts every byte written in each case.
    if (m_options.lineIntervalMs > 0) {
        for (qsizetype at = 0; at < data.size();) {
            const qsizetype end = data.indexOf('\n', at);
            const qsizetype stop = end < 0 ? data.size() : end + 1;
            if (m_stop || socket.state() != QAbstractSocket::ConnectedState)
                return false;
            socket.write(data.mid(at, stop - at));
            socket.waitForBytesWritten(1000);
            m_sent += stop - at;
            at = stop;
            if (at < data.size())
                QThread::msleep(ulong(m_options.lineIntervalMs));
        }
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    if (m_options.byteIntervalMs <= 0) {
        socket.write(data);
        socket.waitForBytesWritten(1000);
        m_sent += data.size();
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    note("trickling " + data.left(200));
    for (char byte : data) {
        if (m_stop || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.write(&byte, 1);
        socket.waitForBytesWritten(1000);
        ++m_sent;
        QThread::msleep(ulong(m_options.byteIntervalMs));
    }
    return true;
}

void ScriptedServer::sendForever(QTcpSocket &socket)
{
    // Until the client hangs up; never more than a few chunks queued.
    while (!m_stop && socket.state() == QAbstractSocket::ConnectedState) {
        // At most about four chunks stay queued. Anything the client sends is read and thrown
        // away.
        if (socket.bytesToWrite() < 4 * m_options.endlessChunk.size()) {
            socket.write(m_options.endlessChunk);
            m_sent += m_options.endlessChunk.size();
        }
        socket.waitForBytesWritten(50);
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(0))
            socket.readAll();
    }
}

ScriptedServer::~ScriptedServer()
{
    m_stop = true;
    m_thread->wait();
}

QList<QByteArray> ScriptedServer::receivedLines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

QList<QByteArray> ScriptedServer::log() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

void ScriptedServer::note(const QByteArray &event)
{
    QMutexLocker lock(&m_mutex);
    m_log.append(event);
}

CountingProxy::CountingProxy(quint16 targetPort)
    : m_targetPort(targetPort)
{
    // Bound to loopback with port 0, so the kernel picks the port and getsockname reads it back.
    // On any failure no thread starts.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start();
}

CountingProxy::~CountingProxy()
{
    m_stop = true;
    if (m_thread)
        m_thread->wait();
    if (m_listener >= 0)
        ::close(m_listener);
}

void CountingProxy::reset()
{
    // m_open is not reset, since it tracks connections still in use.
    m_toServer = 0;
    m_toClient = 0;
    m_clientReads = 0;
    m_connections = 0;
}

void CountingProxy::run()
{
    struct Pair
    {
        int client;
        int server;
    };
    std::vector<Pair> pairs;
    char buffer[65536];
    while (!m_stop) {
        // fds holds the listener first, then client and server for pair i at 1 + 2i and 2 + 2i.
        std::vector<pollfd> fds {{m_listener, POLLIN, 0}};
        for (const Pair &pair : pairs) {
            fds.push_back({pair.client, POLLIN, 0});
            fds.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in target {};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            target.sin_port = htons(m_targetPort);
            // The connect to the target is blocking. When it fails, both descriptors are closed
            // and the client simply sees the connection end.
            if (client >= 0 && server >= 0
                && ::connect(server, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0) {
                // TCP_NODELAY on both sides keeps small protocol lines from being held back.
                const int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                pairs.push_back({client, server});
                ++m_connections;
                ++m_open;
            } else {
                if (client >= 0)
                    ::close(client);
                if (server >= 0)
                    ::close(server);
            }
        }
        std::vector<Pair> open;
        for (size_t i = 0; i < pairs.size(); ++i) {
            bool alive = true;
            // A pair accepted in this round has no entries in fds yet.
            for (int side = 0; side < 2 && alive && 2 + 2 * i < fds.size(); ++side) {
                const pollfd &fd = fds[1 + 2 * i + size_t(side)];
                if (!(fd.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // One read of up to 64 KiB per ready side, written out in full to the other side.
                // End of stream or an error on either side closes both.
                const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
                if (got <= 0) {
                    alive = false;
                    break;
                }
                const int to = side == 0 ? pairs[i].server : pairs[i].client;
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t put = ::write(to, buffer + sent, size_t(got - sent));
                    if (put <= 0) {
                        alive = false;
                        break;
                    }
                    sent += put;
                }
                (side == 0 ? m_toServer : m_toClient) += got;
                if (side == 0)
                    ++m_clientReads;
            }
            if (alive) {
                open.push_back(pairs[i]);
            } else {
                ::close(pairs[i].client);
                ::close(pairs[i].server);
                --m_open;
            }
        }
        pairs = std::move(open);
    }
    // Pairs still open when m_stop is seen are closed here.
    for (const Pair &pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

} // namespace zumbex::test
