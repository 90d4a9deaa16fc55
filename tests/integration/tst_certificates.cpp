/*
 * Checks that a TLS server presenting a bad certificate chain, or offering only outdated TLS, is
 * refused before any log-in. The first part starts a real Dovecot server and forges one chain per
 * entry of cases, each on a loopback address of its own. It then checks that IMAP, POP3 and SMTP,
 * over implicit TLS and after STARTTLS, fail with the case's error kind, wording and leaf
 * fingerprint, and that the Dovecot log shows no log-in. The second part runs openssl s_server
 * with old versions or RSA-only ciphers and looks for the password in what that server received.
 * initTestCase must run first, since it fills m_addresses and m_chains.
 */
#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"
#include "support/dovecot.h"
#include "support/forgedchains.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace zumbex::mail;
using zumbex::test::DovecotServer;
using zumbex::test::ForgedChain;
using zumbex::test::Forgery;

// Registers these types with Qt's meta-type system, which QTest data columns such as protocol rely
// on.
Q_DECLARE_METATYPE(zumbex::mail::Protocol)
Q_DECLARE_METATYPE(zumbex::mail::MailError::Kind)
Q_DECLARE_METATYPE(zumbex::test::Forgery)

namespace {

// The password the test user logs in with, and the text checked never to reach a server.
const QString password = QStringLiteral("Corr3ct-Horse!");

// One forged chain, the MailError kind expected for it, and a phrase its message must contain.
struct Case
{
    const char *name;
    Forgery forgery;
    MailError::Kind kind;
    const char *wording;
};

// A row's index here is the chain column, and also the index into m_addresses and m_chains.
const Case cases[] = {
    {"forged signature under the CA's name", Forgery::ForeignSignature,
     MailError::Kind::CertificateUntrusted, "not signed by a trusted authority"},
    {"intermediate that is no CA", Forgery::IntermediateNotCa,
     MailError::Kind::CertificateUntrusted, "not signed by a trusted authority"},
    {"expired leaf", Forgery::Expired, MailError::Kind::CertificateUntrusted, "expired"},
    {"wrong name", Forgery::WrongName, MailError::Kind::CertificateHostMismatch, "another name"},
    {"client-only purpose", Forgery::WrongPurpose, MailError::Kind::CertificateUntrusted,
     "not meant for a server"},
};

// Binds each STARTTLS port in turn and releases it at the end of each iteration, returning false
// at the first port that cannot be bound.
bool standardPortsFree(const QHostAddress &address)
{
    for (quint16 port : {quint16(143), quint16(110), quint16(587)}) {
        QTcpServer probe;
        if (!probe.listen(address, port))
            return false;
    }
    return true;
}

} // namespace

// Chains a hostile server presents, served by a real Dovecot over implicit
// TLS and after STARTTLS: each is refused before the password leaves.
class TstCertificates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forgedChainsRefused_data();
    void forgedChainsRefused();
    void outdatedTlsRefused_data();
    void outdatedTlsRefused();

private:
    // An RSA key and certificate for 127.0.0.1 from the test CA (the
    // server's own is EC, which RSA key exchange cannot use).
    bool makeRsaCertificate(QString *error);

    DovecotServer m_server;
    // Filled by initTestCase, one per case, at the same index as cases.
    QString m_addresses[std::size(cases)];
    ForgedChain m_chains[std::size(cases)];
};

