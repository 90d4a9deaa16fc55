#include "core/polling/newmailregister.h"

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
         {&SeenUids, &SeenAccounts, &SeenFlags, &FoundUids, &FoundAccounts, &FoundSeenFlags,
          &HistoryUids, &HistoryAccounts, &HistorySenders, &HistorySubjects, &HistoryDates,
          &AccountNames, &AccountBackColors, &AccountInkColors, &ReachedAccounts})
        list->clear();
    Alerts.clear();
    alertsStored = false;
}

namespace {

QStringList alertField(const std::vector<alerts::AlertRecord> &records,
                       QString alerts::AlertRecord::*field)
{
    QStringList list;
    list.reserve(qsizetype(records.size()));
    for (const alerts::AlertRecord &record : records)
        list.append(record.*field);
    return list;
}

} // namespace

QStringList NewMailRegister::AlertTags() const
{
    return alertField(Alerts, &alerts::AlertRecord::tag);
}

QStringList NewMailRegister::AlertUids() const
{
    return alertField(Alerts, &alerts::AlertRecord::uid);
}

QStringList NewMailRegister::AlertSenders() const
{
    return alertField(Alerts, &alerts::AlertRecord::sender);
}

QStringList NewMailRegister::AlertTexts() const
{
    return alertField(Alerts, &alerts::AlertRecord::text);
}

QStringList NewMailRegister::AlertAccounts() const
{
    return alertField(Alerts, &alerts::AlertRecord::account);
}

QStringList NewMailRegister::AlertDates() const
{
    return alertField(Alerts, &alerts::AlertRecord::date);
}

int NewMailRegister::indexOfTag(QStringView tag) const
{
    if (tag.isEmpty())
        return -1;
    for (size_t i = 0; i < Alerts.size(); ++i) {
        if (Alerts[i].tag == tag)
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
    for (size_t i = 0; i < Alerts.size(); ++i) {
        if (Alerts[i].account == account && Alerts[i].text == alertText)
            return int(i);
    }
    return -1;
}

int NewMailRegister::indexOfAccountStyle(const QString &accountName) const
{
    const QString wanted = asciiUpper(accountName);
    for (qsizetype i = 0; i < AccountNames.size(); ++i) {
        if (asciiUpper(AccountNames.at(i)) == wanted)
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
