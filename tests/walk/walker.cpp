// The walker: a module the real program loads in the tests only
// (ZUMBEX_TEST_DRIVER), which drives it as a person does, from inside. The
// walk itself runs on a thread of its own as straight-line code; every look
// at a widget and every action on one runs on the UI thread, posted there.
// Actions are posted without waiting (a button may open a modal window, whose
// loop then runs the walker's later requests); looks wait a bounded time.
//
// It finds windows, controls and menus by their class and objectName, so it
// covers what the program has without a list of it: every tray menu entry,
// every window it opens and every control there (tab by tab), every question
// (answered each way in turn), every menu popped up, alert windows and their
// buttons; each window is closed by its button, Escape or the window
// manager's close in turn.
//
// Lines on stderr start with "walk:"; the test reads them. A failure of the
// walk itself ("walk: FAILED ...") ends the program with exit code 3.
//
// Environment: ZUMBEX_WALK_PLAN (steps, comma-separated; see run()),
// ZUMBEX_WALK_SEED, ZUMBEX_WALK_RANDOM_STEPS, ZUMBEX_WALK_POLLS.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolBox>
#include <QtPlugin>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

#include <unistd.h>

namespace {

// What the walk types into a field: an address nothing listens on, so that a
// field taken for a server's name or address fails at once, not after a
// name look-up or a time-out.
const QString typed = QStringLiteral("127.0.0.9");

void say(const QString &line)
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    std::fprintf(stderr, "walk: %s [%.1f s]\n", line.toLocal8Bit().constData(),
                 double(clock.elapsed()) / 1000);
    std::fflush(stderr);
}

QString describe(const QObject *object)
{
    const QString name = object->objectName();
    return QString::fromLatin1(object->metaObject()->className())
        + (name.isEmpty() ? QString() : QLatin1Char('#') + name);
}

// Windows the walk does not open as windows of their own: Qt's helpers, the
// tray icon and its balloon, menus (walked as menus), alerts (walked as
// alerts), the splash, the hidden main window and the no-tray window (the
// tray's stand-in, always there).
bool isPlainWindow(const QWidget *widget)
{
    static const QSet<QString> helpers {
        QStringLiteral("QSystemTrayIconSys"), QStringLiteral("QBalloonTip"),
        QStringLiteral("QTipLabel"),          QStringLiteral("QComboBoxPrivateContainer"),
        QStringLiteral("QCompleter"),         QStringLiteral("QCalendarPopup")};
    static const QSet<QString> ours {QStringLiteral("AlertWindow"), QStringLiteral("TSplash"),
                                     QStringLiteral("TPrincipal"), QStringLiteral("NoTrayWindow")};
    if (!widget->isWindow() || !widget->isVisible() || widget->windowType() == Qt::Popup
        || widget->windowType() == Qt::ToolTip)
        return false;
    return !helpers.contains(QString::fromLatin1(widget->metaObject()->className()))
        && !ours.contains(widget->objectName()) && !qobject_cast<const QMenu *>(widget);
}

// Menu entries the walk may take: Exit ends the program, and has steps of its own.
QList<QAction *> takeableEntries(const QMenu *menu)
{
    QList<QAction *> entries;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible() && action->isEnabled()
            && action->objectName() != QLatin1String("SALIR"))
            entries << action;
    }
    return entries;
}

// The order a person fills a window in: fields first, then switches and
// pages, then buttons; 99: not a control to use now (disabled, hidden other
// than on a page not shown, part of another control, or in another window).
int controlRank(const QWidget *child, const QWidget *window)
{
    if (child->window() != window || !child->isEnabled())
        return 99;
    for (const QWidget *up = child; up && up != window; up = up->parentWidget()) {
        const QWidget *parent = up->parentWidget();
        if (up != child
            && (qobject_cast<const QAbstractSpinBox *>(up) || qobject_cast<const QComboBox *>(up)))
            return 99;
        if (up->isHidden() && !qobject_cast<const QStackedWidget *>(parent)
            && !qobject_cast<const QToolBox *>(parent))
            return 99;
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(child))
        return edit->isReadOnly() ? 99 : 0;
    if (auto *text = qobject_cast<const QPlainTextEdit *>(child))
        return text->isReadOnly() ? 99 : 0;
    if (qobject_cast<const QAbstractSpinBox *>(child))
        return 0;
    if (qobject_cast<const QComboBox *>(child) || qobject_cast<const QTabBar *>(child))
        return 1;
    if (auto *button = qobject_cast<const QAbstractButton *>(child))
        return button->isCheckable()
                || QLatin1String(button->metaObject()->className())
                    == QLatin1String("QToolBoxButton")
            ? 1
            : 2;
    return 99;
}

class Walker : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.zumbex.Zumbex.TestDriver/1.0")

public:
    Walker()
    {
        const QByteArray seed = qgetenv("ZUMBEX_WALK_SEED");
        m_seed = seed.isEmpty() ? QRandomGenerator::system()->generate() : seed.toUInt();
        m_random.seed(m_seed);
        say(QStringLiteral("seed %1 (set ZUMBEX_WALK_SEED to repeat)").arg(m_seed));
        connect(qApp, &QCoreApplication::aboutToQuit, this, &Walker::stop);
        m_thread = std::thread([this] { run(); });
    }

    ~Walker() override { stop(); }

