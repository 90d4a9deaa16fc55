/*
 * Builds the window once, from the actions the tray menu holds at construction. Each separator
 * becomes a line and each other action a button; both follow the action through its changed
 * signal, and a click on a button triggers its action. A message label with a single-shot timer
 * plays the balloon. An event filter on that label turns a click, or Return, Enter or Space, into
 * messageClicked. Closing the window only minimizes it.
 */
#include "ui/app/notraywindow.h"

#include "ui/app/accessiblenames.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zumbex::ui {

NoTrayWindow::NoTrayWindow(QMenu *commands, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_commands(new QWidget(this))
    , m_commandLayout(new QVBoxLayout(m_commands))
    , m_state(new QLabel(this))
    , m_message(new QLabel(this))
    , m_messageTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("NoTrayWindow"));
    setMinimumWidth(280);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(8);

    auto *title = new QLabel(QStringLiteral("ZUMBEX"), this);
    title->setObjectName(QStringLiteral("product"));
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.4);
    title->setFont(font);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    m_state->setObjectName(QStringLiteral("trayState"));
    m_state->setTextFormat(Qt::PlainText);
    m_state->setAlignment(Qt::AlignHCenter);
    m_state->setFocusPolicy(Qt::TabFocus);
    m_state->hide();
    layout->addWidget(m_state);

    m_commandLayout->setContentsMargins(0, 0, 0, 0);
    m_commandLayout->setSpacing(4);
    layout->addWidget(m_commands);

    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setMinimumHeight(m_message->fontMetrics().height() * 2);
    // The filter is how clicks and key presses on the message reach eventFilter.
    m_message->installEventFilter(this);
    // Reached by Tab, so that Enter can do what a click on the message does.
    m_message->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_message);
    layout->addStretch();

    m_messageTimer->setSingleShot(true);
    connect(m_messageTimer, &QTimer::timeout, m_message, &QLabel::clear);

    // Only the actions present now are walked; an action added to the menu later gets no button.
    for (QAction *action : commands->actions())
        addCommand(action);
}

void NoTrayWindow::addCommand(QAction *action)
{
    if (action->isSeparator()) {
        auto *line = new QFrame(m_commands);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        m_commandLayout->addWidget(line);
        connect(action, &QAction::changed, line,
                [action, line] { line->setVisible(action->isVisible()); });
        line->setVisible(action->isVisible());
        return;
    }
    auto *button = new QPushButton(m_commands);
    button->setObjectName(action->objectName());
    button->setAutoDefault(false);
    m_commandLayout->addWidget(button);
    m_buttons.insert(action, button);
    mirror(action, button);
    connect(action, &QAction::changed, button, [action, button] { mirror(action, button); });
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

void NoTrayWindow::mirror(const QAction *action, QPushButton *button)
{
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
    button->setFont(action->font());
    // A bold menu item is shown as the default button.
    button->setDefault(action->font().bold());
}

void NoTrayWindow::setCommandsAvailable(bool available)
{
    // Disabling the container disables every button at once, while each keeps its own enabled flag
    // for when the container is enabled again.
    m_commands->setEnabled(available);
}

bool NoTrayWindow::commandsAvailable() const
{
    return m_commands->isEnabled();
}

void NoTrayWindow::showMessage(const QString &title, const QString &text,
                               QSystemTrayIcon::MessageIcon icon, int msecs)
{
    // The line shows plain text only, so the balloon's icon has no place here.
    Q_UNUSED(icon);
    m_message->setText(title.isEmpty() ? text : title + QStringLiteral(": ") + text);
    // A short time is raised to one second: 300 ms shows the message for 1000 ms. Zero or less
    // stops the timer, so the message stays until it is replaced or cleared.
    if (msecs > 0)
        m_messageTimer->start(qMax(msecs, 1000));
    else
        m_messageTimer->stop();
    announceAlert(m_message);
}

bool NoTrayWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A mouse release is reported but still passed on; an empty line reports nothing.
    if (watched == m_message && event->type() == QEvent::MouseButtonRelease
        && !m_message->text().isEmpty())
        emit messageClicked();
    if (watched == m_message && event->type() == QEvent::KeyPress && !m_message->text().isEmpty()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            emit messageClicked();
            // Only the three activation keys are consumed; any other key reaches the label as
            // usual.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NoTrayWindow::clearMessage()
{
    m_messageTimer->stop();
    m_message->clear();
}

void NoTrayWindow::setState(const QString &state)
{
    // An unchanged text is skipped; an empty one hides the label and its Tab stop.
    if (m_state->text() == state)
        return;
    m_state->setText(state);
    m_state->setVisible(!state.isEmpty());
}

QString NoTrayWindow::state() const
{
    return m_state->text();
}

QString NoTrayWindow::message() const
{
    return m_message->text();
}

void NoTrayWindow::bringForward()
{
    showNormal();
    raise();
    activateWindow();
}

void NoTrayWindow::closeEvent(QCloseEvent *event)
{
    // The close is refused and the window is minimized instead.
    event->ignore();
    showMinimized();
}

} // namespace zumbex::ui
