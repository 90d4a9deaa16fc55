#pragma once

#include "core/auth/providers.h"
#include "core/auth/tokens.h"

#include <QPointer>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace zumbex::accounts {
class AccountModel;
}
namespace zumbex::auth {
class SignIn;
}

namespace zumbex::ui {

// The account's "Authentication" choice: the password, or "Sign in with the
// provider" when the account's server belongs to a provider the program
// can sign in with. Signing in opens the browser and waits without blocking
// (cancel possible); the tokens are kept under the account's name. An
// account signed in with its provider has AUTENTICACION set, empty
// passwords and its password fields disabled.
class SignInBox : public QWidget
{
    Q_OBJECT

public:
    using UrlOpener = std::function<bool(const QUrl &)>;
    struct TokenSaveResult
    {
        std::optional<QString> error; // for the user
        bool forThisRunOnly = false; // kept in memory: gone when the program ends
    };
    // Stores the tokens of a finished sign-in (account name, tokens); runs
    // off the UI thread.
    using TokenSaver = std::function<TokenSaveResult(const QString &, const auth::TokenSet &)>;

    explicit SignInBox(QWidget *parent = nullptr);
    ~SignInBox() override;

    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    void setTokenSaver(TokenSaver saver) { m_saveTokens = std::move(saver); }
    // The language of the sign-in's outcome (idioma: 0 Spanish, else English).
    void setLanguage(int idioma) { m_language = idioma; }
    // Where the saver runs: workers whose owner waits for them before what
    // the saver writes to goes (the window's). Without one, a thread of its own.
    void setTokenWorkers(QThreadPool *workers) { m_tokenWorkers = workers; }

    // Shows the choice of the model's row (-1: none).
    void setAccount(accounts::AccountModel *model, int row);
    // After a preset filled the servers: the provider's sign-in when this
    // build has it, else a line saying there is none.
    void presetApplied();

    bool isSignInChosen() const;
    void choose(bool signIn);
    void startSignIn();
    void cancelSignIn();
    QString statusText() const;

signals:
    // The passwords do not apply (sign-in chosen) or apply again.
    void passwordsApply(bool apply);
    // Another account (or none) is shown.
    void accountShown();
    // A sign-in was kept under the account's name.
    void signedIn(const QString &account);

private:
    std::optional<auth::Provider> hostProvider() const;
    std::optional<auth::Provider> accountProvider() const;
    QString value(const char *column) const;
    void refresh();
    void signInFinished();
    void setStatus(const QString &text);

    accounts::AccountModel *m_model = nullptr;
    int m_row = -1;
    QComboBox *m_choice = nullptr; // authenticationChoice
    QPushButton *m_signIn = nullptr; // signInButton
    QPushButton *m_cancel = nullptr; // cancelSignInButton
    QLabel *m_status = nullptr; // signInStatus
    QPointer<auth::SignIn> m_running;
    QString m_runningAccount;
    UrlOpener m_openUrl;
    TokenSaver m_saveTokens;
    int m_language = 1;
    QPointer<QThreadPool> m_tokenWorkers;
};

} // namespace zumbex::ui