void TstCertificates::initTestCase()
{
    ZUMBEX_START_DOVECOT(m_server);
    m_server.addUser(QStringLiteral("alice"), password);

    // One loopback address per chain, away from the ones other tests pick,
    // with the standard ports free when they can be bound at all.
    const bool root = !m_server.standardHost().isEmpty();
    int next = 60;
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (; next < 120; ++next) {
            const QHostAddress address(QStringLiteral("127.0.0.%1").arg(next));
            if (!root || standardPortsFree(address))
                break;
        }
        // Fails the setup if the range runs out before every case has an address.
        QVERIFY(next < 120);
        m_addresses[i] = QStringLiteral("127.0.0.%1").arg(next++);
        QString error;
        QVERIFY2(zumbex::test::forgeChain(cases[i].forgery, m_server.root() + "/certs",
                                          m_addresses[i], m_server.caFile(), m_server.caKeyFile(),
                                          QStringLiteral("/CN=Zumbex Test CA"), &m_chains[i],
                                          &error),
                 qPrintable(error));
        // The certificate is tied to its address here; the server is restarted below, after all
        // hosts are added, so that it serves them.
        m_server.addCertificateHost(m_addresses[i], m_chains[i].chainFile, m_chains[i].keyFile);
    }
    m_server.stop();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void TstCertificates::forgedChainsRefused_data()
{
    QTest::addColumn<int>("chain");
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("startTls");

    // 5 cases × 3 protocols × 2 TLS modes give 30 rows.
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (Protocol protocol : {Protocol::Imap, Protocol::Pop3, Protocol::Smtp}) {
            for (bool startTls : {false, true}) {
                QTest::addRow("%s, %s, %s", cases[i].name, qPrintable(protocolName(protocol)),
                              startTls ? "STARTTLS" : "implicit TLS")
                    << int(i) << protocol << startTls;
            }
        }
    }
}

void TstCertificates::forgedChainsRefused()
{
    QFETCH(int, chain);
    QFETCH(Protocol, protocol);
    QFETCH(bool, startTls);

    // STARTTLS rows need the standard ports, which are bound only when the server has a standard
    // host.
    if (startTls && m_server.standardHost().isEmpty())
        QSKIP("the standard ports cannot be bound here");
    ServerSettings s;
    s.protocol = protocol;
    s.host = m_addresses[chain];
    s.user = QStringLiteral("alice");
    s.password = password;
    s.tls = TlsMode::Automatic;
    // Long enough for a handshake on a loaded machine: the refusal is
    // expected as a TLS failure, never as a time-out.
    s.timeoutSeconds = 15;
    s.caFile = m_server.caFile();
    // STARTTLS uses the standard plain port, except that SMTP's 25 gives way to 587, so the ports
    // are the same three that standardPortsFree checked.
    if (startTls)
        s.port = standardPlainPort(protocol) == 25 ? 587 : standardPlainPort(protocol);
    else
        s.port = protocol == Protocol::Imap ? m_server.imapsPort()
            : protocol == Protocol::Pop3    ? m_server.pop3sPort()
                                            : m_server.submissionsPort();

    // Only log text written after this point is searched, so earlier rows on the same address
    // cannot satisfy or fail the check.
    const qsizetype logStart = m_server.logText().size();
    try {
        // SMTP has no mailbox session, so its log-in check stands in for open().
        if (protocol == Protocol::Smtp) {
            verifyLogin(s);
        } else {
            const auto session = MailboxSession::create(s);
            session->open();
        }
        QFAIL("the forged chain was accepted");
    } catch (const MailError &error) {
        QVERIFY2(error.kind() == cases[chain].kind, qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1String(cases[chain].wording)),
                 qPrintable(error.message()));
        // The error reports the fingerprint of the forged leaf, not some other certificate in the
        // chain.
        QCOMPARE(error.certificateFingerprint(), m_chains[chain].leafFingerprint);
    }

    // The server saw the connection end without a log-in attempt.
    const QString address = QStringLiteral("lip=") + m_addresses[chain] + u',';
    QTRY_VERIFY(m_server.logText().mid(logStart).contains(address));
    for (const QString &line : m_server.logText().mid(logStart).split(u'\n')) {
        if (!line.contains(address))
            continue;
        // Any user name, authentication failure or Login line for this address means credentials
        // were sent.
        QVERIFY2(!line.contains(u"user=<alice>") && !line.contains(u"auth failed")
                     && !line.contains(u"Login:"),
                 qPrintable(line));
    }
}

