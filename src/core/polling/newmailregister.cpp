/*
 * Lists each alert record's tag, keeping the order of the alert register.
 */
#include "core/polling/newmailregister.h"

namespace zumbex::polling {

QStringList NewMailRegister::AlertTags() const
{
    QStringList tags;
    tags.reserve(qsizetype(Alerts.size()));
    for (const alerts::AlertRecord &record : Alerts)
        tags.append(record.tag);
    return tags;
}

} // namespace zumbex::polling
