#include "core/polling/newmailregister.h"

#include "core/alerts/alertrecord.h"

namespace zumbex::polling {

void NewMailRegister::clear()
{
    clearExceptBlockList();
    BlockedSenders.clear();
    BlockedDomains.clear();
}

void NewMailRegister::clearExceptBlockList()
{
    for (QStringList *list :
         {&SeenUids,         &SeenAccounts,   &SeenFlags,       &FoundUids,      &FoundAccounts,
          &FoundSeenFlags,   &HistoryUids,    &HistoryAccounts, &HistorySenders, &HistorySubjects,
          &HistoryDates,     &AlertTags,      &AlertUids,       &AlertSenders,   &AlertTexts,
          &AlertAccounts,    &AlertUids2,     &AlertDates,      &AccountNames,   &AccountBackColors,
          &AccountInkColors, &ReachedAccounts})
        list->clear();
}

int NewMailRegister::indexOfTag(QStringView tag) const
{
    if (tag.isEmpty())
        return -1;
    for (qsizetype i = 0; i < AlertTags.size(); ++i) {
        if (AlertTags.at(i) == tag)
            return int(i);
    }
    return -1;
}

int NewMailRegister::indexOfAlertText(QStringView alertText) const
{
    return indexOfTag(alertTextTag(alertText));
}

int NewMailRegister::indexOfAlert(QStringView account, QStringView alertText) const
{
    const qsizetype count = std::min(AlertAccounts.size(), AlertTexts.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (AlertAccounts.at(i) == account && AlertTexts.at(i) == alertText)
            return int(i);
    }
    return -1;
}

int NewMailRegister::indexOfAccountStyle(const QString &accountName) const
{
    const QString wanted = alerts::asciiUpper(accountName);
    for (qsizetype i = 0; i < AccountNames.size(); ++i) {
        if (alerts::asciiUpper(AccountNames.at(i)) == wanted)
            return int(i);
    }
    return -1;
}

QString alertTextTag(QStringView alertText)
{
    constexpr qsizetype tagStart = 5; // after " ID: "
    if (alertText.size() <= tagStart)
        return {};
    QStringView rest = alertText.mid(tagStart);
    const qsizetype lineEnd = rest.indexOf(u'\r');
    return (lineEnd < 0 ? rest : rest.left(lineEnd)).toString();
}

} // namespace zumbex::polling
