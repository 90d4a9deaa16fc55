/*
 * Runs the configuration window's account check. StatusLine is a status bar that elides long
 * messages. AccountVerification links the editor's check button and verify hook to an
 * AccountCheckRunner. checkAccount first marks the empty required fields and stops if there are
 * any; otherwise it uppercases the name, builds a connection plan and starts the runner, which
 * locks the editor. The runner's signals feed the status bar and end in onFailed or onSucceeded,
 * both of which unlock the editor. On success the row and its watched folders are stored, the
 * editor returns to browsing, and any callback left by verifyThen runs.
 */
#include "ui/config/accountverification.h"

#include "core/accounts/accountmodel.h"
#include "core/store/sqlite.h"
#include "ui/config/accounteditor.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

namespace zumbex::ui {

StatusLine::StatusLine(QWidget *parent)
    : QStatusBar(parent)
{
    // The tooltip keeps the full line because paintEvent may draw it elided; update() is needed
    // because this class paints the message itself.
    connect(this, &QStatusBar::messageChanged, this, [this](const QString &line) {
        setToolTip(line);
        update();
    });
}

QRect StatusLine::messageRect() const
{
    // Leaves a 6-pixel margin on each side. displayedText elides to this same width, so the drawn
    // text fits the rectangle it is drawn in.
    return rect().adjusted(6, 0, -6, 0);
}

QString StatusLine::displayedText() const
{
    return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, messageRect().width());
}

void StatusLine::paintEvent(QPaintEvent *event)
{
    // With no message, the base class paints the bar as usual.
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // The panel is drawn through the style so the bar keeps the platform look, and the elided text
    // is drawn over it.
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(messageRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     displayedText());
}

AccountVerification::AccountVerification(AccountEditor *editor, QStatusBar *status, QObject *parent)
    : QObject(parent)
    , m_editor(editor)
    , m_status(status)
{
    setRunner(new accounts::AccountCheckRunner(this));
    // The button is looked up by objectName. If it is absent, checks start only through the
    // editor's verify hook.
    if (auto *button = editor->findChild<QPushButton *>(QStringLiteral("uentas")))
        connect(button, &QPushButton::clicked, this, &AccountVerification::checkAccount);
    editor->setVerifyFunction([this](std::function<void()> then) { verifyThen(std::move(then)); });
}

void AccountVerification::verifyThen(std::function<void()> then)
{
    // If a check is already running, `then` is dropped, not queued.
    if (isChecking())
        return;
    checkAccount();
    // checkAccount clears m_afterSuccess, so the callback is set only afterwards. It is kept only
    // if a check actually started; after missing fields or a refused start it never runs.
    if (isChecking())
        m_afterSuccess = std::move(then);
}

void AccountVerification::setAccessTokenSource(auth::AccessTokenSource source)
{
    m_accessTokens = source;
    if (m_runner)
        m_runner->setAccessTokenSource(std::move(source));
}

void AccountVerification::setRunner(accounts::AccountCheckRunner *runner)
{
    // The old runner is deleted only if this object owns it and it is being replaced. A runner
    // owned elsewhere is left alone.
    if (m_runner && m_runner->parent() == this && m_runner != runner)
        m_runner->deleteLater();
    m_runner = runner;
    // A token source set earlier carries over to the new runner.
    if (m_accessTokens)
        runner->setAccessTokenSource(m_accessTokens);
    connect(runner, &accounts::AccountCheckRunner::statusChanged, this,
            [this](const QString &line) {
                m_lastLine = line;
                m_status->showMessage(line);
            });
    connect(runner, &accounts::AccountCheckRunner::serverConnected, this, [this]() {
        if (m_connected)
            m_connected();
    });
    connect(runner, &accounts::AccountCheckRunner::checkFailed, this,
            &AccountVerification::onFailed);
    connect(runner, &accounts::AccountCheckRunner::checkSucceeded, this,
            &AccountVerification::onSucceeded);
}

bool AccountVerification::isChecking() const
{
    return m_runner && m_runner->isRunning();
}

