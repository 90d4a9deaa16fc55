// The block list and the texts a captured message gets.

#include "core/l10n/texts.h"
#include "core/polling/blocklist.h"
#include "core/polling/capture.h"
#include "core/polling/newmailregister.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/testenv.h"

#include <QTest>

using namespace zumbex;
using namespace zumbex::polling;

// Qt Test runs each private slot as one test. A slot named X_data builds a table, and its rows are
// fed one by one to slot X, whose QFETCH names and types must match the addColumn calls.
class TstNewMail : public QObject
{
    Q_OBJECT

private slots:
    void domainOfAnAddress_data();
    void domainOfAnAddress();
    void blockMatching_data();
    void blockMatching();
    void blockListLoadsByCode();

    void tags_data();
    void tags();
    void alertTextHasFourCarriageReturnLines_data();
    void alertTextHasFourCarriageReturnLines();
    void longFieldsAreCutEachOnItsOwn_data();
    void longFieldsAreCutEachOnItsOwn();
    void dateTimeTextInUserLocaleAndZone_data();
    void dateTimeTextInUserLocaleAndZone();
    void messageIdentityFitsTheStoredColumn();
};

void TstNewMail::domainOfAnAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("domain");
    QTest::newRow("plain") << "ana@correo.es"
                           << "correo.es";
    QTest::newRow("no at sign") << "ana"
                                << "ana";
    QTest::newRow("first at sign") << "a@b@c.es"
                                   << "b@c.es";
    QTest::newRow("at sign last") << "ana@"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TstNewMail::domainOfAnAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, domain);
    QCOMPARE(Extraer_Dominio(address), domain);
}

void TstNewMail::blockMatching_data()
{
    QTest::addColumn<QStringList>("senders");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("blocked");

    const QStringList none;
    QTest::newRow("nothing blocked") << none << none << "ana@x.es" << false;
    QTest::newRow("domain") << none << QStringList {"spam.com"} << "joe@spam.com" << true;
    QTest::newRow("mixed-case domain entry, capital address")
        << none << QStringList {"SpAm.Com"} << "JOE@SPAM.COM" << true;
    QTest::newRow("subdomain not blocked")
        << none << QStringList {"spam.com"} << "joe@mail.spam.com" << false;
    QTest::newRow("longer domain not blocked")
        << none << QStringList {"spam.com"} << "joe@spam.community" << false;
    // "NOBODY" has no at sign, so its domain is the whole text, and the folded comparison with
    // "nobody" hits.
    QTest::newRow("domain entry equal to an address without at sign")
        << none << QStringList {"nobody"} << "NOBODY" << true;
    // The empty entry hits only the empty domain left by a trailing at sign; the next row shows it
    // does not block every address.
    QTest::newRow("empty domain entry, at sign last") << none << QStringList {""} << "joe@" << true;
    QTest::newRow("empty domain entry, other address")
        << none << QStringList {""} << "joe@x.es" << false;
    QTest::newRow("sender in any case")
        << QStringList {"Joe@Spam.com"} << none << "joe@SPAM.COM" << true;
    // A sender entry blocks that one address, not the rest of its domain.
    QTest::newRow("other sender of same domain")
        << QStringList {"joe@spam.com"} << none << "ann@spam.com" << false;
    // Entries are not trimmed, so the trailing blank in the sender and the leading blank in the
    // domain make both miss.
    QTest::newRow("blanks are not trimmed")
        << QStringList {"joe@spam.com "} << QStringList {" spam.com"} << "joe@spam.com" << false;
    // Ñ and ñ are not folded into each other, so this entry misses. The next row hits because its
    // non-ASCII letters already agree and only "ES" needs folding.
    QTest::newRow("only ASCII letters change case")
        << none << QStringList {"ÑANDU.es"} << "x@ñandu.es" << false;
    QTest::newRow("non-ASCII exact") << none << QStringList {"ñandu.ES"} << "x@ñandu.es" << true;
    // A repeated entry changes nothing; the address is blocked as it would be with one.
    QTest::newRow("duplicate entries") << QStringList {"a@b", "a@b"} << none << "a@b" << true;
}

void TstNewMail::blockMatching()
{
    QFETCH(QStringList, senders);
    QFETCH(QStringList, domains);
    QFETCH(QString, address);
    QFETCH(bool, blocked);
    QCOMPARE(BlockMatcher(senders, domains).isBlocked(address), blocked);
    // Checked on every row: asciiUpper raises only a–z and leaves "ñé" untouched, the same rule
    // the case rows above show.
    QCOMPARE(asciiUpper(QStringLiteral("abz-ñé@x.Org")), QStringLiteral("ABZ-ñé@X.ORG"));
}

