#include "ui/app/shellwiring.h"

#include "core/auth/signintexts.h"
#include "core/auth/tokenclient.h"
#include "core/auth/tokenstore.h"
#include "core/mail/sessionabort.h"
#include "core/polling/idlewatcher.h"
#include "core/polling/pollcycle.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "platform/desktopquiet.h"
#include "platform/linux/desktopnotifications.h"
#include "platform/secretstore.h"
#include "ui/alerts/alertcenter.h"
#include "ui/app/configurationcommand.h"
#include "ui/app/errortexts.h"
#include "ui/app/seams.h"
#include "ui/app/tprincipal.h"
#include "ui/config/agendacommand.h"
#include "ui/viewing/visormail.h"
#include "ui/viewing/visormensajes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <QSet>

#include <memory>

namespace zumbex::ui {

namespace {

// The poll cycle behind the controller's MailCheck seam. It hands the
// register the cycle built to the alerts before the controller goes on, and
// keeps the alerts' commands detached while the cycle runs.
class PollCycleCheck final : public MailCheck
{
public:
    PollCycleCheck(store::DataStore &data, auth::AccessTokenSource accessTokens,
                   AlertCenter &alerts, TPrincipal &principal)
        : m_cycle(data)
        , m_alerts(alerts)
        , m_principal(principal)
    {
        m_cycle.setAccessTokenSource(std::move(accessTokens));
        // A watched IMAP account is polled over its IDLE connection.
        m_cycle.setReaderFactory(principal.idleWatcher()->readers());
        connect(&m_cycle, &polling::PollCycle::accountChecking, this, &MailCheck::accountChecking);
        connect(&m_cycle, &polling::PollCycle::accountNeedsSignIn, this,
                [this](const QString &account) { m_needSignIn.insert(account); });
        connect(&m_cycle, &polling::PollCycle::accountUnreachable, this,
                &PollCycleCheck::reportUnreachable);
        connect(&m_cycle, &polling::PollCycle::finished, this, &PollCycleCheck::cycleFinished);
    }

    bool start() override
    {
        if (!m_cycle.start())
            return false;
        m_alerts.setHandlersEnabled(false);
        return true;
    }

    void stop() override
    {
        if (!m_cycle.isRunning())
            return;
        m_cycle.requestStop();
        // A session waiting on a silent server, or a token refresh waiting
        // on a silent provider, fails at once.
        mail::abortAllMailSessions();
        auth::abortAllTokenRequests();
    }

    int announcedCount() const override { return m_announced; }

private:
    // An account whose provider refused its sign-in gets the "sign in again"
    // balloon in place of the connection failure one, and one whose sign-in
    // the keyring did not hand over the keyring's; each balloon names every
    // such account of the cycle, at its end (one would replace the other).
    // Other failures are worded for the user from their kind; the cycle's
    // own English goes to the log.
    void reportUnreachable(const QString &account, const QString &reason, int kind)
    {
        if (m_needSignIn.remove(account)) {
            m_signInAgain << account;
            return;
        }
        if (kind == polling::keyringSilentError) {
            m_keyringSilent << account;
            return;
        }
        emit accountUnreachable(
            account,
            unreachableReasonText(account, kind, reason, variables().preferences.language));
    }

    // The keyring's balloon comes once while it stays silent, not at every
    // cycle: those accounts are simply tried again.
    void showSignInBalloons()
    {
        const int language = variables().preferences.language;
        if (!m_signInAgain.isEmpty()) {
            m_principal.showBalloon(variables().texts.WarningTitle,
                                    auth::signInAgainBalloonText(language, m_signInAgain),
                                    QSystemTrayIcon::Critical, 10000);
        } else if (!m_keyringSilent.isEmpty() && !m_keyringSilenceShown) {
            m_principal.showBalloon(variables().texts.WarningTitle,
                                    auth::keyringSilentBalloonText(language, m_keyringSilent),
                                    QSystemTrayIcon::Warning, 10000);
            m_keyringSilenceShown = true;
        }
        if (m_keyringSilent.isEmpty())
            m_keyringSilenceShown = false;
        m_signInAgain.clear();
        m_keyringSilent.clear();
        m_needSignIn.clear();
    }

    void cycleFinished(bool ok, const QString &error)
    {
        m_announced = 0;
        if (auto newMail = m_cycle.takeRegister()) {
            for (const QString &tag : newMail->AlertTags())
                m_announced += tag.isEmpty() ? 0 : 1;
            m_alerts.setRegister(*newMail);
        }
        m_alerts.setHandlersEnabled(true);
        showSignInBalloons();
        // Abandoned part-way: the cycle itself reports nothing.
        const bool abandoned = m_cycle.outcome() == polling::CycleOutcome::Abandoned;
        emit finished(ok, abandoned ? QString() : error);
    }