void AccountVerification::checkAccount()
{
    accounts::AccountModel *model = m_editor->model();
    const int row = m_editor->currentRow();
    if (!model || row < 0 || isChecking())
        return;
    m_afterSuccess = {};

    // Stage 1: every required field filled in.
    const std::vector<accounts::FieldGap> gaps
        = accounts::requiredFieldGaps(*model, row, m_editor->styleText(), language());
    QStringList marked;
    for (const accounts::FieldGap &gap : gaps) {
        if (!gap.control.isEmpty())
            marked << gap.control;
    }
    m_editor->markControls(marked);
    // Repaints at once so the marks are visible before the modal message box opens.
    m_editor->window()->repaint();
    if (!gaps.empty()) {
        if (m_message)
            m_message(QMessageBox::Critical, accounts::anomaliesText(gaps, language()));
        return;
    }

    // Stage 2: the name in capitals, then the servers one after the other.
    const QVariant name = model->value(row, u"DENOMINACION");
    // The name is written back in capitals before connectionPlan reads the row.
    model->setValue(row, QStringLiteral("DENOMINACION"), name.toString().toUpper());
    accounts::CheckPlan plan = accounts::connectionPlan(*model, row);
    plan.idioma = language();
    // Records this check's row, plan, name and adding state, so the result handlers work on the
    // account that was checked.
    m_row = row;
    m_plan = plan;
    m_name = plan.name;
    m_wasAdding = m_editor->isAdding();
    if (m_runner->start(plan))
        setBusy(true);
}

void AccountVerification::setBusy(bool busy)
{
    m_editor->setChecking(busy);
    QWidget *window = m_editor->window();
    if (busy)
        window->setCursor(Qt::BusyCursor);
    else
        window->unsetCursor();
}

void AccountVerification::onFailed(int protocol, const QString &reason, int kind,
                                   const QString &fingerprint)
{
    setBusy(false);
    m_afterSuccess = {};
    // The window may have dropped its accounts meanwhile (closed during the check).
    if (!m_editor->model() || m_plan.servers.size() != 2)
        return;
    const auto server = mail::Protocol(protocol);
    const mail::ServerSettings &settings
        = m_plan.servers.at(server == mail::Protocol::Smtp ? 1 : 0);
    const int idioma = language();
    // The reason in the user's language tells what to fix; the mail layer's
    // own words (never holding the password) go into the log.
    const QString why = accounts::failureReasonText(kind, fingerprint, idioma);
    // The mail layer's reason goes only to the log; the user sees the translated text.
    if (!reason.isEmpty())
        qInfo("Account check: %s", qPrintable(reason));
    m_status->showMessage(accounts::checkStatusLine(server, accounts::CheckPhase::Failed,
                                                    settings.host, settings.port, idioma)
                          + QStringLiteral(" — ") + QString(why).replace(QLatin1Char('\n'), u' '));
    if (m_message) {
        m_message(QMessageBox::Critical,
                  accounts::checkFailureText(server, m_name, idioma) + QStringLiteral("\n\n")
                      + why);
    }
    emit checkFinished(false);
}

void AccountVerification::onSucceeded()
{
    setBusy(false);
    accounts::AccountModel *model = m_editor->model();
    // The row may have gone, or fallen out of range, while the check ran.
    if (!model || m_row < 0 || m_row >= model->rowCount())
        return;
    try {
        // The folders are stored after the row. A StoreError from either step ends the check as
        // failed, skipping finishChecked and the callback.
        model->submitRow(m_row);
        m_editor->storeWatchedFolders();
    } catch (const store::StoreError &error) {
        if (m_message)
            m_message(QMessageBox::Critical, error.message());
        emit checkFinished(false);
        return;
    }
    const QString line = accounts::checkSuccessLine(m_name, language());
    m_status->showMessage(line);
    if (m_wasAdding && m_message)
        m_message(QMessageBox::Information, line);
    m_editor->finishChecked();
    emit checkFinished(true);
    // std::exchange empties m_afterSuccess before the call, so the callback runs at most once,
    // even if it starts another check.
    if (std::function<void()> then = std::exchange(m_afterSuccess, {}))
        then();
}

} // namespace zumbex::ui