bool TstCertificates::makeRsaCertificate(QString *error)
{
    // The RSA files are made once per server root; a later call returns at once when rsa.pem
    // exists.
    const QString base = m_server.root() + QStringLiteral("/certs/rsa");
    if (QFile::exists(base + QStringLiteral(".pem")))
        return true;
    QFile extensions(base + QStringLiteral(".ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    // First a new 2048-bit key and signing request, then a two-day certificate signed by the test
    // CA with the extensions above.
    const QList<QStringList> steps {{"req", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                     base + ".key", "-out", base + ".csr", "-subj",
                                     "/CN=127.0.0.1"},
                                    {"x509", "-req", "-in", base + ".csr", "-CA", m_server.caFile(),
                                     "-CAkey", m_server.caKeyFile(), "-set_serial", "4242", "-days",
                                     "2", "-out", base + ".pem", "-extfile", base + ".ext"}};
    for (const QStringList &step : steps) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), step);
        // A step that is still running after 30 s, or that exits non-zero, fails, with openssl's
        // stderr as the error.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            *error = QString::fromLocal8Bit(openssl.readAllStandardError());
            return false;
        }
    }
    return true;
}

void TstCertificates::outdatedTlsRefused_data()
{
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<bool>("rsa");
    QTest::addColumn<bool>("refused");

    // OpenSSL 3 offers nothing below TLS 1.2 at its default security level.
    const QString anyCipher = QStringLiteral("DEFAULT:@SECLEVEL=0");
    // Rows with rsa false use the server's own EC certificate.
    QTest::newRow("TLS 1.0 only") << QStringList {"-tls1", "-cipher", anyCipher} << false << true;
    QTest::newRow("TLS 1.1 only") << QStringList {"-tls1_1", "-cipher", anyCipher} << false << true;
    QTest::newRow("RSA key exchange only")
        << QStringList {"-tls1_2", "-cipher", "AES128-GCM-SHA256:AES256-GCM-SHA384"} << true
        << true;
    // The same server with forward secrecy: the handshake passes, and the
    // session then waits for a greeting that never comes.
    QTest::newRow("TLS 1.2 with ECDHE, for comparison")
        << QStringList {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"} << true << false;
}

// A server that offers only old TLS versions, or only RSA key exchange
// (no forward secrecy), is refused during the handshake: no password.
void TstCertificates::outdatedTlsRefused()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(bool, rsa);
    QFETCH(bool, refused);

    QString error;
    QVERIFY2(!rsa || makeRsaCertificate(&error), qPrintable(error));
    const QString certs = m_server.root() + QStringLiteral("/certs/");
    const QString name = rsa ? QStringLiteral("rsa") : QStringLiteral("server");
    // Binding port 0 picks a free port, which is released for s_server to take.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // The row's options come last, after the certificate and key.
    server.start(QStringLiteral("openssl"),
                 QStringList {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port),
                              "-cert", certs + name + ".pem", "-key", certs + name + ".key"}
                     + serverOptions);
    QVERIFY(server.waitForStarted());
    // Listening once a connection gets through (s_server goes on to the next).
    QTRY_VERIFY([port] {
        QTcpSocket knock;
        knock.connectToHost(QHostAddress::LocalHost, port);
        return knock.waitForConnected(200);
    }());

    ServerSettings s;
    s.protocol = Protocol::Imap;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.user = QStringLiteral("alice");
    s.password = password;
    s.tls = TlsMode::Automatic;
    // Refusals get time enough that they cannot show up as a time-out; the comparison row expects
    // a time-out and so is given only 2 s.
    s.timeoutSeconds = refused ? 15 : 2;
    s.caFile = m_server.caFile();
    try {
        const auto session = MailboxSession::create(s);
        session->open();
        QFAIL("the server was taken");
    } catch (const MailError &failure) {
        // TimedOut is the passing result for the ECDHE row: its handshake succeeds, but no IMAP
        // greeting follows.
        const auto expected = refused ? MailError::Kind::TlsFailed : MailError::Kind::TimedOut;
        QVERIFY2(failure.kind() == expected, qPrintable(failure.message()));
    }
    server.kill();
    server.waitForFinished();
    // The merged output holds what s_server received from the client; none of it may be the
    // password or an IMAP log-in command.
    const QByteArray seen = server.readAll();
    QVERIFY2(!seen.contains(password.toUtf8()) && !seen.contains("LOGIN")
                 && !seen.contains("AUTHENTICATE"),
             seen.constData());
}

// Runs the test without a GUI.
QTEST_GUILESS_MAIN(TstCertificates)
#include "tst_certificates.moc"
