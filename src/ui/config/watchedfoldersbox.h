#pragma once

#include "core/accounts/accountcheck.h"
#include "core/auth/tokenstore.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace zumbex::store {
class Connection;
}

namespace zumbex::ui {

// The folders an IMAP account watches: a list to tick (watchedFolders) and
// the button that fills it with the server's folders, listed on a worker
// with the account's settings as the account check uses them. Ticks stay
// pending until save().
class WatchedFoldersBox : public QWidget
{
    Q_OBJECT

public:
    // The account's incoming server, as the check would log in to it;
    // nothing when the account is not filled in enough.
    using PlanFunction = std::function<std::optional<accounts::CheckPlan>()>;

    explicit WatchedFoldersBox(QWidget *parent = nullptr);

    void setPlanFunction(PlanFunction plan) { m_plan = std::move(plan); }
    void setAccessTokenSource(auth::AccessTokenSource source);
    void setLanguage(int idioma);

    // Shows the folders stored for the account (INBOX alone when none).
    void showAccount(store::Connection &connection, const QString &account);
    // Shows nothing (no account, or a POP3 one).
    void clear();
    // The ticked folders, as LIST names them.
    QStringList ticked() const;
    // Ticks changed since the account was shown or saved.
    bool changed() const { return m_changed; }
    // Stores the ticks for the account. Throws StoreError.
    void save(store::Connection &connection, const QString &account);

    // Lists the server's folders (the button's click).
    void listServerFolders();
    bool isListing() const;

signals:
    void listingFailed(const QString &message);

private:
    void fill(const std::vector<mail::ListedFolder> &folders, const QStringList &ticked);

    QListWidget *m_list = nullptr;
    QPushButton *m_button = nullptr;
    accounts::AccountCheckRunner *m_runner = nullptr;
    PlanFunction m_plan;
    int m_language = 0;
    bool m_changed = false;
    bool m_filling = false;
};

} // namespace zumbex::ui
