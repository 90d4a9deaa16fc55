/*
 * Shows, for one row of an account model, whether the account logs in with a password or by
 * signing in with a provider, and runs that sign-in. setAccount binds a model and row; value()
 * reads the row's columns; accountProvider() picks the provider from the stored choice or the
 * server hosts; and refresh() brings every control back in line with the row. A sign-in runs as an
 * auth::SignIn child object. Its tokens are stored, and state reads and sign-outs run, through
 * runOffUiThread. Their results are posted back to the UI thread, where a QPointer drops them if
 * the box is gone.
 */
#include "ui/config/signinbox.h"

#include "core/accounts/accountmodel.h"
#include "core/auth/signin.h"
#include "core/auth/signintexts.h"
#include "core/store/schema.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

namespace zumbex::ui {

namespace {

// Column that holds the chosen provider's id; an empty value means password login, as
// isSignInChosen() tests.
const QString kAuthentication = QStringLiteral("AUTENTICACION");
// Columns of the user's own client in the CUENTAS table, used both for reading the row and for the
// edits' width limits.
constexpr char kOwnClientId[] = "OAUTH_CLIENT_ID";
constexpr char kOwnClientSecret[] = "OAUTH_CLIENT_SECRET";

} // namespace

// The result of m_openUrl decides whether the status says it is waiting or asks the user to open
// the address.
SignInBox::SignInBox(QWidget *parent)
    : QWidget(parent)
    , m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("signInBox"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("authenticationLabel"));
    grid->addWidget(label, 0, 0);
    m_choice = new QComboBox(this);
    m_choice->setObjectName(QStringLiteral("authenticationChoice"));
    // Two blank items whose texts setLanguage fills from authenticationChoice.0 and .1; index 1
    // means signing in.
    m_choice->addItems({QString(), QString()});
    grid->addWidget(m_choice, 0, 1);
    m_signIn = new QPushButton(this);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancelSignInButton"));
    m_signOutButton = new QPushButton(this);
    m_signOutButton->setObjectName(QStringLiteral("signOutButton"));
    m_stateLabel = new QLabel(this);
    m_stateLabel->setObjectName(QStringLiteral("signInState"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_signIn);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_signOutButton);
    buttons->addWidget(m_stateLabel);
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("signInStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(m_status, 2, 0, 1, 2);
    // The fold button takes row 3 and its fields row 4.
    buildOwnClient(grid, 3);

    // activated is emitted only for the user's own choice, so refresh() setting the index does not
    // call choose() again.
    connect(m_choice, &QComboBox::activated, this, [this](int index) { choose(index == 1); });
    connect(m_signIn, &QPushButton::clicked, this, &SignInBox::startSignIn);
    connect(m_cancel, &QPushButton::clicked, this, &SignInBox::cancelSignIn);
    connect(m_signOutButton, &QPushButton::clicked, this, &SignInBox::signOut);
    // Captions are looked up by object name, so this runs only once every named child exists.
    setLanguage(m_language);
}

// Folded away: most users never need it, and an id typed in by mistake
// would stop the build's from being used.
void SignInBox::buildOwnClient(QGridLayout *grid, int row)
{
    m_ownClientButton = new QToolButton(this);
    m_ownClientButton->setObjectName(QStringLiteral("ownClientButton"));
    m_ownClientButton->setCheckable(true);
    m_ownClientButton->setAutoRaise(true);
    m_ownClientButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_ownClientButton->setArrowType(Qt::RightArrow);
    grid->addWidget(m_ownClientButton, row, 0, 1, 2);
    m_ownClient = new QWidget(this);
    m_ownClient->setObjectName(QStringLiteral("ownClientFields"));
    auto *fields = new QGridLayout(m_ownClient);
    fields->setContentsMargins(0, 0, 0, 0);
    auto *idLabel = new QLabel(m_ownClient);
    idLabel->setObjectName(QStringLiteral("ownClientIdLabel"));
    m_ownClientId = new QLineEdit(m_ownClient);
    m_ownClientId->setObjectName(QStringLiteral("ownClientId"));
    m_ownClientSecretLabel = new QLabel(m_ownClient);
    m_ownClientSecretLabel->setObjectName(QStringLiteral("ownClientSecretLabel"));
    m_ownClientSecret = new QLineEdit(m_ownClient);
    m_ownClientSecret->setObjectName(QStringLiteral("ownClientSecret"));
    // The secret is readable only while it is being edited.
    m_ownClientSecret->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    for (QLineEdit *edit : {m_ownClientId, m_ownClientSecret}) {
        // The lambda keeps this pointer to a static array, so it stays valid for the widget's
        // lifetime.
        const char *column = edit == m_ownClientId ? kOwnClientId : kOwnClientSecret;
        // The limit comes from the schema's column width; if the table or column is not found, no
        // limit is set.
        if (const store::TableDef *table = store::findTable(u"CUENTAS")) {
            if (const store::ColumnDef *def
                = store::findColumn(*table, QString::fromLatin1(column)))
                edit->setMaxLength(def->width);
        }
        // textEdited fires only for typing, so refresh() calling setText does not write back into
        // the row.
        connect(edit, &QLineEdit::textEdited, this,
                [this, column](const QString &typed) { ownClientEdited(column, typed); });
    }
    idLabel->setBuddy(m_ownClientId);
    m_ownClientSecretLabel->setBuddy(m_ownClientSecret);
    fields->addWidget(idLabel, 0, 0);
    fields->addWidget(m_ownClientId, 0, 1);
    fields->addWidget(m_ownClientSecretLabel, 1, 0);
    fields->addWidget(m_ownClientSecret, 1, 1);
    grid->addWidget(m_ownClient, row + 1, 0, 1, 2);
    connect(m_ownClientButton, &QToolButton::toggled, this, [this](bool open) {
        m_ownClientButton->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_ownClient->setVisible(open);
    });
    // Starts folded; setAccount and choose() open it when the account needs it.
    m_ownClient->setVisible(false);
}

void SignInBox::ownClientEdited(const char *column, const QString &typed)
{
    // With no account bound, typing is ignored.
    if (!m_model || m_row < 0)
        return;
    // Whitespace is trimmed and blank input is stored as a null value; for example "  abc " stores
    // "abc" and "   " stores nothing.
    const QString trimmed = typed.trimmed();
    m_model->setValue(m_row, QString::fromLatin1(column),
                      trimmed.isEmpty() ? QVariant() : QVariant(trimmed));
    // A changed own client can change the provider and its usability, so the controls are
    // recomputed.
    refresh();
}

void SignInBox::setLanguage(int idioma)
{
    m_language = idioma;
    // Walks all descendants, the folded fields included; only labels and buttons whose name has a
    // text are relabelled.
    for (QWidget *widget : findChildren<QWidget *>()) {
        const QString caption = text(widget->objectName().toLatin1().constData());
        if (caption.isEmpty())
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget))
            label->setText(caption);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            button->setText(caption);
    }
    for (int item = 0; item < m_choice->count(); ++item)
        m_choice->setItemText(
            item, text(QStringLiteral("authenticationChoice.%1").arg(item).toLatin1().constData()));
    // Re-shows the state so its label takes the new language.
    showState(m_state);
    refresh();
}

