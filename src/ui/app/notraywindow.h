#pragma once

#include <QSystemTrayIcon>
#include <QWidget>

#include <QHash>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace zumbex::ui {

// Stands in for the tray icon when the desktop has no system tray: a small
// ordinary window with one button per command of the tray menu (in the menu's
// order, with its captions, enabled and shown in step with the menu items) and
// a line for the messages the tray would show as balloons.
class NoTrayWindow : public QWidget
{
    Q_OBJECT

public:
    explicit NoTrayWindow(QMenu *commands, QWidget *parent = nullptr);

    // False while every command is held (an import, the configuration
    // window); otherwise each button is enabled as its menu item is.
    void setCommandsAvailable(bool available);
    bool commandsAvailable() const;

    // A balloon's message, shown for `msecs` (0: until the next one).
    void showMessage(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon,
                     int msecs);
    QString message() const;
    void clearMessage();

    // What the tray icon's hint says under the title: the unseen alerts of
    // each account, the accounts out of reach, the last check.
    void setState(const QString &state);
    QString state() const;

    QPushButton *buttonFor(const QAction *action) const { return m_buttons.value(action); }

    // Brings the window forward (a restore request).
    void bringForward();

signals:
    // The message line was clicked while it showed a message.
    void messageClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Closing would leave the program without a way in: the window goes to the
    // taskbar instead; SALIR ends the program.
    void closeEvent(QCloseEvent *event) override;

private:
    void addCommand(QAction *action);
    static void mirror(const QAction *action, QPushButton *button);

    QWidget *m_commands;
    QVBoxLayout *m_commandLayout;
    QLabel *m_state;
    QLabel *m_message;
    QTimer *m_messageTimer;
    QHash<const QAction *, QPushButton *> m_buttons;
};

} // namespace zumbex::ui
