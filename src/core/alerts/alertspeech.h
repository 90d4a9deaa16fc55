#pragma once

#include "core/alerts/alertrecord.h"

#include <QString>

namespace zumbex::alerts {

// What a screen reader says for one alert: the account (or the reminder's
// title), the sender and the subject, without markup.
struct SpokenAlert
{
    QString caption;
    QString sender;
    QString subject;

    // "account: sender, subject", leaving out what is empty.
    QString announcement() const;
};

// A mail alert speaks from its message record; an alert without one (the
// test alert, reminders) from its text: the lines after the From and Subject
// labels of either language, else all its lines as the subject.
SpokenAlert spokenAlert(const QString &caption, const QString &text, const AlertRecord &record);

} // namespace zumbex::alerts
