/*
 * Checks the localized text tables, where each row is looked up by name and by a language index: 0
 * is Spanish and 1 is English. The tests pin exact strings, including blanks, accents and tags.
 * They show that any other index falls back to English and that unknown or differently cased names
 * give an empty result. They check that both forms of each message carry the same %n slots and
 * that short dates ignore the desktop locale. They also check that programTextsFor fills a
 * ProgramTexts record that agrees with the tables it draws from.
 */
#include "core/auth/signintexts.h"
#include "core/l10n/texts.h"

#include <QRegularExpression>
#include <QTest>

using namespace zumbex::l10n;

namespace {

// Maps the short table names used by the data rows to the table functions; any other name,
// "history" included, yields historyTexts().
std::span<const TextRow> tableByName(const QString &name)
{
    if (name == u"program")
        return programTexts();
    if (name == u"main")
        return mainWindowTexts();
    if (name == u"config")
        return configurationTexts();
    if (name == u"viewer")
        return viewerTexts();
    if (name == u"message")
        return messageTexts();
    return historyTexts();
}

} // namespace

class TstTexts : public QObject
{
    Q_OBJECT

private slots:
    void exactTexts_data();
    void exactTexts();
    void otherIndexIsEnglish();
    void unknownNameIsEmpty();
    void messageTwinsFillTheSameSlots_data();
    void messageTwinsFillTheSameSlots();
    void datesFollowTheLanguage_data();
    void datesFollowTheLanguage();
    void programTextsFilled_data();
    void programTextsFilled();
};

// Texts whose blanks, accents, capitals or tags are easy to get wrong.
void TstTexts::exactTexts_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spanish");
    QTest::addColumn<QString>("english");

    // Table and row names are plain ASCII and are read as Latin-1, while the texts are read as
    // UTF-8 so accented letters such as those in "CUMPLEAÑOS" arrive intact.
    const auto row
        = [](const char *tag, const char *table, const char *name, const char *es, const char *en) {
              QTest::newRow(tag) << QString::fromLatin1(table) << QString::fromLatin1(name)
                                 << QString::fromUtf8(es) << QString::fromUtf8(en);
          };
    row("viewer date two blanks", "program", "ViewerDateLabel", "Fecha:  ", "Date:  ");
    row("domain trailing blank en", "program", "BlockDomainText", "Bloquear avisos de",
        "Block Alerts from ");
    row("missing accents", "program", "CommProblemText", "Hubo problemas en la comunicacion",
        "Communication Problems");
    row("help backslash", "program", "HelpFileName", "\\ZUMBEX_ES.CHM", "\\ZUMBEX_EN.CHM");
    row("markup tags", "program", "BirthdayDaysPrefix", "FALTAN ", "<BR><B><U>");
    row("days suffix", "program", "DaysSuffix", " DIAS", " DAY(S) LEFT</U></B>");
    row("accents", "program", "AgePrefix", "CUMPLIRÁ ", "TURNS ");
    row("empty english", "program", "AgeSuffix", " AÑOS", "");
    row("birthday caption", "program", "BirthdayCaptionPrefix", "*** CUMPLEAÑOS DE ",
        "*** BIRTHDAY OF ");
    row("main caption", "main", "Caption", "ZUMBEX - ", "ZUMBEX - ");
    row("menu", "main", "REVISARBUZONESDECORREO1", "REVISAR BUZONES DE CORREO", "REVIEW MAILBOXES");
    row("verify", "config", "VerifyFailedText", "IMPOSIBLE CONECTAR CON <",
        "UNABLE TO CONNECT WITH <");
    row("label7 gap", "config", "Label7", "Avisar Cumpleaños antes de           dias ",
        "Notify birthday before               days");
    row("label8 gap", "config", "Label8", "Avisar Recordatorios antes de           dias ",
        "Notify reminders before               days");
    row("single blank caption", "config", "Forma_Avisos2", " ", "Hiding Alerts");
    row("radio item", "config", "Localizacion.1", "Abajo/Derecha", "Botton/Right");
    row("language item", "config", "Idioma.0", "Español", "Español");
    row("grid header", "config", "FECHAINICIO.header", "INICIO", "START");
    row("same name other window", "viewer", "SpeedButton1", "Llamar a Programa de Correo",
        "Call to Mail Program");
    row("history eight blanks", "history", "FECHA", "        FECHA/HORA", "        DATE/TIME");
    row("history one blank", "history", "REMITENTE", " DESDE", " FROM");
    row("log-in start on Linux", "config", "CheckBox3", "Arrancar al iniciar sesión",
        "Start when I log in");
    row("viewer copies", "viewer", "Label4", "CC/CCO:", "CC/BCC:");
    row("success line", "message", "VerifiedText",
        "Cuenta <%1> Verificada y Validada correctamente", "Account <%1> verified and validated");
    row("progress balloon", "message", "CheckingText", "Revisando <", "Checking <");
}

void TstTexts::exactTexts()
{
    QFETCH(QString, table);
    QFETCH(QString, name);
    QFETCH(QString, spanish);
    QFETCH(QString, english);
    QCOMPARE(text(tableByName(table), name, 0), spanish);
    QCOMPARE(text(tableByName(table), name, 1), english);
}

void TstTexts::otherIndexIsEnglish()
{
    QVERIFY(isSpanish(0));
    // Only index 0 is Spanish; both 2 and -1 return the English text.
    QVERIFY(!isSpanish(2));
    QCOMPARE(text(historyTexts(), u"CUENTAID", 2), QStringLiteral("        MAILBOX"));
    QCOMPARE(text(historyTexts(), u"CUENTAID", -1), QStringLiteral("        MAILBOX"));
    QCOMPARE(programTextsFor(2).WarningTitle, QStringLiteral("WARNING"));
}

