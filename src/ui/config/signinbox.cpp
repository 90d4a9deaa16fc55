#include "ui/config/signinbox.h"

#include "core/accounts/accountmodel.h"
#include "core/auth/signin.h"
#include "core/auth/signintexts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>

namespace zumbex::ui {

namespace {

const QString kAuthentication = QStringLiteral("AUTENTICACION");

} // namespace

SignInBox::SignInBox(QWidget *parent)
    : QWidget(parent)
    , m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("signInBox"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(QStringLiteral("Authentication"), this);
    label->setObjectName(QStringLiteral("authenticationLabel"));
    grid->addWidget(label, 0, 0);
    m_choice = new QComboBox(this);
    m_choice->setObjectName(QStringLiteral("authenticationChoice"));
    m_choice->addItems({QStringLiteral("Password"), QStringLiteral("Sign in with the provider")});
    grid->addWidget(m_choice, 0, 1);
    m_signIn = new QPushButton(QStringLiteral("Sign in"), this);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelSignInButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_signIn);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("signInStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(m_status, 2, 0, 1, 2);

    connect(m_choice, &QComboBox::activated, this, [this](int index) { choose(index == 1); });
    connect(m_signIn, &QPushButton::clicked, this, &SignInBox::startSignIn);
    connect(m_cancel, &QPushButton::clicked, this, &SignInBox::cancelSignIn);
    refresh();
}

SignInBox::~SignInBox()
{
    if (m_running)
        m_running->cancel();
}

QString SignInBox::value(const char *column) const
{
    if (!m_model || m_row < 0 || m_row >= m_model->rowCount())
        return {};
    const QVariant v = m_model->value(m_row, QString::fromLatin1(column));
    return accounts::RowTableModel::isEmptyValue(v) ? QString() : v.toString().trimmed();
}

std::optional<auth::Provider> SignInBox::hostProvider() const
{
    if (auto provider = auth::providerForHost(value("POP")))
        return provider;
    return auth::providerForHost(value("SMTP"));
}

std::optional<auth::Provider> SignInBox::accountProvider() const
{
    if (const QString chosen = value("AUTENTICACION"); !chosen.isEmpty())
        return auth::providerById(chosen);
    return hostProvider();
}

void SignInBox::setAccount(accounts::AccountModel *model, int row)
{
    const bool other = m_model != model || m_row != row;
    if (other) {
        cancelSignIn();
        setStatus({});
    }
    m_model = model;
    m_row = row;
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
    if (signIn && provider && provider->isUsable()) {
        m_model->setValue(m_row, kAuthentication, provider->id);
        // No password is kept for an account that signs in.
        m_model->setValue(m_row, u"CLAVE", QString());
        m_model->setValue(m_row, u"CLAVE_SMTP", QString());
    } else {
        m_model->setValue(m_row, kAuthentication, QString());
        if (signIn && provider) {
            setStatus(QStringLiteral("This build has no sign-in for %1: use an app password.")
                          .arg(provider->name));
        }
    }
    refresh();
}

void SignInBox::presetApplied()
{
    if (!m_model || m_row < 0)
        return;
    // The provider of the servers the preset put in, not an earlier choice.
    m_model->setValue(m_row, kAuthentication, QString());
    choose(hostProvider().has_value());
}

void SignInBox::startSignIn()
{
    const std::optional<auth::Provider> provider = accountProvider();
    if (!provider || m_running || !isSignInChosen())
        return;
    m_runningAccount = value("DENOMINACION");
    if (m_runningAccount.isEmpty()) {
        setStatus(QStringLiteral("Give the account a name before signing in."));
        return;
    }
    auto *signIn = new auth::SignIn(*provider, value("USUARIO"), this);
    m_running = signIn;
    connect(signIn, &auth::SignIn::finished, this, &SignInBox::signInFinished);
    connect(signIn, &auth::SignIn::openUrl, this, [this, provider](const QUrl &url) {
        if (m_openUrl(url)) {
            setStatus(QStringLiteral("Waiting for the sign-in with %1 in the browser...")
                          .arg(provider->name));
        } else {
            // No browser could be started: the user opens the address.
            setStatus(QStringLiteral("Open this address in a browser to sign in with %1: %2")
                          .arg(provider->name, url.toString(QUrl::FullyEncoded)));
        }
    });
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
    auth::SignIn *signIn = m_running;
    if (!signIn)
        return;
    signIn->deleteLater();
    m_running = nullptr;
    if (signIn->outcome() != auth::SignIn::Outcome::SignedIn) {
        setStatus(signIn->error());
        refresh();
        return;
    }
    const auth::TokenSet tokens = signIn->tokens();
    const QString account = m_runningAccount;
    if (m_model && m_row >= 0 && !tokens.address.isEmpty() && value("USUARIO").isEmpty()) {
        m_model->setValue(m_row, u"USUARIO", tokens.address);
        m_model->setValue(m_row, u"USUARIO_SMTP", tokens.address);
    }
    setStatus(QStringLiteral("Saving the sign-in..."));
    // The keyring blocks: store the tokens on a thread of their own.
    QPointer<SignInBox> self(this);
    const TokenSaver save = m_saveTokens;
    const int language = m_language;
    const auto work = [self, save, account, tokens, language] {
        const TokenSaveResult saved = save
            ? save(account, tokens)
            : TokenSaveResult {QStringLiteral("The sign-in cannot be kept."), false};
        const QString status = saved.error
            ? *saved.error
            : auth::signedInText(language, tokens.address, saved.forThisRunOnly);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, status, ok = !saved.error, account] {
                if (!self)
                    return;
                self->setStatus(status);
                self->refresh();
                if (ok)
                    emit self->signedIn(account);
            },
            Qt::QueuedConnection);
    };
    if (m_tokenWorkers) {
        m_tokenWorkers->start(work);
    } else {
        QThread *thread = QThread::create(work);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
    refresh();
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
    setVisible(provider.has_value() || chosen);
    m_choice->setCurrentIndex(chosen ? 1 : 0);
    m_choice->setEnabled(!m_running);
    m_signIn->setEnabled(chosen && !m_running);
    m_signIn->setText(provider ? QStringLiteral("Sign in with %1").arg(provider->name)
                               : QStringLiteral("Sign in"));
    m_cancel->setEnabled(bool(m_running));
    emit passwordsApply(!chosen);
}

} // namespace zumbex::ui