    polling::PollCycle m_cycle;
    AlertCenter &m_alerts;
    TPrincipal &m_principal;
    QSet<QString> m_needSignIn;
    QStringList m_signInAgain;
    QStringList m_keyringSilent;
    bool m_keyringSilenceShown = false;
    int m_announced = 0;
};

// A failure of the data file itself has been told already, once (the
// store's own balloon): a damaged page met at every cycle is not told again.
bool toldByTheStore(const store::StoreError &error)
{
    return error.problem() != store::StoreProblem::None;
}

int countAccounts(store::DataStore &data)
{
    try {
        store::Statement query
            = data.connection().prepare(QStringLiteral("SELECT COUNT(*) FROM CUENTAS"));
        return query.next() ? int(query.integer(0)) : 0;
    } catch (const store::StoreError &) {
        return -1; // unknown: no claim either way
    }
}

} // namespace

void wireShell(TPrincipal &principal)
{
    store::DataStore *data = principal.dataStore();
    if (!data)
        return;
    TPrincipal *p = &principal;

    // The parts' objects go before the store closes (TPrincipal::shutDown).
    auto parts = std::make_unique<QObject>();
    auto *alerts = new AlertCenter(*data, parts.get());
    alerts->setMenu(p->alertMenu());
    QScreen *screen = QGuiApplication::screenAt(p->trayGeometry().center());
    alerts->setScreen(screen ? screen : QGuiApplication::primaryScreen());
    QObject::connect(alerts, &AlertCenter::blinkRequested, p, &TPrincipal::setBlinking);
    QObject::connect(alerts, &AlertCenter::pollTimerStopRequested, p, &TPrincipal::pausePolling);
    // Closing an alert switches a stopped poll timer on; a running one keeps
    // its time (it would otherwise start over at every dismissal).
    QObject::connect(alerts, &AlertCenter::pollTimerStartRequested, p, &TPrincipal::resumePolling);
    QObject::connect(alerts, &AlertCenter::pollTickRequested, p, [p] {
        if (p->cargadatos())
            p->tickNow();
    });
    QObject::connect(alerts, &AlertCenter::messageRequested, p, [](const QString &text) {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("ZUMBEX"), text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    });

    // Procesar_Eventos: after a poll tick, and once when an import ends.
    const auto remind = [alerts, data, p] {
        try {
            showReminders(*alerts, *data);
        } catch (const store::StoreError &error) {
            if (toldByTheStore(error))
                return;
            p->showBalloon(variables().texts.WarningTitle,
                           storeFailureText(error, variables().preferences.language),
                           QSystemTrayIcon::Critical, 5000);
        }
    };
    auto *agenda = new AgendaImportCommand(*data, parts.get());
    QObject::connect(agenda, &AgendaImportCommand::finished, p,
                     [p, remind](const reminders::ImportReport &report) {
                         p->setTrayImage(0);
                         p->endBusy(TPrincipal::Busy::Import);
                         p->showBalloon(report.title, report.message,
                                        report.failed ? QSystemTrayIcon::Critical
                                                      : QSystemTrayIcon::Information,
                                        5000);
                         // What the import brought is reminded now, not at the next poll.
                         remind();
                     });

    // Accounts signed in with their provider get their tokens from the
    // keyring (or the data file), on the thread that wants them: the poll
    // cycle's, and each IDLE connection's.
    const auto tokenStore = auth::TokenStore::create(platform::createSecretStore(), *data);
    const auth::AccessTokenSource accessTokens = auth::accessTokenSource(tokenStore);
    p->idleWatcher()->setAccessTokenSource(auth::accessTokenSourceForPassingThreads(tokenStore));

    ShellSeams seams;
    seams.mailCheck = std::make_unique<PollCycleCheck>(*data, accessTokens, *alerts, *p);
    seams.destroyAlerts = [alerts] {
        alerts->destroyManager();
    };
    seams.Crear_Alerta = [alerts] {
        alerts->Crear_Alerta();
    };
    // The summary, after a tick or when the desktop's quiet ends.
    const auto summary = [alerts, p](const auto &show) {
        try {
            show(*alerts);
        } catch (const store::StoreError &error) {
            if (toldByTheStore(error))
                return;
            p->showBalloon(variables().texts.WarningTitle,
                           storeFailureText(error, variables().preferences.language),
                           QSystemTrayIcon::Critical, 5000);
        }
    };
    seams.VER_NOTIFICACIONES = [summary] {
        summary([](AlertCenter &a) { a.VER_NOTIFICACIONES(); });
    };
    // Alerts held back while the desktop asked for quiet show once it ends;
    // a cycle under way shows them in its own summary.
    alerts->setDesktopQuiet(platform::createDesktopQuiet());
    if (QDBusConnection::sessionBus().isConnected()) {
        alerts->setDesktopNotifications(
            std::make_unique<platform::DesktopNotifications>(QDBusConnection::sessionBus()));
    }
    QObject::connect(alerts, &AlertCenter::heldAlertsDue, p, [p, summary] {
        if (!p->commandsHeld())
            summary([](AlertCenter &a) { a.showHeldAlerts(); });
    });
    seams.Procesar_Eventos = remind;
    seams.freeRegister = [alerts] {
        alerts->setRegister({});
    };
    seams.closeWindows = [alerts] {
        alerts->destroyManager();
        if (TVisor_Mail *viewer = alerts->viewer())
            viewer->close(); // deletes its temporary file
    };
    seams.accountCount = [data] {
        return countAccounts(*data);
    };
    seams.openConfiguration = [p] {
        runConfigurationWindow(*p);
    };
    seams.showRecordedMessages = [p, data] {
        // A quit asked for meanwhile closes the window first.
        p->beginBusy(TPrincipal::Busy::Window);
        {
            TVisor_Mensajes window(*data, p);
            window.exec();
        }
        p->endBusy(TPrincipal::Busy::Window);
    };
    seams.importAvailable = &agendaImportAvailable;
    seams.importData = [p, agenda] {
        // The import holds the same commands as a poll cycle, and a tick
        // does nothing while it runs.
        if (p->commandsHeld())
            return;
        if (agenda->run()) {
            p->beginBusy(TPrincipal::Busy::Import);
            p->setTrayImage(3);
        }
    };
    seams.stopImport = [agenda] {
        agenda->cancel();
    };
    seams.parts = std::move(parts);
    principal.setSeams(std::move(seams));
}

} // namespace zumbex::ui
