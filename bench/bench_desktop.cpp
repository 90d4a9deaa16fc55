// The real program on a display of its own, against a local Dovecot: what a
// user of the tray notifier feels rather than what one cycle costs.
//
//  1. "unread": an IMAP mailbox of N messages (default 10,000, about 8 KB
//     each, all unread, so the window of the last 51 is announced), a fresh
//     data file. Measures launch -> first alert window mapped (the splash
//     second included), wake-ups per second while the alerts are on screen
//     and the tray icon blinks, delivery -> alert window mapped with IMAP
//     IDLE, and resident memory 30 s after launch.
//  2. "seen": the same mailbox with every message seen: nothing to announce,
//     nothing animates. Measures wake-ups per second and resident memory
//     30 s after launch.
//
// Wake-ups are counted from the context switches of every thread
// (/proc/PID/task/*/status), per thread name. Windows are watched over X
// (MapNotify on the root window; an alert is a top-level 450 pixels wide).
// Run under dbus-run-session to give the program a StatusNotifierItem tray
// (this process is then the tray's watcher); without a session bus the
// program shows its no-tray window.
//
// The mailboxes are opened once over IMAP before the program starts, so that
// Dovecot has indexed them as a mailbox in use would be; `coldserver` leaves
// that out (the first cycle then waits while Dovecot indexes 10,000 files).
//
// Usage: bench_desktop [messages] [deliveries] [coldserver]
//        (BENCH_WRAP="strace -f -c -o FILE" runs the program under a tool)

#include "benchmessage.h"
#include "core/alerts/alertlayout.h"
#include "core/mail/idlesession.h"
#include "core/mail/mailerror.h"
#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"
#include "support/statusnotifierwatcher.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

using namespace zumbex;
using test::DovecotServer;

namespace {

// Waits while answering the program's calls to the tray (the program's
// registration waits for its reply).
void pause(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(unsigned(std::clamp<qint64>(ms - clock.elapsed(), 0, 10)));
    }
}

const QString password = QStringLiteral("bench-pass");
const QByteArray dataKey = "bench-data-key";

// Top-level windows mapped on the display, as they come.
class MapWatch
{
public:
    explicit MapWatch(const QByteArray &display)
        : m_x(xcb_connect(display.constData(), nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_x);
    }
    ~MapWatch() { xcb_disconnect(m_x); }

    bool ok() const { return !xcb_connection_has_error(m_x); }

    // Waits for the next mapped window as wide as an alert; false on time-out.
    bool waitForAlert(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_poll_for_event(m_x),
                                                                        &free);
            if (!event) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                pollfd p {xcb_get_file_descriptor(m_x), POLLIN, 0};
                ::poll(&p, 1, int(std::clamp<qint64>(timeoutMs - clock.elapsed(), 1, 10)));
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                continue;
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event.get());
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
                xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, map->window), nullptr), &free);
            if (geometry && geometry->width == alerts::alertWidth)
                return true;
        }
        return false;
    }

    // Forgets the windows mapped so far.
    void drain()
    {
        while (auto *event = xcb_poll_for_event(m_x))
            free(event);
    }

private:
    xcb_connection_t *m_x;
    xcb_window_t m_root = 0;
};

// Context switches per thread name of a process.
std::map<QString, qint64> contextSwitches(qint64 pid)
{
    std::map<QString, qint64> switches;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLatin1(comm.readAll().trimmed());
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")
                || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches[name] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return switches;
}

// Wake-ups per second over `seconds`, in total and per thread name.
void reportWakeUps(const char *label, qint64 pid, int seconds)
{
    const auto before = contextSwitches(pid);
    pause(seconds * 1000);
    const auto after = contextSwitches(pid);
    qint64 total = 0;
    QStringList parts;
    for (const auto &[name, count] : after) {
        const auto earlier = before.find(name);
        const qint64 delta = count - (earlier == before.end() ? 0 : earlier->second);
        total += delta;
        if (delta > 0)
            parts << QStringLiteral("%1 %2").arg(name).arg(double(delta) / seconds, 0, 'f', 1);
    }
    std::printf("%-44s %8.1f /s  (%s)\n", label, double(total) / seconds,
                qPrintable(parts.join(QStringLiteral(", "))));
}

