#include "ui/app/shellwiring.h"

#include "core/polling/pollcycle.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "ui/alerts/alertcenter.h"
#include "ui/app/seams.h"
#include "ui/app/tprincipal.h"
#include "ui/config/agendacommand.h"
#include "ui/config/configurationcommand.h"
#include "ui/viewing/visormensajes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <memory>

namespace zumbex::ui {

namespace {

// The poll cycle behind the controller's MailCheck seam. It hands the
// register the cycle built to the alerts before the controller goes on, and
// keeps the alerts' commands detached while the cycle runs.
class PollCycleCheck final : public MailCheck
{
public:
    PollCycleCheck(store::DataStore &data, AlertCenter &alerts)
        : m_cycle(data)
        , m_alerts(alerts)
    {
        connect(&m_cycle, &polling::PollCycle::accountChecking, this, &MailCheck::accountChecking);
        connect(&m_cycle, &polling::PollCycle::accountUnreachable, this,
                &MailCheck::accountUnreachable);
        connect(&m_cycle, &polling::PollCycle::finished, this, &PollCycleCheck::cycleFinished);
    }

    bool start() override
    {
        if (!m_cycle.start())
            return false;
        m_alerts.setHandlersEnabled(false);
        return true;
    }

private:
    void cycleFinished(bool ok, const QString &error)
    {
        if (auto newMail = m_cycle.takeRegister())
            m_alerts.setRegister(*newMail);
        m_alerts.setHandlersEnabled(true);
        // Abandoned part-way: the cycle itself reports nothing.
        const bool abandoned = m_cycle.outcome() == polling::CycleOutcome::Abandoned;
        emit finished(ok, abandoned ? QString() : error);
    }

    polling::PollCycle m_cycle;
    AlertCenter &m_alerts;
};

} // namespace

void wireShell(TPrincipal &principal)
{
    store::DataStore *data = principal.dataStore();
    if (!data)
        return;
    TPrincipal *p = &principal;

    auto *alerts = new AlertCenter(*data, p);
    alerts->setMenu(p->Menu);
    QScreen *screen = QGuiApplication::screenAt(p->Icono->geometry().center());
    alerts->setScreen(screen ? screen : QGuiApplication::primaryScreen());
    QObject::connect(alerts, &AlertCenter::blinkRequested, p, &TPrincipal::setBlinking);
    QObject::connect(alerts, &AlertCenter::pollTimerStopRequested, p->Timer1,
                     qOverload<>(&QTimer::stop));
    QObject::connect(alerts, &AlertCenter::pollTimerStartRequested, p->Timer1,
                     qOverload<>(&QTimer::start));
    QObject::connect(alerts, &AlertCenter::pollTickRequested, p, [p] {
        if (p->cargadatos())
            p->Timer1Timer();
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
            p->showBalloon(variables().texts.WarningTitle, error.message(),
                           QSystemTrayIcon::Critical, 5000);
        }
    };
    auto *agenda = new AgendaImportCommand(*data, p);
    QObject::connect(agenda, &AgendaImportCommand::finished, p,
                     [p, remind](const reminders::ImportReport &report) {
                         p->setTrayImage(0);
                         p->setCommandsAvailable(true);
                         p->showBalloon(report.title, report.message,
                                        report.failed ? QSystemTrayIcon::Critical
                                                      : QSystemTrayIcon::Information,
                                        5000);
                         // What the import brought is reminded now, not at the next poll.
                         remind();
                     });

    ShellSeams seams;
    seams.mailCheck = std::make_unique<PollCycleCheck>(*data, *alerts);
    seams.destroyAlerts = [alerts] {
        alerts->destroyManager();
    };
    seams.Crear_Alerta = [alerts] {
        alerts->Crear_Alerta();
    };
    seams.VER_NOTIFICACIONES = [alerts, p] {
        try {
            alerts->VER_NOTIFICACIONES();
        } catch (const store::StoreError &error) {
            p->showBalloon(variables().texts.WarningTitle, error.message(),
                           QSystemTrayIcon::Critical, 5000);
        }
    };
    seams.Procesar_Eventos = remind;
    seams.freeRegister = [alerts] {
        alerts->setRegister({});
    };
    seams.openConfiguration = [p] {
        C2Click(*p);
    };
    seams.showRecordedMessages = [p, data] {
        TVisor_Mensajes window(*data, p);
        window.exec();
    };
    seams.importAvailable = &agendaImportAvailable;
    seams.importData = [p, agenda] {
        if (agenda->run()) {
            p->setCommandsAvailable(false);
            p->setTrayImage(3);
        }
    };
    principal.setSeams(std::move(seams));
}

} // namespace zumbex::ui