QString SignInBox::text(const char *name) const
{
    return auth::signInText(QString::fromLatin1(name), m_language);
}

SignInBox::~SignInBox()
{
    // A running sign-in is cancelled before the box goes away.
    if (m_running)
        m_running->cancel();
}

QString SignInBox::value(const char *column) const
{
    // A missing model or an out-of-range row reads as empty, so every caller treats a vanished
    // account as blank.
    if (!m_model || m_row < 0 || m_row >= m_model->rowCount())
        return {};
    const QVariant v = m_model->value(m_row, QString::fromLatin1(column));
    return accounts::RowTableModel::isEmptyValue(v) ? QString() : v.toString().trimmed();
}

std::optional<auth::Provider> SignInBox::withOwnClient(std::optional<auth::Provider> provider) const
{
    // No provider stays no provider; the own client is applied only to a known one.
    if (!provider)
        return provider;
    return auth::withOwnClient(*provider, value(kOwnClientId), value(kOwnClientSecret));
}

std::optional<auth::Provider> SignInBox::hostProvider() const
{
    // The POP host wins; for example, an unknown POP host with a known SMTP host gives the SMTP
    // host's provider.
    if (auto provider = auth::providerForHost(value("POP")))
        return withOwnClient(provider);
    return withOwnClient(auth::providerForHost(value("SMTP")));
}

