#include "core/alerts/alertrecord.h"

#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

namespace zumbex::alerts {

AlertKind alertKind(const QString &caption)
{
    if (caption.size() > 5 && caption.startsWith(QLatin1String("***")))
        return AlertKind::Birthday;
    if (caption.size() > 5 && caption.startsWith(QLatin1String("**")))
        return AlertKind::Event;
    return AlertKind::Mail;
}

std::optional<int> alertTagNumber(const QString &text)
{
    if (text.size() < 8)
        return std::nullopt;
    bool ok = false;
    const int value = text.mid(5, 3).trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::vector<PendingAlert> readPendingAlerts(store::Connection &connection)
{
    std::vector<PendingAlert> pending;
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT MENSAJE_AVISO_CUENTA, MENSAJE_AVISO, MENSAJE_AVISO_COLOR_TINTA, "
                       "MENSAJE_AVISO_COLOR_FONDO, MENSAJEID, CUENTA, DESDE_EMAIL, FECHA "
                       "FROM MENSAJES ORDER BY rowid"));
    while (query.next()) {
        PendingAlert alert;
        alert.caption = query.text(0);
        alert.text = query.text(1);
        AlertRecord &record = alert.record;
        record.inkColor = query.text(2);
        record.backColor = query.text(3);
        record.uid = query.text(4);
        record.account = query.text(5).isEmpty() ? alert.caption : query.text(5);
        record.sender = query.text(6);
        record.date = query.text(7);
        record.text = alert.text;
        if (alertTagNumber(alert.text))
            record.tag = alert.text.mid(5, 3);
        pending.push_back(std::move(alert));
    }
    return pending;
}

void completeFromRegister(std::vector<PendingAlert> &pending,
                          const std::vector<AlertRecord> &registerAlerts)
{
    std::vector<bool> used(registerAlerts.size(), false);
    for (PendingAlert &alert : pending) {
        for (size_t i = 0; i < registerAlerts.size(); ++i) {
            const AlertRecord &candidate = registerAlerts[i];
            if (used[i] || candidate.account != alert.record.account
                || store::RowWriter::fit(u"MENSAJES", u"MENSAJEID", candidate.uid).toString()
                    != alert.record.uid
                || !candidate.text.startsWith(alert.text))
                continue;
            used[i] = true;
            const QString ink = alert.record.inkColor;
            const QString back = alert.record.backColor;
            alert.record = candidate;
            alert.record.inkColor = ink;
            alert.record.backColor = back;
            break;
        }
    }
}

QString asciiUpper(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return upper;
}

const AccountStyle *findAccountStyle(const std::vector<AccountStyle> &styles,
                                     const QString &caption)
{
    const QString wanted = asciiUpper(caption);
    for (const AccountStyle &style : styles) {
        if (asciiUpper(style.name) == wanted)
            return &style;
    }
    return nullptr;
}

std::optional<quint32> colourNumber(const QString &decimal)
{
    bool ok = false;
    const qint64 value = decimal.trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > 0xFFFFFF)
        return std::nullopt;
    return quint32(value);
}

quint32 colourToRgb(quint32 colour)
{
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

} // namespace zumbex::alerts