void reportMemory(const char *label, qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return;
    QStringList parts;
    for (const QByteArray &line : status.readAll().split('\n')) {
        for (const char *field : {"VmRSS:", "RssAnon:", "RssFile:", "RssShmem:"}) {
            if (line.startsWith(field))
                parts << QString::fromLatin1(line.simplified());
        }
    }
    std::printf("%-44s %s\n", label, qPrintable(parts.join(QStringLiteral(", "))));
    // BENCH_SMAPS=DIR keeps the mappings behind the figure, for a breakdown.
    const QString keep = qEnvironmentVariable("BENCH_SMAPS");
    if (!keep.isEmpty()) {
        static int count = 0;
        QFile in(QStringLiteral("/proc/%1/smaps").arg(pid));
        QFile out(QStringLiteral("%1/smaps-%2").arg(keep).arg(++count));
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
            out.write(in.readAll());
    }
}

// Opens the mailbox once, as the user's mail program would have long before:
// Dovecot then has its index of the maildir, and the program's first cycle
// is not charged with building it.
void warmServerIndex(const DovecotServer &server, const QString &user)
{
    mail::ServerSettings settings;
    settings.protocol = mail::Protocol::Imap;
    settings.host = server.host();
    settings.port = server.imapsPort();
    settings.user = user;
    settings.password = password;
    settings.tls = mail::TlsMode::Automatic;
    settings.caFile = server.caFile();
    settings.timeoutSeconds = 60;
    try {
        mail::IdleSession session(settings);
        session.open();
        session.close();
    } catch (const mail::MailError &error) {
        std::fprintf(stderr, "warming the server's index: %s\n", qPrintable(error.message()));
    }
}

double median(std::vector<qint64> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? double(values[middle]) : (values[middle - 1] + values[middle]) / 2.0;
}

class Desktop
{
public:
    bool start()
    {
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x1024x24")});
        if (!m_xvfb.waitForStarted())
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_xvfb.canReadLine() && clock.elapsed() < 20000)
            m_xvfb.waitForReadyRead(100);
        m_display = ':' + m_xvfb.readLine().trimmed();
        QDBusConnection bus = QDBusConnection::sessionBus();
        m_tray = bus.isConnected()
            && bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                  QDBusConnection::ExportAllSlots
                                      | QDBusConnection::ExportAllSignals
                                      | QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        return m_display.size() > 1;
    }

    ~Desktop()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

    QByteArray display() const { return m_display; }
    bool hasTray() const { return m_tray; }

private:
    QProcess m_xvfb;
    QByteArray m_display;
    test::StatusNotifierWatcher m_watcher;
    bool m_tray = false;
};

// One run of the program on a fresh data file with one IMAP account.
class Program
{
public:
    Program(const Desktop &desktop, const DovecotServer &server, const QString &user)
        : m_desktop(desktop)
    {
        QDir().mkpath(m_env.root() + QStringLiteral("/run"));
        QFile::setPermissions(m_env.root() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        store::DataStore data(paths::databaseFile(), dataKey);
        if (const auto failure = data.start())
            qFatal("%s", qPrintable(*failure));
        store::RowWriter(data.connection())
            .insert(u"CUENTAS",
                    {{"DENOMINACION", QStringLiteral("BENCH")},
                     {"POP", server.host()},
                     {"PUERTO", server.imapsPort()},
                     {"USUARIO", user},
                     {"CLAVE", password},
                     {"IMAP", QStringLiteral("SI")},
                     {"SEG", QStringLiteral("SI")}});
        data.closeConnection();
        m_caFile = server.caFile();
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(20000))
                m_process.kill();
        }
    }

    void launch()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_desktop.display()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           m_env.root() + QStringLiteral("/run"));
        environment.insert(QStringLiteral("ZUMBEX_DATA_KEY"), QString::fromLatin1(dataKey));
        environment.insert(QStringLiteral("SSL_CERT_FILE"), m_caFile);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A debugging aid: BENCH_WRAP="strace -f -tt -o FILE" runs the
        // program under that command (the figures then include it).
        QStringList command = QString::fromLocal8Bit(qgetenv("BENCH_WRAP"))
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        command << QStringLiteral(ZUMBEX_BINARY);
        m_process.start(command.takeFirst(), command);
        m_process.waitForStarted();
        m_clock.start();
    }

    qint64 pid() const { return m_process.processId(); }
    qint64 sinceLaunch() const { return m_clock.elapsed(); }
    void waitUntil(qint64 msSinceLaunch) const
    {
        const qint64 left = msSinceLaunch - m_clock.elapsed();
        if (left > 0)
            pause(left);
    }

