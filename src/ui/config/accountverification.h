#pragma once

#include "core/accounts/accountcheck.h"

#include <QMessageBox>
#include <QObject>
#include <QStatusBar>

#include <functional>

class QPushButton;

namespace zumbex::ui {

class AccountEditor;

// The configuration window's status bar (Estado): a line that does not fit is
// drawn shortened with "…" and the whole line is its tooltip.
class StatusLine : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusLine(QWidget *parent = nullptr);
    // The current message as drawn in the bar's width.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect messageRect() const;
};

// The "Verificar y Validar Cuenta" button: stage 1 marks the empty required
// fields and lists them; stage 2 logs in to the account's servers on a worker
// thread, reporting in the status bar, and on success writes the row and
// returns the editor to browsing. While a check runs the account band is
// locked and the window shows a busy cursor.
class AccountVerification : public QObject
{
    Q_OBJECT

public:
    using MessageFunction = std::function<void(QMessageBox::Icon icon, const QString &text)>;

    AccountVerification(AccountEditor *editor, QStatusBar *status, QObject *parent = nullptr);

    // The runner's log-in function; tests may give their own.
    void setRunner(accounts::AccountCheckRunner *runner);
    // Access tokens for accounts signed in with their provider.
    void setAccessTokenSource(auth::AccessTokenSource source);
    void setMessageFunction(MessageFunction show) { m_message = std::move(show); }
    // Called after each successful connection (the window's GUARDA_DATOS).
    void setConnectedFunction(std::function<void()> connected)
    {
        m_connected = std::move(connected);
    }
    void setLanguageFunction(std::function<int()> language) { m_language = std::move(language); }

    bool isChecking() const;
    // uentasClick: checks the current account against its servers.
    void checkAccount();
    // The check, then `then` once the row is stored (not after a failure).
    void verifyThen(std::function<void()> then);

signals:
    void checkFinished(bool succeeded);

private:
    void onFailed(int protocol, const QString &reason, int kind, const QString &fingerprint);
    int language() const { return m_language ? m_language() : 0; }
    void onSucceeded();
    void setBusy(bool busy);

    AccountEditor *m_editor;
    QStatusBar *m_status;
    accounts::AccountCheckRunner *m_runner = nullptr;
    auth::AccessTokenSource m_accessTokens;
    MessageFunction m_message;
    std::function<void()> m_connected;
    std::function<int()> m_language;
    int m_row = -1;
    bool m_wasAdding = false;
    QString m_name;
    accounts::CheckPlan m_plan;
    QString m_lastLine;
    std::function<void()> m_afterSuccess;
};

} // namespace zumbex::ui