std::optional<auth::Provider> SignInBox::accountProvider() const
{
    // A stored choice wins over the hosts; an id that providerById does not know gives no provider
    // and does not fall back to the hosts.
    if (const QString chosen = value("AUTENTICACION"); !chosen.isEmpty())
        return withOwnClient(auth::providerById(chosen));
    return hostProvider();
}

void SignInBox::setAccount(accounts::AccountModel *model, int row)
{
    // When the same row is set again, the controls are only refreshed, so a running sign-in and
    // its status are kept.
    const bool other = m_model != model || m_row != row;
    if (other) {
        // A sign-in that belongs to the previous account is cancelled before the new one is bound.
        cancelSignIn();
        setStatus({});
    }
    m_model = model;
    m_row = row;
    if (other) {
        // Open where the account needs it: the user gave a client of their
        // own, or the build has none for the provider.
        const std::optional<auth::Provider> provider = accountProvider();
        // For example, a provider that isUsable() rejects because the build has no client for it
        // opens the fields.
        m_ownClientButton->setChecked(!value(kOwnClientId).isEmpty()
                                      || (provider && !provider->isUsable()));
        // Runs after m_model and m_row change, so the state is read for the new account.
        readState();
    }
    refresh();
    if (other)
        emit accountShown();
}

bool SignInBox::isSignInChosen() const
{
    return !value("AUTENTICACION").isEmpty();
}

void SignInBox::choose(bool signIn)
{
    if (!m_model || m_row < 0)
        return;
    const std::optional<auth::Provider> provider = accountProvider();
    // Sign-in is stored only for a usable provider; a stored password would not be used, so both
    // are cleared.
    if (signIn && provider && provider->isUsable()) {
        m_model->setValue(m_row, kAuthentication, provider->id);
        // No password is kept for an account that signs in.
        m_model->setValue(m_row, u"CLAVE", QString());
        m_model->setValue(m_row, u"CLAVE_SMTP", QString());
    } else {
        m_model->setValue(m_row, kAuthentication, QString());
        // When the user asked for sign-in but the provider has no usable client, the reason is
        // shown and the own-client fields open; with no provider at all, password login simply
        // stays.
        if (signIn && provider) {
            setStatus(text("NoClientText").arg(provider->name));
            m_ownClientButton->setChecked(true);
        }
    }
    readState();
    refresh();
}

void SignInBox::presetApplied()
{
    if (!m_model || m_row < 0)
        return;
    // The provider of the servers the preset put in, not an earlier choice.
    m_model->setValue(m_row, kAuthentication, QString());
    // With the choice cleared, accountProvider() falls back to the hosts, so sign-in is chosen
    // only if the preset's hosts name a provider.
    choose(hostProvider().has_value());
}

void SignInBox::startSignIn()
{
    const std::optional<auth::Provider> provider = accountProvider();
    // Ignored with no provider, a sign-in already running, or password login chosen.
    if (!provider || m_running || !isSignInChosen())
        return;
    // The account's name is kept so that the tokens are stored under the account that started,
    // even if another one is shown by the end.
    m_runningAccount = value("DENOMINACION");
    if (m_runningAccount.isEmpty()) {
        setStatus(text("NameFirstText"));
        return;
    }
    auto *signIn = new auth::SignIn(*provider, value("USUARIO"), this);
    signIn->setLanguage(m_language);
    m_running = signIn;
    connect(signIn, &auth::SignIn::finished, this, &SignInBox::signInFinished);
    // The provider is captured by value, so its name stays available after the account changes.
    connect(signIn, &auth::SignIn::openUrl, this, [this, provider](const QUrl &url) {
        if (m_openUrl(url)) {
            setStatus(text("WaitingText").arg(provider->name));
        } else {
            // No browser could be started: the user opens the address.
            setStatus(
                text("OpenAddressText").arg(provider->name, url.toString(QUrl::FullyEncoded)));
        }
    });
    // If the sign-in cannot start, its error is shown and the object is scheduled for deletion.
    if (!signIn->start()) {
        setStatus(signIn->error());
        signIn->deleteLater();
    }
    refresh();
}

