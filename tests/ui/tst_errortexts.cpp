/*
 * Checks the wording the ui error-text helpers give the user for store failures, unreachable
 * accounts and unexpected exceptions, in both languages (0 gives Spanish and 1 gives English, as
 * the rows show). Each case also arms QTest::ignoreMessage with the English detail the helper is
 * expected to log. If that line is missing or differs, the test fails. The data slots store enums
 * as plain ints, and the bodies cast them back.
 */
#include "core/l10n/texts.h"
#include "core/mail/mailerror.h"
#include "core/polling/revisarbuzones.h"
#include "core/settings/paths.h"
#include "core/store/sqlite.h"
#include "support/testenv.h"
#include "ui/app/errortexts.h"

#include <QtTest>

using namespace zumbex;

class TestErrorTexts : public QObject
{
    Q_OBJECT

private slots:
    void storeFailuresAreWordedForTheUser_data();
    void storeFailuresAreWordedForTheUser();
    void unreachableAccountsAreWordedFromTheFailureKind_data();
    void unreachableAccountsAreWordedFromTheFailureKind();
    void unexpectedFailuresHideTheirDetail();
};

void TestErrorTexts::storeFailuresAreWordedForTheUser_data()
{
    QTest::addColumn<int>("problem");
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QString>("start"); // how the user's text begins

    QTest::newRow("disk full, Spanish")
        << int(store::StoreProblem::DiskFull) << 0 << "El disco está lleno";
    QTest::newRow("damaged, English") << int(store::StoreProblem::Damaged) << 1 << "The data file";
    // StoreProblem::None stands for a failure that is not about the file itself, such as a failing
    // statement. For these rows the body skips the check that the path is named.
    QTest::newRow("statement error, Spanish")
        << int(store::StoreProblem::None) << 0 << "No se puede acceder a los datos";
    QTest::newRow("statement error, English")
        << int(store::StoreProblem::None) << 1 << "Zumbex cannot reach its data";
}

void TestErrorTexts::storeFailuresAreWordedForTheUser()
{
    QFETCH(int, problem);
    QFETCH(int, idioma);
    QFETCH(QString, start);
    test::TestEnvironment env;

    // The detail contains the word "constraint", which the checks below require to be absent from
    // the user's text.
    const store::StoreError error(QStringLiteral("UNIQUE constraint failed: CUENTAS.DENOMINACION"),
                                  store::StoreProblem(problem));
    // The English detail goes to the log only.
    QTest::ignoreMessage(QtWarningMsg, "data file: UNIQUE constraint failed: CUENTAS.DENOMINACION");
    // startsWith rather than equality, because texts for file problems go on to name the database
    // path.
    const QString text = ui::storeFailureText(error, idioma);
    QVERIFY2(text.startsWith(start), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("constraint")));
    // A problem of the file names the file.
    if (problem != int(store::StoreProblem::None))
        QVERIFY(text.contains(QDir::toNativeSeparators(paths::databaseFile())));
}

void TestErrorTexts::unreachableAccountsAreWordedFromTheFailureKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QString>("text");

    using Kind = mail::MailError::Kind;
    // The refused row compares against a literal, while the other rows take their expected text
    // from l10n::message, so they follow the catalogue.
    QTest::newRow("refused, Spanish") << int(Kind::ConnectionFailed) << 0
                                      << "El servidor rechaza la conexión o no se puede alcanzar.";
    QTest::newRow("silent, English")
        << int(Kind::TimedOut) << 1 << l10n::message(u"ReasonTimedOut", 1);
    QTest::newRow("log-in, Spanish")
        << int(Kind::AuthenticationFailed) << 0 << l10n::message(u"ReasonAuthentication", 0);
    // No server had a part in it: the sign-in's own words stay.
    QTest::newRow("no access token") << polling::noMailError << 1 << "Sign in again";
}

void TestErrorTexts::unreachableAccountsAreWordedFromTheFailureKind()
{
    QFETCH(int, kind);
    QFETCH(int, idioma);
    QFETCH(QString, text);
    // Each row gets a detail that matches its source: the sign-in message for noMailError, and a
    // server error string otherwise.
    const QString detail = kind == polling::noMailError
        ? QStringLiteral("Sign in again")
        : QStringLiteral("Connection to mail.example.org:993 refused");
    // The English detail, with the account, for the log.
    QTest::ignoreMessage(QtInfoMsg,
                         qPrintable(QStringLiteral("CASA cannot be reached: ") + detail));
    QCOMPARE(ui::unreachableReasonText(QStringLiteral("CASA"), kind, detail, idioma), text);
}

void TestErrorTexts::unexpectedFailuresHideTheirDetail()
{
    // A null what-string is expected to be logged as "unknown". Either way the user sees only the
    // generic sentence, never the detail.
    QTest::ignoreMessage(QtCriticalMsg, "unexpected error: std::bad_alloc");
    QCOMPARE(ui::unexpectedFailureText("std::bad_alloc", 0), QStringLiteral("Error inesperado."));
    QTest::ignoreMessage(QtCriticalMsg, "unexpected error: unknown");
    QCOMPARE(ui::unexpectedFailureText(nullptr, 1), QStringLiteral("Unexpected error."));
}

QTEST_GUILESS_MAIN(TestErrorTexts)
#include "tst_errortexts.moc"
