#pragma once

#include "core/store/sqlite.h"

#include <QStringList>

namespace zumbex::test {

// The rows a query yields, each as its column texts joined with "|".
inline QStringList tableRows(store::Connection &db, const QString &sql)
{
    QStringList result;
    store::Statement query = db.prepare(sql);
    while (query.next()) {
        QStringList values;
        for (int c = 0; c < query.columnCount(); ++c)
            values << query.text(c);
        result << values.join(u'|');
    }
    return result;
}

} // namespace zumbex::test
