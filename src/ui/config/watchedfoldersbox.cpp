/*
 * Keeps the IMAP folders an account watches as a list of check boxes whose ticks reach the store
 * only through save(). showAccount() fills the list from the store. The button runs a one-server
 * account check whose login function lists the server's folders instead of just logging in; on
 * success the list is rebuilt from that listing and keeps the current ticks. The m_filling flag
 * lets fill() and clear() rebuild the list without marking it changed, so m_changed records only
 * the user's own ticking.
 */
#include "ui/config/watchedfoldersbox.h"

#include "core/l10n/texts.h"
#include "core/mail/mailboxsession.h"
#include "core/polling/watchedfolders.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace zumbex::ui {

WatchedFoldersBox::WatchedFoldersBox(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(l10n::message(u"watchedFoldersButton", 0), this);
    m_button->setObjectName(QStringLiteral("watchedFoldersButton"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("watchedFolders"));
    m_list->setMaximumHeight(90);
    layout->addWidget(m_button);
    layout->addWidget(m_list);
    connect(m_button, &QPushButton::clicked, this, &WatchedFoldersBox::listServerFolders);
    // itemChanged also fires for every item fill() adds or ticks; the m_filling guard keeps those
    // out of m_changed.
    connect(m_list, &QListWidget::itemChanged, this, [this] {
        if (!m_filling)
            m_changed = true;
    });

    // The listing logs in as the check does and keeps what LIST gave: the
    // runner reports on this thread once the worker is done with it.
    auto listed = std::make_shared<std::vector<mail::ListedFolder>>();
    // The runner's worker writes the listing into the shared vector, and the success handler below
    // reads it; holding it through a shared_ptr keeps it alive for both lambdas.
    m_runner = new accounts::AccountCheckRunner(
        accounts::AccountCheckRunner::LoginFunction([listed](const mail::ServerSettings &server) {
            *listed = mail::listAccountFolders(server);
            return mail::LoginReport {true, false};
        }),
        this);
    connect(m_runner, &accounts::AccountCheckRunner::checkSucceeded, this, [this, listed] {
        const QStringList ticks = ticked();
        // Rebuilding keeps what is ticked now, so a listing does not lose the user's choice; with
        // nothing ticked it starts from the inbox alone.
        fill(*listed, ticks.isEmpty() ? QStringList {mail::inboxFolder} : ticks);
        listed->clear();
    });
    connect(m_runner, &accounts::AccountCheckRunner::checkFailed, this,
            [this](int, const QString &reason) {
                emit listingFailed(l10n::message(u"FoldersFailed", m_language).arg(reason));
            });
    // The button is disabled only when a listing actually starts; finished gives it back.
    connect(m_runner, &accounts::AccountCheckRunner::finished, this,
            [this] { m_button->setEnabled(true); });
}

void WatchedFoldersBox::setAccessTokenSource(auth::AccessTokenSource source)
{
    m_runner->setAccessTokenSource(std::move(source));
}

void WatchedFoldersBox::setLanguage(int idioma)
{
    m_language = idioma;
    m_button->setText(l10n::message(u"watchedFoldersButton", idioma));
}

void WatchedFoldersBox::showAccount(store::Connection &connection, const QString &account)
{
    const QStringList stored = polling::watchedFolders(connection, account);
    std::vector<mail::ListedFolder> folders;
    for (const QString &name : stored)
        folders.push_back({name, {}, true});
    fill(folders, stored);
    // A listing still running from an earlier account keeps the button disabled until its finished
    // signal.
    m_button->setEnabled(!isListing());
}

void WatchedFoldersBox::clear()
{
    m_filling = true;
    m_list->clear();
    m_filling = false;
    m_changed = false;
}

QStringList WatchedFoldersBox::ticked() const
{
    QStringList names;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem *item = m_list->item(i);
        if (item->checkState() == Qt::Checked)
            names << item->data(Qt::UserRole).toString();
    }
    return names;
}

void WatchedFoldersBox::save(store::Connection &connection, const QString &account)
{
    if (!m_changed)
        return;
    // m_changed is cleared only after the store returns, so a save that throws leaves the ticks
    // pending for another try.
    polling::saveWatchedFolders(connection, account, ticked());
    m_changed = false;
}

void WatchedFoldersBox::listServerFolders()
{
    if (isListing() || !m_plan)
        return;
    std::optional<accounts::CheckPlan> plan = m_plan();
    if (!plan || plan->servers.empty())
        return;
    // Only the plan's first server is logged in to; listing folders needs just the incoming one.
    plan->servers.resize(1); // the incoming server alone
    plan->idioma = m_language;
    // start() may refuse the plan, and the button then stays enabled.
    if (m_runner->start(*plan))
        m_button->setEnabled(false);
}

bool WatchedFoldersBox::isListing() const
{
    return m_runner->isRunning();
}

void WatchedFoldersBox::fill(const std::vector<mail::ListedFolder> &folders,
                             const QStringList &ticked)
{
    m_filling = true;
    m_list->clear();
    for (const mail::ListedFolder &folder : folders) {
        // Folders that are not selectable get no row, so they can never be ticked or saved.
        if (!folder.selectable)
            continue;
        auto *item = new QListWidgetItem(mail::listedFolderLabel(folder), m_list);
        item->setData(Qt::UserRole, folder.name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A ticked name that mail::isInbox accepts matches any folder it also accepts, whatever
        // the exact text of the two names; other names must match exactly.
        const bool on = std::any_of(ticked.begin(), ticked.end(), [&](const QString &name) {
            return mail::isInbox(name) ? mail::isInbox(folder.name) : name == folder.name;
        });
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
}

} // namespace zumbex::ui