void SignInBox::cancelSignIn()
{
    if (m_running)
        m_running->cancel();
}

void SignInBox::signInFinished()
{
    // Returns early when nothing is running, so a second finish does nothing.
    auth::SignIn *signIn = m_running;
    if (!signIn)
        return;
    // deleteLater keeps the object alive for the outcome, error and tokens read below.
    signIn->deleteLater();
    m_running = nullptr;
    if (signIn->outcome() != auth::SignIn::Outcome::SignedIn) {
        setStatus(signIn->error());
        refresh();
        return;
    }
    const auth::TokenSet tokens = signIn->tokens();
    const QString account = m_runningAccount;
    // The signed-in address fills both user names only when the row has none, so a user name that
    // was typed in is kept.
    if (m_model && m_row >= 0 && !tokens.address.isEmpty() && value("USUARIO").isEmpty()) {
        m_model->setValue(m_row, u"USUARIO", tokens.address);
        m_model->setValue(m_row, u"USUARIO_SMTP", tokens.address);
    }
    setStatus(text("SavingText"));
    // The keyring blocks: store the tokens on a thread of their own.
    QPointer<SignInBox> self(this);
    // The saver and language are copied so the worker never touches the widget; only the QPointer
    // crosses back.
    const TokenSaver save = m_saveTokens;
    const int language = m_language;
    const auto work = [self, save, account, tokens, language] {
        const TokenSaveResult saved
            = save ? save(account, tokens) : TokenSaveResult {QString(), false};
        const QString status = saved.error
            ? auth::signInText(u"NotKeptText", language).arg(*saved.error)
            : auth::signedInText(language, tokens.address, saved.forThisRunOnly);
        // Posting to the application object runs the lambda on the UI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, status, ok = !saved.error, account] {
                if (!self)
                    return;
                self->setStatus(status);
                // Marks signed in only if the same account is still shown; bumping m_stateRead
                // drops any pending state read that could overwrite it.
                if (ok && self->value("DENOMINACION") == account) {
                    ++self->m_stateRead;
                    self->showState(SignInState::SignedIn);
                }
                self->refresh();
                // Emitted for the stored account even if another account is now shown.
                if (ok)
                    emit self->signedIn(account);
            },
            Qt::QueuedConnection);
    };
    runOffUiThread(work);
    refresh();
}

void SignInBox::setSignOut(SignOut signOut)
{
    // The sign-out button is visible only when a sign-out is set.
    m_signOut = std::move(signOut);
    refresh();
}

void SignInBox::signOut()
{
    const QString account = value("DENOMINACION");
    // Refused while a sign-in or another sign-out runs, or when the account has no name.
    if (!m_signOut || m_running || m_signingOut || account.isEmpty())
        return;
    // Keeps the sign-out button disabled until the result comes back.
    m_signingOut = true;
    refresh();
    QPointer<SignInBox> self(this);
    runOffUiThread([self, account, forget = m_signOut] {
        const bool forgotten = forget(account);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, account, forgotten] {
                if (!self)
                    return;
                self->m_signingOut = false;
                // Status and state are updated only if the same account is still shown.
                if (self->value("DENOMINACION") == account) {
                    self->setStatus(forgotten ? QString() : self->text("SignOutFailedText"));
                    self->readState();
                }
                self->refresh();
            },
            Qt::QueuedConnection);
    });
}