void TstTexts::unknownNameIsEmpty()
{
    // An unknown name gives a null string, not just an empty one.
    QVERIFY(text(programTexts(), u"NoSuchText", 0).isNull());
    // Names are exact: no case folding, no prefix match.
    QVERIFY(text(historyTexts(), u"cuentaid", 1).isEmpty());
    QVERIFY(text(configurationTexts(), u"Forma_Avisos2.2", 1).isEmpty());
}

void TstTexts::messageTwinsFillTheSameSlots_data()
{
    QTest::addColumn<bool>("signIn");
    QTest::newRow("messages") << false;
    QTest::newRow("sign-in") << true;
}

// Every message has both forms, and the English one fills the same "%n"
// slots as the Spanish (a slot missing in one language drops a name).
void TstTexts::messageTwinsFillTheSameSlots()
{
    QFETCH(bool, signIn);
    // Only single-digit slots, %1 to %9, are collected.
    static const QRegularExpression slot(QStringLiteral("%[1-9]"));
    const auto table = signIn ? zumbex::auth::signInTexts() : messageTexts();
    QStringList names;
    for (const TextRow &row : table) {
        const QString name = QString::fromLatin1(row.name);
        // Row names must also be unique within the table.
        QVERIFY2(!names.contains(name), row.name);
        names << name;
        const QString es = text(table, name, 0);
        const QString en = text(table, name, 1);
        QVERIFY2(!es.isEmpty() && !en.isEmpty(), row.name);
        QStringList esSlots, enSlots;
        for (auto it = slot.globalMatch(es); it.hasNext();)
            esSlots << it.next().captured();
        for (auto it = slot.globalMatch(en); it.hasNext();)
            enSlots << it.next().captured();
        // Sorting lets the two languages place slots in different orders while still requiring the
        // same slots the same number of times. For example, "%1 … %2" against "%2 … %1" passes,
        // but "%1 … %1" against "%1" fails.
        esSlots.sort();
        enSlots.sort();
        QVERIFY2(esSlots == enSlots, row.name);
    }
    // programTextsFor must carry the same CheckingText as the message table's row for each
    // language.
    QCOMPARE(programTextsFor(0).CheckingText, QStringLiteral("Revisando <"));
    QCOMPARE(programTextsFor(1).CheckingText, QStringLiteral("Checking <"));
}

void TstTexts::datesFollowTheLanguage_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QString>("expected");
    // The desktop's own format never decides.
    QTest::newRow("Spanish on a US desktop") << "en_US" << 0 << "18/12/2026";
    QTest::newRow("English on a US desktop") << "en_US" << 1 << "18/12/2026";
    QTest::newRow("English on a German desktop") << "de_DE" << 1 << "18/12/2026";
    QTest::newRow("Spanish, early day and month") << "en_US" << 0 << "5/3/2026";
}

void TstTexts::datesFollowTheLanguage()
{
    QFETCH(QString, desktop);
    QFETCH(int, idioma);
    QFETCH(QString, expected);
    // The default locale is restored before the comparison, because a failing QCOMPARE returns at
    // once and would otherwise leave the desktop locale set for later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(desktop));
    // The date is picked from the expected text: a leading "5" means 5 March 2026, and anything
    // else means 18 December 2026. Both languages expect day/month/year with no leading zeros.
    const QDate date = expected.startsWith(u'5') ? QDate(2026, 3, 5) : QDate(2026, 12, 18);
    const QString shown = shortDateText(date, idioma);
    QLocale::setDefault(before);
    QCOMPARE(shown, expected);
}

void TstTexts::programTextsFilled_data()
{
    QTest::addColumn<int>("idioma");
    QTest::newRow("spanish") << 0;
    QTest::newRow("english") << 1;
}

void TstTexts::programTextsFilled()
{
    QFETCH(int, idioma);
    const ProgramTexts t = programTextsFor(idioma);
    // Every listed field must be non-empty in both languages; AgeSuffix is left out of the list.
    const QString all[] = {t.MarkReadText,
                           t.MarkAllReadText,
                           t.BlockSenderText,
                           t.BlockDomainText,
                           t.FromLabel,
                           t.DateTimeLabel,
                           t.SubjectLabel,
                           t.ViewerDateLabel,
                           t.ConnectFailedText,
                           t.WarningTitle,
                           t.CommProblemText,
                           t.HelpFileName,
                           t.EventCaptionPrefix,
                           t.EventDatePrefix,
                           t.EventDaysPrefix,
                           t.DaysSuffix,
                           t.BirthdayCaptionPrefix,
                           t.BirthdayDatePrefix,
                           t.BirthdayDaysPrefix,
                           t.AgePrefix, // AgeSuffix is empty in English ("TURNS 46")
                           t.VerifyFailedText,
                           t.PopFailedText,
                           t.CheckingText};
    for (const QString &s : all)
        QVERIFY(!s.isEmpty());
    // The record must agree with the tables it is drawn from: FromLabel with the program table and
    // PopFailedText with the configuration table.
    QCOMPARE(t.FromLabel, text(programTexts(), u"FromLabel", idioma));
    QCOMPARE(t.PopFailedText, text(configurationTexts(), u"PopFailedText", idioma));

    // Reminders are told apart by these leading stars.
    QVERIFY(t.EventCaptionPrefix.startsWith(u"**"));
    QVERIFY(!t.EventCaptionPrefix.startsWith(u"***"));
    QVERIFY(t.BirthdayCaptionPrefix.startsWith(u"***"));
}

QTEST_GUILESS_MAIN(TstTexts)
#include "tst_texts.moc"
