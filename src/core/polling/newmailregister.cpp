#include "core/polling/newmailregister.h"

namespace zumbex::polling {

QString asciiUpper(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            c = QChar(char16_t(u - (u'a' - u'A')));
    }
    return result;
}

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