private:
    using Id = int;

    // --- The UI thread's side ------------------------------------------------

    // Runs `look` on the UI thread and waits for it (bounded). A look that
    // never ran (the UI thread stuck) fails the walk.
    template<typename T>
    T ui(std::function<T()> look, const T &fallback = T())
    {
        struct Shared
        {
            QSemaphore done;
            T value;
        };
        if (QThread::currentThread() == thread())
            return look(); // asked from a look: it is on the UI thread already
        auto shared = std::make_shared<Shared>();
        shared->value = fallback;
        QMetaObject::invokeMethod(
            this,
            [shared, look] {
                shared->value = look();
                shared->done.release();
            },
            Qt::QueuedConnection);
        for (int waited = 0; waited < 60000; waited += 100) {
            if (shared->done.tryAcquire(1, 100))
                return shared->value;
            if (m_stop)
                throw Stopped();
        }
        fail(QStringLiteral("the UI thread did not answer within 60 s"));
        return fallback;
    }
    void uiDo(std::function<void()> work)
    {
        ui<bool>([work] {
            work();
            return true;
        });
    }
    // Posted and not waited for: it may open a modal window.
    void act(std::function<void()> action)
    {
        QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
    }

    // The registry of widgets and actions the walker thread names by number;
    // only ever touched on the UI thread.
    Id remember(QObject *object)
    {
        const Id id = ++m_lastId;
        m_objects[id] = object;
        return id;
    }
    template<typename T>
    T *object(Id id) const
    {
        const auto found = m_objects.find(id);
        return found == m_objects.end() ? nullptr : qobject_cast<T *>(found->second.data());
    }

    // --- The walk's side -------------------------------------------------------

    struct Stopped
    {
    };

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id())
            m_thread.join();
    }

    void pause(int ms)
    {
        for (int slept = 0; slept < ms; slept += 20) {
            if (m_stop)
                throw Stopped();
            QThread::msleep(20);
        }
    }

    [[noreturn]] void fail(const QString &why)
    {
        say(QStringLiteral("FAILED: %1 (seed %2)").arg(why).arg(m_seed));
        std::fflush(stderr);
        ::_exit(3);
    }

    bool waitUntil(const std::function<bool()> &condition, int ms)
    {
        for (int waited = 0; waited < ms; waited += 50) {
            if (ui<bool>(condition))
                return true;
            pause(50);
        }
        return false;
    }

    void run()
    {
        try {
            // The program is up once its main window is there and its splash gone.
            if (!waitUntil(
                    [] {
                        bool principal = false;
                        for (QWidget *widget : QApplication::topLevelWidgets()) {
                            if (widget->objectName() == QLatin1String("TSplash")
                                && widget->isVisible())
                                return false;
                            principal
                                = principal || widget->objectName() == QLatin1String("TPrincipal");
                        }
                        return principal;
                    },
                    60000))
                fail(QStringLiteral("the program did not start"));
            waitForCommands(60000);
            const QStringList plan = qEnvironmentVariable("ZUMBEX_WALK_PLAN")
                                         .split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString &step : plan) {
                say(QStringLiteral("step %1").arg(step));
                runStep(step);
            }
            finish();
        } catch (const Stopped &) { }
    }

    // What the walk covered, and its end; before a step that ends the program.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        say(QStringLiteral("covered %1 windows, %2 controls, %3 answers and closes, "
                           "%4 menu entries")
                .arg(m_windowsWalked.size())
                .arg(m_controls)
                .arg(m_answers.size())
                .arg(m_menuEntries.size()));
        say(QStringLiteral("windows: %1").arg(QStringList(m_windowsWalked.values()).join(", ")));
        say(QStringLiteral("answers: %1").arg(QStringList(m_answers.values()).join(" | ")));
        say(QStringLiteral("menu entries: %1").arg(QStringList(m_menuEntries.values()).join(", ")));
        say(QStringLiteral("done"));
    }

    void runStep(const QString &step)
    {
        if (step == QLatin1String("tray")) {
            walkTrayMenu(QStringLiteral("tray"));
        } else if (step == QLatin1String("alerts")) {
            walkAlerts();
        } else if (step == QLatin1String("icon")) {
            walkIcon();
        } else if (step == QLatin1String("activate")) {
            activateIcon();
        } else if (step == QLatin1String("balloon-restart")) {
            balloonThenTrayRestart();
        } else if (step == QLatin1String("discard-new-account")) {
            discardNewAccount();
        } else if (step == QLatin1String("restart-tray")) {
            restartTray();
        } else if (step == QLatin1String("during-check")) {
            duringCheck();
        } else if (step == QLatin1String("polls")) {
            polls(qEnvironmentVariableIntValue("ZUMBEX_WALK_POLLS"));
        } else if (step == QLatin1String("random")) {
            const int steps = qEnvironmentVariableIsSet("ZUMBEX_WALK_RANDOM_STEPS")
                ? qEnvironmentVariableIntValue("ZUMBEX_WALK_RANDOM_STEPS")
                : 100;
            randomWalk(steps);
        } else if (step == QLatin1String("window-open")) {
            // Leaves the configuration window open, for an end while it is up.
            triggerAction(QStringLiteral("C2"));
            waitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 10000);
        } else if (step == QLatin1String("exit")) {
            closeEverything();
            say(QStringLiteral("exit from the tray menu"));
            finish();
            triggerAction(QStringLiteral("SALIR"));
        } else if (step == QLatin1String("exit-with-window")) {
            say(QStringLiteral("exit from the tray menu with a window open"));
            finish();
            triggerAction(QStringLiteral("SALIR"));
        } else if (step == QLatin1String("idle")) {
            finish();
            say(QStringLiteral("idle"));
        } else {
            fail(QStringLiteral("unknown step %1").arg(step));
        }
    }

    // The tray menu's commands are free again (no cycle, no modal window);
    // the walk fails, saying what is on screen, when they stay held.
    void waitForCommands(int ms)
    {
        if (waitUntil(
                [this] {
                    QAction *check = trayAction(QStringLiteral("REVISARBUZONESDECORREO1"));
                    return check && check->isEnabled() && !QApplication::activeModalWidget();
                },
                ms))
            return;
        fail(ui<QString>([this] {
            QStringList shown;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible())
                    shown << describe(widget);
            }
            QAction *check = trayAction(QStringLiteral("REVISARBUZONESDECORREO1"));
            QWidget *modal = QApplication::activeModalWidget();
            return QStringLiteral("the commands stayed held (check %1, modal %2, on screen: %3)")
                .arg(check && check->isEnabled() ? QStringLiteral("free") : QStringLiteral("held"),
                     modal ? describe(modal) : QStringLiteral("none"), shown.join(", "));
        }));
    }

    QMenu *trayMenu() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("TPrincipal"))
                return widget->findChild<QMenu *>(QStringLiteral("PopupMenu1"));
        }
        return nullptr;
    }
    QAction *trayAction(const QString &name) const
    {
        QMenu *menu = trayMenu();
        return menu ? menu->findChild<QAction *>(name) : nullptr;
    }
    void triggerAction(const QString &name)
    {
        act([this, name] {
            if (QAction *action = trayAction(name); action && action->isEnabled())
                action->trigger();
        });
        pause(100);
    }

    // Every entry of the tray menu but Exit, each window it opens walked.
    void walkTrayMenu(const QString &state)
    {
        const QStringList names = ui<QStringList>([this] {
            QStringList found;
            if (QMenu *menu = trayMenu()) {
                for (QAction *action : menu->findChildren<QAction *>()) {
                    if (!action->isSeparator() && !action->objectName().isEmpty()
                        && action->objectName() != QLatin1String("SALIR") && !action->menu())
                        found << action->objectName();
                }
            }
            return found;
        });
        if (names.isEmpty())
            fail(QStringLiteral("no tray menu"));
        for (const QString &name : names) {
            waitForCommands(120000);
            if (!ui<bool>([this, name] {
                    QAction *action = trayAction(name);
                    return action && action->isVisible() && action->isEnabled();
                })) {
                say(QStringLiteral("tray entry %1 not offered (%2)").arg(name, state));
                continue;
            }
            say(QStringLiteral("tray entry %1 (%2)").arg(name, state));
            m_menuEntries.insert(QStringLiteral("tray/") + name);
            triggerAction(name);
            settle(0, state);
        }
        waitForCommands(120000);
    }

    // What a step left on screen: questions answered, new windows walked and
    // closed, menus walked, until nothing new shows.
    void settle(int depth, const QString &state)
    {
        int quiet = 0;
        for (int round = 0; round < 400 && quiet < 3; ++round) {
            pause(80);
            if (handleOneThing(depth, state))
                quiet = 0;
            else
                ++quiet;
        }
    }

    // One question, file dialog, menu or new window dealt with; false when
    // there was none.
    bool handleOneThing(int depth, const QString &state)
    {
        struct Found
        {
            enum Kind { Nothing, Question, FileDialog, Menu, Window } kind = Nothing;
            Id id = 0;
            QString key;
            int buttons = 0;
        };
        const Found found = ui<Found>([this] {
            Found result;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible()) {
                    result.kind = Found::Menu;
                    result.id = remember(menu);
                    result.key = describe(menu);
                    return result;
                }
            }
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                result.kind = Found::Question;
                result.id = remember(box);
                // The question without its varying parts (names, numbers).
                QString text = box->text();
                text.replace(QRegularExpression(QStringLiteral("\"[^\"]*\"|[0-9]+")),
                             QStringLiteral("#"));
                result.key = text.left(60);
                result.buttons = int(box->buttons().size());
                return result;
            }
            if (auto *files = qobject_cast<QFileDialog *>(modal)) {
                result.kind = Found::FileDialog;
                result.id = remember(files);
                return result;
            }
            // A new window: the newest plain window not walked in this state.
            const QList<QWidget *> windows = QApplication::topLevelWidgets();
            for (QWidget *widget : windows) {
                if (!isPlainWindow(widget) || m_open.contains(widget) || m_stuck.contains(widget))
                    continue;
                if (modal && widget != modal)
                    continue;
                result.kind = Found::Window;
                result.id = remember(widget);
                result.key = describe(widget);
                return result;
            }
            return result;
        });
        switch (found.kind) {
        case Found::Nothing:
            return false;
        case Found::Question:
            answer(found.id, found.key, found.buttons);
            return true;
        case Found::FileDialog:
            say(QStringLiteral("file dialog: cancelled"));
            m_answers.insert(QStringLiteral("file dialog: cancel"));
            act([this, id = found.id] {
                if (auto *dialog = object<QFileDialog>(id))
                    dialog->reject();
            });
            return true;
        case Found::Menu:
            walkMenuOnce(found.id, found.key);
            return true;
        case Found::Window:
            walkWindow(found.id, found.key, depth, state);
            return true;
        }
        return false;
    }

    // Each sighting of a question takes the next of its answers.
    void answer(Id box, const QString &key, int buttons)
    {
        if (buttons <= 0)
            buttons = 1;
        const int choice = m_answerTurn[key]++ % buttons;
        const QString label = ui<QString>([this, box, choice] {
            auto *question = object<QMessageBox>(box);
            if (!question)
                return QString();
            const QList<QAbstractButton *> all = question->buttons();
            if (all.isEmpty())
                return QStringLiteral("(Escape)");
            return all.at(choice % all.size())->text();
        });
        say(QStringLiteral("question \"%1\": %2").arg(key, label));
        m_answers.insert(key + QStringLiteral(" -> ") + label);
        act([this, box, choice] {
            auto *question = object<QMessageBox>(box);
            if (!question)
                return;
            const QList<QAbstractButton *> all = question->buttons();
            if (all.isEmpty())
                QTest::keyClick(question, Qt::Key_Escape);
            else
                all.at(choice % all.size())->click();
        });
    }

    // A menu on screen: its next entry in turn (the menu closes with it).
    void walkMenuOnce(Id menu, const QString &key)
    {
        const int turn = m_menuTurn[key]++;
        const QString entry = ui<QString>([this, menu, turn] {
            auto *shown = object<QMenu>(menu);
            if (!shown)
                return QString();
            const QList<QAction *> entries = takeableEntries(shown);
            if (entries.isEmpty())
                return QString();
            QAction *action = entries.at(turn % entries.size());
            return action->objectName().isEmpty() ? action->text() : action->objectName();
        });
        if (entry.isEmpty()) {
            act([this, menu] {
                if (auto *shown = object<QMenu>(menu))
                    shown->close();
            });
            return;
        }
        say(QStringLiteral("menu %1: %2").arg(key, entry));
        m_menuEntries.insert(key + QLatin1Char('/') + entry);
        act([this, menu, turn] {
            auto *shown = object<QMenu>(menu);
            if (!shown)
                return;
            const QList<QAction *> entries = takeableEntries(shown);
            if (entries.isEmpty())
                return;
            QAction *action = entries.at(turn % entries.size());
            shown->hide();
            action->trigger();
        });
    }

    struct Control
    {
        Id id = 0;
        QString what;
    };

    // Every control of a window, tab by tab, then the window closed by the
    // next of its close paths. Windows it opens are walked in turn (to a depth).
    void walkWindow(Id window, const QString &key, int depth, const QString &state)
    {
        uiDo([this, window] {
            if (QWidget *widget = object<QWidget>(window))
                m_open.append(widget);
        });
        const QString walkedKey = key + QLatin1Char('@') + state;
        const bool firstTime = !m_windowsWalked.contains(walkedKey) && depth < 4;
        m_windowsWalked.insert(walkedKey);
        say(QStringLiteral("window %1 (%2)%3")
                .arg(key, state, firstTime ? QString() : QStringLiteral(", seen")));
        if (firstTime) {
            // Controls become usable as others are used (an inserted account's
            // fields): the window is looked at again after each one, fields
            // before switches before buttons.
            auto used = std::make_shared<QSet<const QObject *>>();
            for (int n = 0; n < 300 && windowShown(window); ++n) {
                const Control next = ui<Control>([this, window, used] {
                    Control best;
                    QWidget *widget = object<QWidget>(window);
                    if (!widget)
                        return best;
                    int bestRank = 99;
                    QWidget *chosen = nullptr;
                    for (QWidget *child : widget->findChildren<QWidget *>()) {
                        const int rank = controlRank(child, widget);
                        if (rank < bestRank && !used->contains(child)) {
                            chosen = child;
                            bestRank = rank;
                        }
                    }
                    if (chosen) {
                        used->insert(chosen);
                        best = {remember(chosen), describe(chosen)};
                    }
                    return best;
                });
                if (!next.id)
                    break;
                if (useControl(next))
                    ++m_controls;
                settle(depth + 1, state);
            }
        }
        closeWindow(window, key);
    }

    bool windowShown(Id window)
    {
        return ui<bool>([this, window] {
            QWidget *widget = object<QWidget>(window);
            return widget && widget->isVisible();
        });
    }

    // Shows the page a control is on (tabs, tool boxes), then uses it as a
    // person would. False when it cannot be used (hidden, disabled).
    bool useControl(const Control &control)
    {
        const bool usable = ui<bool>([this, id = control.id] {
            QWidget *widget = object<QWidget>(id);
            if (!widget)
                return false;
            for (QWidget *up = widget->parentWidget(); up && !up->isWindow();
                 up = up->parentWidget()) {
                if (auto *tabs = qobject_cast<QTabWidget *>(up)) {
                    for (int i = 0; i < tabs->count(); ++i) {
                        if (tabs->widget(i)->isAncestorOf(widget))
                            tabs->setCurrentIndex(i);
                    }
                }
                if (auto *box = qobject_cast<QToolBox *>(up)) {
                    for (int i = 0; i < box->count(); ++i) {
                        if (box->widget(i)->isAncestorOf(widget))
                            box->setCurrentIndex(i);
                    }
                }
            }
            return widget->isVisible() && widget->isEnabled();
        });
        if (!usable)
            return false;
        say(QStringLiteral("control %1").arg(control.what));
        act([this, id = control.id] {
            QWidget *widget = object<QWidget>(id);
            if (!widget || !widget->isVisible() || !widget->isEnabled())
                return;
            if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
                // Every tab, the first last.
                for (int i = tabs->count() - 1; i >= 0; --i)
                    tabs->setCurrentIndex(i);
            } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
                if (combo->count() > 1) {
                    widget->setFocus();
                    QTest::keyClick(combo, Qt::Key_Down);
                }
            } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
                if (!edit->isReadOnly()) {
                    edit->setFocus();
                    QTest::keyClicks(edit, typed);
                }
            } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget)) {
                spin->setFocus();
                QTest::keyClick(spin, Qt::Key_Up);
            } else if (auto *text = qobject_cast<QPlainTextEdit *>(widget)) {
                if (!text->isReadOnly())
                    QTest::keyClicks(text, typed);
            } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            }
        });
        return true;
    }

    // Closes a window by the next of its paths (Escape, the window manager's
    // close, a close button); a window that stays (a question answered
    // "stay") gets the other paths.
    void closeWindow(Id window, const QString &key)
    {
        for (int attempt = 0; attempt < 4 && windowShown(window); ++attempt) {
            const int path = m_closeTurn[key]++ % 3;
            const QString how = path == 0 ? QStringLiteral("Escape")
                : path == 1               ? QStringLiteral("window manager close")
                                          : QStringLiteral("close button");
            say(QStringLiteral("close %1 by %2").arg(key, how));
            m_answers.insert(QStringLiteral("close ") + key + QStringLiteral(" by ") + how);
            act([this, window, path] {
                QWidget *widget = object<QWidget>(window);
                if (!widget || !widget->isVisible())
                    return;
                if (path == 0) {
                    QWidget *focus = QApplication::focusWidget();
                    QTest::keyClick(focus && focus->window() == widget ? focus : widget,
                                    Qt::Key_Escape);
                    return;
                }
                if (path == 2) {
                    for (auto *button : widget->findChildren<QAbstractButton *>()) {
                        const QString text = button->text().remove(QLatin1Char('&')).toLower();
                        if (button->isVisible() && button->isEnabled()
                            && (text == QLatin1String("close") || text == QLatin1String("cerrar")
                                || text == QLatin1String("salir") || text == QLatin1String("cancel")
                                || text == QLatin1String("cancelar"))) {
                            button->click();
                            return;
                        }
                    }
                }
                // As the window manager asks: a close event the window may refuse.
                widget->close();
            });
            settle(9, QStringLiteral("closing"));
        }
        const bool closed = !windowShown(window);
        if (!closed)
            say(QStringLiteral("%1 stays open").arg(key));
        uiDo([this, window, closed] {
            if (QWidget *widget = object<QWidget>(window)) {
                m_open.removeAll(widget);
                if (!closed)
                    m_stuck.append(widget);
            }
        });
    }

    void closeEverything()
    {
        for (int round = 0; round < 5; ++round) {
            const Id open = ui<Id>([this] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (isPlainWindow(widget))
                        return remember(widget);
                }
                return 0;
            });
            if (!open)
                return;
            closeWindow(open, QStringLiteral("left open"));
        }
    }

    QList<Id> alertWindows()
    {
        return ui<QList<Id>>([this] {
            QList<Id> found;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("AlertWindow") && widget->isVisible())
                    found << remember(widget);
            }
            return found;
        });
    }

    // Alerts on screen: the drop-down menu (each entry in turn), the body
    // (the message viewer) and the close button.
    void walkAlerts()
    {
        waitUntil([this] { return !alertsOnScreen().isEmpty(); }, 30000);
        say(QStringLiteral("%1 alerts on screen").arg(alertWindows().size()));
        for (int part = 0; part < 6; ++part) {
            const QList<Id> alerts = alertWindows();
            if (alerts.isEmpty())
                break;
            const Id alert = alerts.first();
            // The drop-down's entries close every alert: they come last.
            const int which = 2 - part % 3;
            const QString what = which == 0 ? QStringLiteral("drop-down button")
                : which == 1                ? QStringLiteral("body")
                                            : QStringLiteral("close button");
            say(QStringLiteral("alert %1").arg(what));
            m_menuEntries.insert(QStringLiteral("alert/") + what);
            act([this, alert, which] {
                QWidget *widget = object<QWidget>(alert);
                if (!widget)
                    return;
                const QPoint at = which == 0 ? QPoint(widget->width() - 31, 12)
                    : which == 1             ? widget->rect().center()
                                             : QPoint(widget->width() - 12, 12);
                QTest::mouseClick(widget, Qt::LeftButton, {}, at);
            });
            settle(1, QStringLiteral("alerts"));
            waitForCommands(60000);
        }
    }
    QList<Id> alertsOnScreen() { return alertWindows(); }

    // The tray icon's own clicks (XEmbed): click, double-click, right click.
    void walkIcon()
    {
        for (const auto &[how, button, twice] :
             {std::tuple {QStringLiteral("click"), Qt::LeftButton, false},
              std::tuple {QStringLiteral("double-click"), Qt::LeftButton, true},
              std::tuple {QStringLiteral("right click"), Qt::RightButton, false}}) {
            waitForCommands(60000);
            const bool clicked = ui<bool>([how, button, twice] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (QLatin1String(widget->metaObject()->className())
                            != QLatin1String("QSystemTrayIconSys")
                        || !widget->isVisible())
                        continue;
                    const QPoint at = widget->rect().center();
                    QTimer::singleShot(0, widget, [widget, button, twice, at] {
                        if (twice)
                            QTest::mouseDClick(widget, button, {}, at);
                        else
                            QTest::mouseClick(widget, button, {}, at);
                    });
                    return true;
                }
                return false;
            });
            if (!clicked) {
                say(QStringLiteral("no XEmbed tray icon to click"));
                return;
            }
            say(QStringLiteral("icon %1").arg(how));
            m_menuEntries.insert(QStringLiteral("icon/") + how);
            pause(QApplication::doubleClickInterval() + 200);
            settle(0, QStringLiteral("icon"));
        }
        waitForCommands(60000);
    }

    // A StatusNotifierItem tray has no icon window to click: the panel sends
    // Activate (Trigger, never a double-click), SecondaryActivate (a middle
    // click) and ContextMenu, which reach the program as the icon's
    // activations. A primary activation brings the last alerts back: those
    // on screen are closed first (the test keeps their messages waiting when
    // they close), so that it is seen to.
    void activateIcon()
    {
        waitForCommands(60000);
        const bool hadAlerts = waitUntil([this] { return !alertWindows().isEmpty(); }, 30000);
        // Closing alerts lets the ones waiting behind them show: closed until
        // none comes.
        for (int round = 0; hadAlerts; ++round) {
            const QList<Id> alerts = alertWindows();
            if (alerts.isEmpty()) {
                pause(700);
                if (alertWindows().isEmpty())
                    break;
                continue;
            }
            if (round == 50)
                fail(QStringLiteral("the alerts did not close"));
            for (const Id alert : alerts) {
                act([this, alert] {
                    if (QWidget *widget = object<QWidget>(alert))
                        QTest::mouseClick(widget, Qt::LeftButton, {},
                                          QPoint(widget->width() - 12, 12));
                });
            }
            pause(300);
        }
        for (const auto &[how, reason] :
             {std::pair {QStringLiteral("primary activation"), QSystemTrayIcon::Trigger},
              std::pair {QStringLiteral("secondary activation"), QSystemTrayIcon::MiddleClick},
              std::pair {QStringLiteral("context menu"), QSystemTrayIcon::Context}}) {
            waitForCommands(60000);
            const bool sent = ui<bool>([reason] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (widget->objectName() != QLatin1String("TPrincipal"))
                        continue;
                    if (auto *icon
                        = widget->findChild<QSystemTrayIcon *>(QStringLiteral("Icono"))) {
                        emit icon->activated(reason);
                        return true;
                    }
                }
                return false;
            });
            if (!sent)
                fail(QStringLiteral("no tray icon to activate"));
            say(QStringLiteral("icon %1").arg(how));
            m_menuEntries.insert(QStringLiteral("icon/") + how);
            if (reason == QSystemTrayIcon::Trigger && hadAlerts) {
                if (!waitUntil([this] { return !alertWindows().isEmpty(); }, 15000))
                    fail(QStringLiteral("the primary activation did not show the last alerts"));
                say(QStringLiteral("last alerts shown: %1").arg(alertWindows().size()));
            }
            // A double-click's wait: what a click would open after it shows too.
            pause(QApplication::doubleClickInterval() + 200);
            settle(0, QStringLiteral("icon"));
        }
        waitForCommands(60000);
    }

    bool trayAvailable()
    {
        return ui<bool>([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    }

    // The test restarts the panel on this line; the walk goes on once the
    // tray is back.
    void restartTray()
    {
        say(QStringLiteral("restart-tray"));
        if (!waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            say(QStringLiteral("the tray did not go away"));
        if (!waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000))
            fail(QStringLiteral("the tray did not come back"));
        pause(500);
        say(QStringLiteral("tray back"));
    }

    // The first-start balloon clicked on the icon: the configuration window
    // opens; the panel restarts while it is up; then the window closes.
    void balloonThenTrayRestart()
    {
        if (!waitUntil(
                [] {
                    for (QWidget *widget : QApplication::topLevelWidgets()) {
                        if (QLatin1String(widget->metaObject()->className())
                                == QLatin1String("QBalloonTip")
                            && widget->isVisible())
                            return true;
                    }
                    return false;
                },
                20000))
            fail(QStringLiteral("no balloon on the first start"));
        say(QStringLiteral("click on the icon with the balloon up"));
        uiDo([] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (QLatin1String(widget->metaObject()->className())
                    == QLatin1String("QSystemTrayIconSys"))
                    QTimer::singleShot(0, widget, [widget] {
                        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
                    });
            }
        });
        if (!waitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 20000))
            fail(QStringLiteral("the balloon's click opened no window"));
        restartTray();
        const Id window = ui<Id>([this] { return remember(QApplication::activeModalWidget()); });
        closeWindow(window, QStringLiteral("configuration after a tray restart"));
        waitForCommands(60000);
    }

    // A new account's name typed, then Escape: the question that follows
    // answered each way in turn, the window then closed.
    void discardNewAccount()
    {
        for (int turn = 0; turn < 3; ++turn) {
            waitForCommands(60000);
            triggerAction(QStringLiteral("C2"));
            if (!waitUntil(
                    [] {
                        QWidget *modal = QApplication::activeModalWidget();
                        return modal && modal->objectName() == QLatin1String("TConfigurador");
                    },
                    20000))
                fail(QStringLiteral("the configuration window did not open"));
            const Id window
                = ui<Id>([this] { return remember(QApplication::activeModalWidget()); });
            say(QStringLiteral("new account typed, then Escape"));
            act([this, window] {
                QWidget *configuration = object<QWidget>(window);
                if (!configuration)
                    return;
                if (auto *insert
                    = configuration->findChild<QAbstractButton *>(QStringLiteral("SpeedButton1")))
                    insert->click();
                if (auto *name
                    = configuration->findChild<QLineEdit *>(QStringLiteral("DBEdit11"))) {
                    name->setFocus();
                    QTest::keyClicks(name, QStringLiteral("NUEVA"));
                    QTest::keyClick(name, Qt::Key_Escape);
                }
            });
            settle(1, QStringLiteral("new account"));
            closeWindow(window, QStringLiteral("configuration with a new account"));
            waitForCommands(60000);
        }
    }

    // A check under way: every command and the icon are tried meanwhile.
    void duringCheck()
    {
        // A check asked for right after another may be let pass (the pause
        // after a check): ask until one runs.
        bool running = false;
        for (int attempt = 0; attempt < 20 && !running; ++attempt) {
            waitForCommands(60000);
            act([this] {
                if (QAction *check = trayAction(QStringLiteral("REVISARBUZONESDECORREO1")))
                    check->trigger();
            });
            running = waitUntil(
                [this] {
                    QAction *check = trayAction(QStringLiteral("REVISARBUZONESDECORREO1"));
                    return check && !check->isEnabled();
                },
                1000);
        }
        if (!running)
            say(QStringLiteral("no check could be caught running"));
        const QStringList tried = ui<QStringList>([this] {
            QStringList names;
            if (QMenu *menu = trayMenu()) {
                for (QAction *action : menu->actions()) {
                    if (action->isSeparator() || action->objectName() == QLatin1String("SALIR"))
                        continue;
                    names << action->objectName()
                            + (action->isEnabled() ? QStringLiteral("(on)") : QString());
                }
            }
            return names;
        });
        say(QStringLiteral("during a check: %1").arg(tried.join(' ')));
        for (const QString &name : tried) {
            const QString action = name.section(QLatin1Char('('), 0, 0);
            act([this, action] {
                if (QAction *entry = trayAction(action))
                    entry->trigger(); // held while the check runs: nothing happens
            });
        }
        settle(0, QStringLiteral("during a check"));
        waitForCommands(120000);
    }

    // Checks one after another, each waited for.
    void polls(int count)
    {
        for (int i = 0; i < count; ++i) {
            waitForCommands(120000);
            triggerAction(QStringLiteral("REVISARBUZONESDECORREO1"));
            // Alerts and balloons it brings stay; questions get answered.
            settle(5, QStringLiteral("polls"));
        }
        waitForCommands(120000);
        say(QStringLiteral("%1 polls done").arg(count));
    }

    // Random steps: a tray entry, a control of a window on screen, an alert
    // button, Escape, a close; every question answered at random.
    void randomWalk(int steps)
    {
        say(QStringLiteral("random walk of %1 steps, seed %2").arg(steps).arg(m_seed));
        for (int step = 0; step < steps; ++step) {
            pause(40);
            // Questions and menus first, at random.
            const int kind = int(m_random.bounded(6));
            const Id target = ui<Id>([this, kind] {
                QWidget *modal = QApplication::activeModalWidget();
                if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                    const QList<QAbstractButton *> all = box->buttons();
                    if (!all.isEmpty())
                        return remember(all.at(int(m_random.bounded(int(all.size())))));
                    return remember(box);
                }
                if (auto *files = qobject_cast<QFileDialog *>(modal))
                    return remember(files);
                QList<QWidget *> candidates;
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible())
                        return remember(menu);
                    if (!widget->isVisible())
                        continue;
                    if (modal && widget != modal)
                        continue;
                    if (isPlainWindow(widget)
                        || widget->objectName() == QLatin1String("AlertWindow"))
                        candidates << widget;
                }
                if (kind == 0 || candidates.isEmpty()) {
                    QMenu *menu = trayMenu();
                    QList<QAction *> actions;
                    for (QAction *action : menu ? menu->actions() : QList<QAction *> {}) {
                        if (!action->isSeparator() && action->isVisible()
                            && action->objectName() != QLatin1String("SALIR"))
                            actions << action;
                    }
                    if (modal || actions.isEmpty())
                        return 0;
                    return remember(actions.at(int(m_random.bounded(int(actions.size())))));
                }
                QWidget *window = candidates.at(int(m_random.bounded(int(candidates.size()))));
                if (kind == 1)
                    return -remember(window); // Escape or close
                QList<QWidget *> controls;
                for (QWidget *child : window->findChildren<QWidget *>()) {
                    if (child->isVisible() && child->isEnabled()
                        && (qobject_cast<QAbstractButton *>(child)
                            || qobject_cast<QComboBox *>(child) || qobject_cast<QLineEdit *>(child)
                            || qobject_cast<QTabBar *>(child)))
                        controls << child;
                }
                if (controls.isEmpty())
                    return remember(window);
                return remember(controls.at(int(m_random.bounded(int(controls.size())))));
            });
            if (target == 0)
                continue;
            say(QStringLiteral("random %1").arg(ui<QString>([this, target] {
                const auto found = m_objects.find(std::abs(target));
                QObject *chosen = found == m_objects.end() ? nullptr : found->second.data();
                if (!chosen)
                    return QString();
                if (auto *action = qobject_cast<QAction *>(chosen))
                    return QStringLiteral("tray entry ") + action->objectName();
                return describe(chosen) + (target < 0 ? QStringLiteral(": close") : QString());
            })));
            const int roll = int(m_random.bounded(100));
            act([this, target, roll] {
                if (target < 0) {
                    QWidget *window = object<QWidget>(-target);
                    if (!window || !window->isVisible())
                        return;
                    if (roll < 50)
                        QTest::keyClick(window, Qt::Key_Escape);
                    else
                        window->close();
                    return;
                }
                QObject *chosen = m_objects.count(target) ? m_objects[target].data() : nullptr;
                if (!chosen)
                    return;
                if (auto *action = qobject_cast<QAction *>(chosen)) {
                    if (auto *menu = qobject_cast<QMenu *>(action->parent());
                        menu && menu->isVisible())
                        menu->hide();
                    action->trigger();
                } else if (auto *menu = qobject_cast<QMenu *>(chosen)) {
                    const QList<QAction *> entries = takeableEntries(menu);
                    menu->hide();
                    if (!entries.isEmpty() && roll < 80)
                        entries.at(roll % entries.size())->trigger();
                } else if (auto *files = qobject_cast<QFileDialog *>(chosen)) {
                    files->reject();
                } else if (auto *box = qobject_cast<QMessageBox *>(chosen)) {
                    QTest::keyClick(box, Qt::Key_Escape);
                } else if (auto *button = qobject_cast<QAbstractButton *>(chosen)) {
                    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
                } else if (auto *combo = qobject_cast<QComboBox *>(chosen)) {
                    QTest::keyClick(combo, roll < 50 ? Qt::Key_Down : Qt::Key_Up);
                } else if (auto *edit = qobject_cast<QLineEdit *>(chosen)) {
                    QTest::keyClicks(edit, roll < 50 ? typed : QStringLiteral("@x"));
                    if (roll % 3 == 0)
                        QTest::keyClick(edit, Qt::Key_Return);
                } else if (auto *tabs = qobject_cast<QTabBar *>(chosen)) {
                    tabs->setCurrentIndex(roll % std::max(1, tabs->count()));
                } else if (auto *widget = qobject_cast<QWidget *>(chosen)) {
                    // An alert: one of its buttons or its body.
                    const QPoint at = roll < 33 ? QPoint(widget->width() - 31, 12)
                        : roll < 66             ? widget->rect().center()
                                                : QPoint(widget->width() - 12, 12);
                    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
                }
            });
        }
        // What the random steps left open goes, answering what it asks.
        settle(0, QStringLiteral("random"));
        closeEverything();
        waitForCommands(120000);
    }

    quint32 m_seed = 0;
    QRandomGenerator m_random;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
    // UI thread only.
    std::map<Id, QPointer<QObject>> m_objects;
    Id m_lastId = 0;
    // Windows being walked, and windows that would not close; guarded, as a
    // new window may take the place of one gone.
    QList<QPointer<QWidget>> m_open;
    QList<QPointer<QWidget>> m_stuck;
    // Walker thread only.
    QSet<QString> m_windowsWalked;
    QSet<QString> m_answers;
    QSet<QString> m_menuEntries;
    std::map<QString, int> m_answerTurn;
    std::map<QString, int> m_menuTurn;
    std::map<QString, int> m_closeTurn;
    int m_controls = 0;
    bool m_finished = false;
};

} // namespace

#include "walker.moc"
