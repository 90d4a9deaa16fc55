#pragma once

#include "core/auth/providers.h"
#include "core/auth/tokens.h"

#include <QPointer>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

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
// passwords and its password fields disabled. Under "advanced" the user may
// give an OAuth2 client of their own (OAUTH_CLIENT_ID, OAUTH_CLIENT_SECRET):
// it is used in place of the build's, and makes sign-in possible in a build
// without one. Beside the button: whether the account is signed in.
class SignInBox : public QWidget
{
    Q_OBJECT

public:
    using UrlOpener = std::function<bool(const QUrl &)>;
    struct TokenSaveResult
    {
        std::optional<QString> error; // why it was not kept, for the user
        bool forThisRunOnly = false; // kept in memory: gone when the program ends
    };
    // Stores the tokens of a finished sign-in (account name, tokens); runs
    // off the UI thread.
    using TokenSaver = std::function<TokenSaveResult(const QString &, const auth::TokenSet &)>;
    enum class SignInState { Unknown, SignedIn, NotSignedIn, KeyringSilent };
    // Tells whether an account has a kept sign-in; runs off the UI thread
    // (the keyring may take its whole time-out).
    using StateReader = std::function<SignInState(const QString &account)>;
    // Forgets an account's kept sign-in; runs off the UI thread. False: the
    // keyring did not take the removal.
    using SignOut = std::function<bool(const QString &account)>;

    explicit SignInBox(QWidget *parent = nullptr);
    ~SignInBox() override;

    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    void setTokenSaver(TokenSaver saver) { m_saveTokens = std::move(saver); }
    void setStateReader(StateReader reader);
    void setSignOut(SignOut signOut);
    // The language of the box and its messages (idioma: 0 Spanish, else
    // English); a message on show stays in the language it was given in.
    void setLanguage(int idioma);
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
    // Forgets the shown account's sign-in (its choice stays).
    void signOut();
    QString statusText() const;
    SignInState signInState() const { return m_state; }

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
    std::optional<auth::Provider> withOwnClient(std::optional<auth::Provider> provider) const;
    QString value(const char *column) const;
    QString text(const char *name) const;
    void buildOwnClient(QGridLayout *grid, int row);
    void ownClientEdited(const char *column, const QString &text);
    void refresh();
    void signInFinished();
    void setStatus(const QString &text);
    void readState();
    void showState(SignInState state);
    void runOffUiThread(std::function<void()> work);

    accounts::AccountModel *m_model = nullptr;
    int m_row = -1;
    QComboBox *m_choice = nullptr; // authenticationChoice
    QPushButton *m_signIn = nullptr; // signInButton
    QPushButton *m_cancel = nullptr; // cancelSignInButton
    QPushButton *m_signOutButton = nullptr; // signOutButton
    bool m_signingOut = false;
    SignOut m_signOut;
    QLabel *m_status = nullptr; // signInStatus
    QLabel *m_stateLabel = nullptr; // signInState
    QToolButton *m_ownClientButton = nullptr; // ownClientButton
    QWidget *m_ownClient = nullptr; // ownClientFields
    QLineEdit *m_ownClientId = nullptr; // ownClientId
    QLineEdit *m_ownClientSecret = nullptr; // ownClientSecret
    QLabel *m_ownClientSecretLabel = nullptr;
    SignInState m_state = SignInState::Unknown;
    // Answers of the state reader for an earlier account (or an earlier
    // read) are dropped.
    quint64 m_stateRead = 0;
    StateReader m_readState;
    QPointer<auth::SignIn> m_running;
    QString m_runningAccount;
    UrlOpener m_openUrl;
    TokenSaver m_saveTokens;
    int m_language = 1;
    QPointer<QThreadPool> m_tokenWorkers;
};

} // namespace zumbex::ui