// Rows are stored in BLOQUEADOS with their code in CODIGO; the checks after the load pin down how
// CARGAR_BLOQUEADOS sorts them.
void TstNewMail::blockListLoadsByCode()
{
    test::TestEnvironment env;
    // start() reports a failure as a value, and an empty one means the store opened, hence the
    // negation.
    store::DataStore data(env.dataHome() + QStringLiteral("/z.DAT"), "k");
    QVERIFY(!data.start());
    store::RowWriter writer(data.connection());
    const QList<QPair<QString, QString>> rows
        = {{"b@x.es", "E"}, {"x.es", "D"}, {"a@y.es", "E"}, {"lower", "e"},
           {"other", "X"},  {"x.es", "D"}, {"y.es", "D"}};
    for (const auto &[word, code] : rows)
        writer.insert(u"BLOQUEADOS", {{"PALABRA", word}, {"CODIGO", code}});

    NewMailRegister r;
    // "stale" is put in first so the comparison below shows the load replaces the register's list
    // instead of appending to it.
    r.BlockedSenders << "stale";
    CARGAR_BLOQUEADOS(data.connection(), r);
    // Only code "E" goes to senders and only "D" to domains, both in insertion order; lowercase
    // "e" and "X" rows are dropped.
    QCOMPARE(r.BlockedSenders, (QStringList {"b@x.es", "a@y.es"}));
    // The repeated "x.es" row is kept twice, so duplicates are not removed on load.
    QCOMPARE(r.BlockedDomains, (QStringList {"x.es", "x.es", "y.es"}));
}

// alertTag pads the counter with leading zeros to three digits; 1000 already has four and comes
// back uncut.
void TstNewMail::tags_data()
{
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("tag");
    QTest::newRow("1") << 1 << "001";
    QTest::newRow("42") << 42 << "042";
    QTest::newRow("999") << 999 << "999";
    QTest::newRow("1000") << 1000 << "1000";
}

void TstNewMail::tags()
{
    QFETCH(int, counter);
    QFETCH(QString, tag);
    QCOMPARE(alertTag(counter), tag);
}

// Each of the four labelled lines ends in a bare carriage return, and the labels follow the
// language index (0 Spanish, 1 English). The display name runs straight into the address in angle
// brackets with no blank between.
void TstNewMail::alertTextHasFourCarriageReturnLines_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Spanish") << 0
                             << " ID: 007\r Fecha/Hora:  5/3/24 14:07:09\r Desde: Ana "
                                "Pérez<ana@x.es>\r Asunto: Hola\r";
    QTest::newRow("English") << 1
                             << " ID: 007\r Date/Time:  5/3/24 14:07:09\r From: Ana "
                                "Pérez<ana@x.es>\r Subject: Hola\r";
}

void TstNewMail::alertTextHasFourCarriageReturnLines()
{
    QFETCH(int, idioma);
    QFETCH(QString, expected);
    const QString text = alertText(QStringLiteral("007"), QStringLiteral("5/3/24 14:07:09"),
                                   QStringLiteral("Ana Pérez"), QStringLiteral("ana@x.es"),
                                   QStringLiteral("Hola"), l10n::programTextsFor(idioma));
    QCOMPARE(text, expected);
    // The tag begins right after the five-character " ID: " prefix, so a three-digit tag sits at
    // offset 5.
    QCOMPARE(text.mid(5, 3), QStringLiteral("007")); // characters 6 to 8
    // The line ends are carriage returns only; no newline may slip in anywhere.
    QVERIFY(!text.contains(u'\n'));
}

// Each row gives name, address and subject. Only a field too long to fit is cut and ends in "…",
// and the other field keeps its whole text. In the sender line the cut falls in the name and
// "<address>" stays whole, unless the name is empty and the address itself is too long.
void TstNewMail::longFieldsAreCutEachOnItsOwn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("senderLine"); // expected, or its start when it ends with "…"
    QTest::addColumn<QString>("subjectLine");

    // Lengths: 25 × 12 = 300 characters of name, 18 × 15 = 270 of subject and 250 + 5 = 255 of
    // address, each alone past the 200-character column.
    const QString longName = QStringLiteral("Departamento de Atención ").repeated(12);
    const QString longSubject = QStringLiteral("Factura pendiente ").repeated(15);
    const QString longAddress = QStringLiteral("x").repeated(250) + QStringLiteral("@x.es");
    QTest::newRow("long name: the address and the whole subject stay")
        << longName << "ana@x.es"
        << "Hola"
        << "Departamento de Atención …<ana@x.es>"
        << "Hola";
    QTest::newRow("long subject: the whole sender stays")
        << "Ana"
        << "ana@x.es" << longSubject << "Ana<ana@x.es>"
        << "Factura pendiente …";
    QTest::newRow("both long: each is cut")
        << longName << "ana@x.es" << longSubject << "Departamento …<ana@x.es>"
        << "Factura pendiente …";
    QTest::newRow("long address alone") << "" << longAddress << "Hola"
                                        << "<xxxx…"
                                        << "Hola";
    // Each emoji is two UTF-16 units, so 200 of them make 400 units. The cut must land between
    // pairs, and the expected start is one whole emoji.
    QTest::newRow("emoji at the cut")
        << QString::fromUtf8("\U0001F600").repeated(200) << "a@x.es"
        << "Hola" << QString::fromUtf8("\U0001F600…<a@x.es>") << "Hola";
}

