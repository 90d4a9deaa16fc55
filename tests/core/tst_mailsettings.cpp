/*
 * Data-driven Qt tests for two mail settings helpers: tlsModeFromSeg, which turns a stored text
 * value into a TlsMode, and tlsStartFor, which picks how TLS begins from a ServerSettings. Each
 * _data slot builds a row table, and its matching slot fetches one row per run, so the column
 * names and types in the two must agree.
 */
#include "core/mail/mailsettings.h"

#include <QTest>

using namespace zumbex::mail;

// Declared as metatypes so these enums can serve as QTest column types and QFETCH targets.
Q_DECLARE_METATYPE(zumbex::mail::Protocol)
Q_DECLARE_METATYPE(zumbex::mail::TlsMode)
Q_DECLARE_METATYPE(zumbex::mail::TlsStart)

class TstMailSettings : public QObject
{
    Q_OBJECT

private slots:
    void tlsModeFromSeg_data();
    void tlsModeFromSeg();
    void tlsStart_data();
    void tlsStart();
};

void TstMailSettings::tlsModeFromSeg_data()
{
    QTest::addColumn<QString>("seg");
    QTest::addColumn<TlsMode>("expected");

    // Only the exact strings SI or 0 and NO or 1 are recognised.
    QTest::newRow("SI") << "SI" << TlsMode::Automatic;
    QTest::newRow("0") << "0" << TlsMode::Automatic;
    // Plain text only when the user chose it.
    QTest::newRow("NO") << "NO" << TlsMode::None;
    QTest::newRow("1") << "1" << TlsMode::None;
    // Anything else is the safe mode, whatever the previous account used.
    QTest::newRow("null") << QString() << TlsMode::Automatic;
    QTest::newRow("empty") << "" << TlsMode::Automatic;
    // Matching is case-sensitive, so lower-case no is not NO and falls through to Automatic.
    QTest::newRow("lower-case no") << "no" << TlsMode::Automatic;
    QTest::newRow("2") << "2" << TlsMode::Automatic;
}

void TstMailSettings::tlsModeFromSeg()
{
    QFETCH(QString, seg);
    QFETCH(TlsMode, expected);
    QCOMPARE(zumbex::mail::tlsModeFromSeg(seg), expected);
    // The optional mode used last must not change the result: a seg of 2 still gives Automatic
    // even after None.
    for (TlsMode lastUsed : {TlsMode::None, TlsMode::Automatic})
        QCOMPARE(zumbex::mail::tlsModeFromSeg(seg, lastUsed), expected);
}

void TstMailSettings::tlsStart_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<TlsMode>("tls");
    QTest::addColumn<TlsStart>("expected");

    const auto none = TlsStart::None;
    const auto upgrade = TlsStart::StartTls;
    const auto implicit = TlsStart::Implicit;
    // Under Automatic, a protocol's own plain port expects StartTls and any other port expects
    // implicit TLS.
    QTest::newRow("POP3 110") << Protocol::Pop3 << 110 << TlsMode::Automatic << upgrade;
    QTest::newRow("POP3 995") << Protocol::Pop3 << 995 << TlsMode::Automatic << implicit;
    // 143 is a plain port only for IMAP, so POP3 on 143 expects Implicit, as IMAP on 587 does.
    QTest::newRow("POP3 143") << Protocol::Pop3 << 143 << TlsMode::Automatic << implicit;
    QTest::newRow("IMAP 143") << Protocol::Imap << 143 << TlsMode::Automatic << upgrade;
    QTest::newRow("IMAP 993") << Protocol::Imap << 993 << TlsMode::Automatic << implicit;
    QTest::newRow("SMTP 25") << Protocol::Smtp << 25 << TlsMode::Automatic << upgrade;
    QTest::newRow("SMTP 587") << Protocol::Smtp << 587 << TlsMode::Automatic << upgrade;
    QTest::newRow("SMTP 465") << Protocol::Smtp << 465 << TlsMode::Automatic << implicit;
    QTest::newRow("IMAP 587") << Protocol::Imap << 587 << TlsMode::Automatic << implicit;
    // Under None the port no longer matters, even 993.
    QTest::newRow("none on 993") << Protocol::Imap << 993 << TlsMode::None << none;
    QTest::newRow("none on 110") << Protocol::Pop3 << 110 << TlsMode::None << none;
}

void TstMailSettings::tlsStart()
{
    QFETCH(Protocol, protocol);
    QFETCH(int, port);
    QFETCH(TlsMode, tls);
    QFETCH(TlsStart, expected);

    ServerSettings settings;
    settings.protocol = protocol;
    settings.port = port;
    settings.tls = tls;
    QCOMPARE(tlsStartFor(settings), expected);
}

QTEST_GUILESS_MAIN(TstMailSettings)
#include "tst_mailsettings.moc"
