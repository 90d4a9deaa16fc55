#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zumbex::store {
class DataStore;
}

namespace zumbex::ui {

class Shell;
class TSplash;

// Opens (creating or upgrading) the data store at its place for this user.
// A start-up error is given in *error (the caller shows it) and start-up goes
// on: the returned store then reopens on first use and reports again there.
// *keyringEmpty: the keyring holds no data key yet (storeDataKeyAfterStart).
std::unique_ptr<store::DataStore> openDataStore(QString *error, bool *keyringEmpty = nullptr);
// Stores a new data key in the keyring once the program is up; when the
// keyring does not keep it (its request dismissed), that is remembered and
// the keyring is not asked again at later starts, unless `quitting` says the
// program was ending meanwhile.
void storeDataKeyAfterStart(const std::function<bool()> &quitting = {});

// The display platform to ask Qt for. Alert windows place themselves at a
// screen corner, which Wayland does not allow, so a Wayland session runs the
// program through XWayland (falling back to Wayland when there is none),
// unless the user chose a platform (QT_QPA_PLATFORM).
std::optional<QByteArray> displayPlatformFor(const QByteArray &userChoice,
                                             const QByteArray &sessionType,
                                             const QByteArray &waylandDisplay);
// Applies that choice to this process's environment; call before the
// application object exists.
void chooseDisplayPlatform();

// The start of the one instance: the splash for about a second while the event
// loop runs. Once the splash is on screen, the "Auric" style, the shell (the
// main window TPrincipal and its poll controller), the data store and the
// parts behind the shell are made ready under it; when its second is over,
// the splash closes, a start-up error box shows, and the shell is activated
// (which runs the first tick).
class Startup : public QObject
{
    Q_OBJECT

public:
    explicit Startup(QObject *parent = nullptr);
    ~Startup() override;

    void begin();
    Shell *shell() const { return m_shell.get(); }

public slots:
    // A later start asked for this instance; kept until the shell exists.
    void restoreRequested();
    // A termination signal, the session's end or a quit request: the shell's
    // clean shutdown (PollController::requestQuit), or, during the
    // splash, before anything is open, the end of the event loop.
    void requestQuit();
    // A check at once (PollController::tickNow); before the shell exists
    // there is nothing to do: its activation runs the first tick anyway.
    void tickNow();
    // The configuration window (PollController::openConfiguration), opened
    // once the shell exists when asked for earlier.
    void openConfiguration();

signals:
    void started();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The work under the splash; runs once, after the splash has been painted
    // (or at the splash's end at the latest).
    void prepare();
    // The data store handed to the shell, with what reads it.
    void wireData();
    void splashEnded();
    // Runs finish() once both the splash's second and prepare() are over. A
    // keyring prompt may run an event loop inside prepare(): the splash's
    // end then waits for it.
    void finishWhenReady();
    void finish();

    QPointer<TSplash> m_splash;
    std::unique_ptr<Shell> m_shell;
    // Built under the splash; becomes m_shell in finish().
    std::unique_ptr<Shell> m_preparing;
    std::unique_ptr<store::DataStore> m_dataStore; // handed over in finish() after an error
    QString m_styleError;
    QString m_storeError;
    enum class Phase {
        Splash, // the splash is up; nothing made yet
        Preparing, // the work under the splash runs (a keyring prompt may nest)
        Prepared, // waiting for the splash's second to end
        Running, // the shell is up
        Quitting, // asked to end before the shell was up
    };
    Phase m_phase = Phase::Splash;
    // The splash's second has passed; it may end before or after the work.
    bool m_splashOver = false;
    // What was asked for before the shell was up, done once it is.
    struct Pending
    {
        bool restore = false; // a later start asked to come forward
        bool configuration = false; // --configure, here or from a later start
        bool storeDataKey = false; // the keyring holds no data key yet
    } m_pending;
};

} // namespace zumbex::ui