private:
    test::TestEnvironment m_env;
    const Desktop &m_desktop;
    QString m_caFile;
    QProcess m_process;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int deliveries = args.size() > 2 ? args[2].toInt() : 3;

    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::fprintf(stderr, "Xvfb is not installed\n");
        return 1;
    }
    DovecotServer server;
    QString error;
    if (!DovecotServer::isInstalled() || !server.start(&error)) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    const QString unread = QStringLiteral("benchunread");
    const QString seen = QStringLiteral("benchseen");
    server.addUser(unread, password);
    server.addUser(seen, password);
    for (int i = 1; i <= count; ++i) {
        server.deliver(unread,
                       bench::message("u" + QByteArray::number(i) + "@bench.example.org", 8192));
        server.deliver(
            seen, bench::message("s" + QByteArray::number(i) + "@bench.example.org", 8192), true);
    }
    const bool coldServer = args.contains(QStringLiteral("coldserver"));
    if (!coldServer) {
        warmServerIndex(server, unread);
        warmServerIndex(server, seen);
    }
    Desktop desktop;
    if (!desktop.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::printf("IMAP %d messages of ~8 KB, TLS on loopback; tray: %s; server index %s\n", count,
                desktop.hasTray() ? "StatusNotifierItem" : "none (no-tray window)",
                coldServer ? "cold (maildir never opened)" : "warm");

    {
        std::printf("-- unread: the window of 51 messages announced\n");
        Program program(desktop, server, unread);
        MapWatch windows(desktop.display());
        if (!windows.ok()) {
            std::fprintf(stderr, "no X connection\n");
            return 1;
        }
        program.launch();
        if (!windows.waitForAlert(30000)) {
            std::fprintf(stderr, "no alert window within 30 s\n");
            return 1;
        }
        std::printf("%-44s %8lld ms\n", "launch -> first alert window mapped",
                    program.sinceLaunch());
        // The alerts' fade-in is over; the tray icon blinks.
        pause(3000);
        reportWakeUps("wake-ups, alerts on screen, icon blinking", program.pid(), 10);

        std::vector<qint64> latencies;
        for (int i = 1; i <= deliveries; ++i) {
            pause(2000);
            windows.drain();
            QElapsedTimer clock;
            clock.start();
            server.deliver(
                unread,
                bench::message("idle" + QByteArray::number(i) + "@bench.example.org", 8192));
            if (!windows.waitForAlert(30000)) {
                std::fprintf(stderr, "no alert within 30 s of delivery %d\n", i);
                break;
            }
            latencies.push_back(clock.elapsed());
        }
        QStringList each;
        for (qint64 ms : latencies)
            each << QString::number(ms);
        std::printf("%-44s %8.0f ms  (%s)\n", "IDLE: delivery -> alert window mapped",
                    median(latencies), qPrintable(each.join(QStringLiteral(", "))));
        program.waitUntil(30000);
        reportMemory("memory 30 s after launch", program.pid());
    }
    {
        std::printf("-- seen: nothing to announce\n");
        Program program(desktop, server, seen);
        program.launch();
        program.waitUntil(8000);
        reportWakeUps("wake-ups, idle, nothing animating", program.pid(), 10);
        program.waitUntil(30000);
        reportMemory("memory 30 s after launch", program.pid());
        program.waitUntil(60000);
        reportMemory("memory 60 s after launch", program.pid());
    }
    server.stop();
    return 0;
}