void SignInBox::runOffUiThread(std::function<void()> work)
{
    // Uses the worker pool when one is set; otherwise a one-off thread deletes itself when it
    // finishes.
    if (m_tokenWorkers) {
        m_tokenWorkers->start(std::move(work));
    } else {
        QThread *thread = QThread::create(std::move(work));
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
}

void SignInBox::setStateReader(StateReader reader)
{
    m_readState = std::move(reader);
    readState();
}

void SignInBox::readState()
{
    // Each read is numbered and only the newest reply is shown; for example, if read 5 is pending
    // and switching accounts starts read 6, the late reply to 5 is dropped.
    const quint64 request = ++m_stateRead;
    const QString account = value("DENOMINACION");
    if (!isSignInChosen() || account.isEmpty() || !m_readState) {
        // Without a reader, a named sign-in account shows Unknown; password login or a nameless
        // account shows NotSignedIn.
        showState(isSignInChosen() && !account.isEmpty() ? SignInState::Unknown
                                                         : SignInState::NotSignedIn);
        return;
    }
    showState(SignInState::Unknown);
    QPointer<SignInBox> self(this);
    // The reader is copied into the task so the worker never reads members of the widget.
    runOffUiThread([self, request, account, read = m_readState] {
        const SignInState state = read(account);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, request, state] {
                if (self && self->m_stateRead == request)
                    self->showState(state);
            },
            Qt::QueuedConnection);
    });
}

void SignInBox::showState(SignInState state)
{
    m_state = state;
    const char *name = nullptr;
    switch (state) {
    case SignInState::SignedIn:
        name = "StateSignedIn";
        break;
    case SignInState::NotSignedIn:
        name = "StateNotSignedIn";
        break;
    case SignInState::KeyringSilent:
        name = "StateKeyringSilent";
        break;
    case SignInState::Unknown:
        break;
    }
    // Unknown has no text, so the label is blank while a read is pending.
    m_stateLabel->setText(name ? text(name) : QString());
    // Sign-out is possible only when signed in and nothing else is running.
    m_signOutButton->setEnabled(state == SignInState::SignedIn && !m_running && !m_signingOut);
}

QString SignInBox::statusText() const
{
    return m_status->text();
}

void SignInBox::setStatus(const QString &text)
{
    m_status->setText(text);
}

void SignInBox::refresh()
{
    const std::optional<auth::Provider> provider = accountProvider();
    const bool chosen = isSignInChosen();
    // Stays visible when a choice is stored but its id is unknown, so the user can switch back to
    // a password.
    setVisible(provider.has_value() || chosen);
    m_choice->setCurrentIndex(chosen ? 1 : 0);
    m_choice->setEnabled(!m_running);
    m_signIn->setEnabled(chosen && !m_running);
    m_signIn->setText(provider ? text("SignInWith").arg(provider->name) : text("signInButton"));
    m_cancel->setEnabled(bool(m_running));
    m_signOutButton->setVisible(chosen && bool(m_signOut));
    m_signOutButton->setEnabled(m_state == SignInState::SignedIn && !m_running && !m_signingOut);
    m_stateLabel->setVisible(chosen);
    // The edits show the row unless the user is typing in them.
    for (auto [edit, column] : {std::pair {m_ownClientId, kOwnClientId},
                                std::pair {m_ownClientSecret, kOwnClientSecret}}) {
        const QString stored = value(column);
        // The trimmed text is compared, so while typing "abc " the stored "abc" matches and the
        // trailing space and cursor are not reset.
        if (edit->text().trimmed() != stored)
            edit->setText(stored);
        edit->setEnabled(!m_running);
    }
    // The provider as the build alone knows it, without the own client, decides whether an own
    // client is optional or needed.
    const std::optional<auth::Provider> builds
        = provider ? auth::providerById(provider->id) : std::nullopt;
    m_ownClientId->setPlaceholderText(
        builds && builds->isUsable()
            ? text("OwnClientOptional")
            : text("OwnClientNeeded").arg(provider ? provider->name : QString()));
    // The secret field is shown only for providers that use a client secret.
    const bool secret = provider && provider->usesClientSecret;
    m_ownClientSecretLabel->setVisible(secret);
    m_ownClientSecret->setVisible(secret);
    // The account's passwords apply only while password login is chosen.
    emit passwordsApply(!chosen);
}

} // namespace zumbex::ui
