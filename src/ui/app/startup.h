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

class TPrincipal;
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
// loop runs. Once the splash is on screen, the "Auric" style, the main window
// TPrincipal, the data store and the parts behind the shell are made ready
// under it; when its second is over, the splash closes, a start-up error box
// shows, and the main window is activated (which runs the first tick).
class Startup : public QObject
{
    Q_OBJECT

public:
    explicit Startup(QObject *parent = nullptr);
    ~Startup() override;

    void begin();
    TPrincipal *principal() const { return m_principal.get(); }

public slots:
    // A later start asked for this instance; kept until the main window exists.
    void restoreRequested();
    // A termination signal, the session's end or a quit request: the main
    // window's clean shutdown (TPrincipal::requestQuit), or, during the
    // splash, before anything is open, the end of the event loop.
    void requestQuit();
    // A check at once (TPrincipal::tickNow); before the main window exists
    // there is nothing to do: its activation runs the first tick anyway.
    void tickNow();
    // The configuration window (TPrincipal::openConfiguration), opened once
    // the main window exists when asked for earlier.
    void openConfiguration();

signals:
    void started();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The work under the splash; runs once, after the splash has been painted
    // (or at the splash's end at the latest).
    void prepare();
    // The data store handed to the main window, and what reads it behind
    // the shell wired up.
    void wireData();
    void splashEnded();
    // Runs finish() once both the splash's second and prepare() are over. A
    // keyring prompt may run an event loop inside prepare(): the splash's
    // end then waits for it.
    void finishWhenReady();
    void finish();

    QPointer<TSplash> m_splash;
    std::unique_ptr<TPrincipal> m_principal;
    // Built under the splash; becomes m_principal in finish().
    std::unique_ptr<TPrincipal> m_preparing;
    std::unique_ptr<store::DataStore> m_dataStore; // handed over in finish() after an error
    QString m_styleError;
    QString m_storeError;
    bool m_prepareStarted = false;
    bool m_prepared = false;
    bool m_splashOver = false;
    bool m_finished = false;
    bool m_quitting = false;
    bool m_restorePending = false;
    bool m_configurationPending = false;
    bool m_keyringEmpty = false; // a data key to store once started
};

} // namespace zumbex::ui