void TstNewMail::longFieldsAreCutEachOnItsOwn()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, subject);
    QFETCH(QString, senderLine);
    QFETCH(QString, subjectLine);
    const QString text = alertText(QStringLiteral("007"), QStringLiteral("5/3/24 14:07:09"), name,
                                   address, subject, l10n::programTextsFor(0));
    // It fits the stored column whole, in its four lines.
    QCOMPARE(store::leftCharacters(text, 200), text);
    QVERIFY(text.endsWith(u'\r'));
    // Four carriage returns give five parts: ID, date, sender, subject, and an empty last part
    // because the text ends in one.
    const QStringList lines = text.split(u'\r');
    QCOMPARE(lines.size(), 5);
    // The label lengths come from the Spanish texts, since programTextsFor(0) was asked for.
    const QString sender = lines.at(2).mid(QStringLiteral(" Desde: ").size());
    const QString cutSubject = lines.at(3).mid(QStringLiteral(" Asunto: ").size());
    QVERIFY(lines.at(3).startsWith(QStringLiteral(" Asunto: ")));
    const auto matches = [](const QString &actual, const QString &expected) {
        // "x…y": starts with what comes before the "…" and ends with what follows.
        const qsizetype cut = expected.indexOf(QChar(0x2026));
        if (cut < 0)
            return actual == expected;
        return actual.startsWith(expected.left(cut)) && actual.endsWith(expected.mid(cut))
            && actual.count(QChar(0x2026)) == 1;
    };
    QVERIFY2(matches(sender, senderLine), qPrintable(sender));
    QVERIFY2(matches(cutSubject, subjectLine), qPrintable(cutSubject));
    // No broken surrogate pair at a cut.
    QVERIFY(!text.toUtf8().contains("\xEF\xBF\xBD"));
    // A QString holding a lone surrogate half would not come back the same from UTF-8, so equality
    // shows every cut kept pairs whole.
    QCOMPARE(QString::fromUtf8(text.toUtf8()), text);
}

// dateTimeText moves the date into the zone given in DateFormatting and writes it in that locale's
// short form with seconds.
void TstNewMail::dateTimeTextInUserLocaleAndZone_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("expected");
    // 12:07:09 at UTC+02:00 is 11:07:09 at UTC+01:00.
    const QDateTime date(QDate(2024, 3, 5), QTime(12, 7, 9), QTimeZone(2 * 3600));
    QTest::newRow("Spanish") << "es_ES" << date << "5/3/24 11:07:09";
    QTest::newRow("US English") << "en_US" << date << "3/5/24 11:07:09 AM";
    QTest::newRow("German") << "de_DE" << date << "05.03.24 11:07:09";
    // 23:30 at UTC−05:00 is 04:30 UTC on the 6th, which is 05:30 at UTC+01:00, so both the day and
    // the hour move.
    QTest::newRow("day changes with the zone")
        << "es_ES" << QDateTime(QDate(2024, 3, 5), QTime(23, 30), QTimeZone(-5 * 3600))
        << "6/3/24 5:30:00";
    // A null QDateTime gives empty text rather than a date.
    QTest::newRow("no date") << "es_ES" << QDateTime() << "";
}

void TstNewMail::dateTimeTextInUserLocaleAndZone()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, date);
    QFETCH(QString, expected);
    // The zone is fixed at UTC+01:00 (3600 s) instead of the machine's, so the expected strings
    // hold on any test host.
    const DateFormatting formatting {QLocale(locale), QTimeZone(3600)};
    QCOMPARE(dateTimeText(date, formatting), expected);
}

// An id of 250 + 2 = 252 characters is cut to its first 200. RowWriter::fit for column UID of
// CORREO cuts it the same way, so the identity computed from a message matches what the store
// keeps. "abc@x" passes unchanged.
void TstNewMail::messageIdentityFitsTheStoredColumn()
{
    const QString longId = QString(250, u'a') + QStringLiteral("@x");
    QCOMPARE(messageIdentity(longId), longId.left(200));
    QCOMPARE(store::RowWriter::fit(u"CORREO", u"UID", longId).toString(), messageIdentity(longId));
    QCOMPARE(messageIdentity(QStringLiteral("abc@x")), QStringLiteral("abc@x"));
}

// QTEST_GUILESS_MAIN builds a QCoreApplication with no GUI and runs every private slot of the
// class.
QTEST_GUILESS_MAIN(TstNewMail)
#include "tst_newmail.moc"
