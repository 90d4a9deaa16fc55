/*
 * Carries out the actions of the alert menu on the store and builds the menu captions. The actions
 * mark CORREO rows seen, delete a message's MENSAJES rows, stamp reminders with today's date and
 * add BLOQUEADOS entries, each written through RowWriter. closeMessageAsSeen runs its update,
 * insert, delete and count inside one Transaction, which commits only after the count, so the seen
 * mark and the deletion are committed together.
 */
#include "core/alerts/alertactions.h"

#include "core/l10n/texts.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

namespace zumbex::alerts {

using store::RowWriter;

int closeMessageAsSeen(store::Connection &connection, const AlertRecord &record)
{
    // The keys are passed through RowWriter::fit for the CORREO columns, so they compare equal to
    // stored values that were cut to those widths.
    const QVariant uid = RowWriter::fit(u"CORREO", u"UID", record.uid);
    const QVariant account = RowWriter::fit(u"CORREO", u"CUENTAID", record.account);

    store::Transaction transaction(connection);
    RowWriter writer(connection);
    const int marked = writer.update(u"CORREO", {{QStringLiteral("VISTO"), true}},
                                     QStringLiteral("UID = ? AND CUENTAID = ?"), {uid, account});
    // No row matched, so one is inserted already seen; without it the message would have no CORREO
    // row marking it seen.
    if (marked == 0) {
        writer.insert(u"CORREO",
                      {{QStringLiteral("CUENTAID"), record.account},
                       {QStringLiteral("UID"), record.uid},
                       {QStringLiteral("VISTO"), true}});
    }
    // The MENSAJES keys are fitted again for that table's own columns, whose widths may differ
    // from CORREO's. Only rows of this account are deleted.
    writer.remove(u"MENSAJES", QStringLiteral("MENSAJEID = ? AND CUENTA = ?"),
                  {RowWriter::fit(u"MENSAJES", u"MENSAJEID", record.uid),
                   RowWriter::fit(u"MENSAJES", u"CUENTA", record.account)});
    // The count runs inside the transaction and after the delete, so it already leaves out the
    // rows just removed.
    store::Statement left = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM MENSAJES"));
    left.next();
    const int remaining = int(left.integer(0));
    transaction.commit();
    return remaining;
}

int closeReminderForToday(store::Connection &connection, const QString &caption,
                          const l10n::ProgramTexts &texts, const QDate &today)
{
    const AlertKind kind = alertKind(caption);
    if (kind == AlertKind::Mail)
        return 0;
    const bool birthday = kind == AlertKind::Birthday;
    const QString &prefix = birthday ? texts.BirthdayCaptionPrefix : texts.EventCaptionPrefix;
    // The prefix is skipped by length only and is not compared. For example, a birthday caption of
    // 17 characters with a 10-character prefix gives mid(10, 17 − 10 − 4) = 3 characters as the
    // key.
    const qsizetype suffix = birthday ? 4 : 3; // " ***" or " **"
    // A caption too short to hold the prefix and the stars would give a negative length, so it
    // changes nothing.
    if (caption.size() < prefix.size() + suffix)
        return 0;
    const QString key = caption.mid(prefix.size(), caption.size() - prefix.size() - suffix);
    RowWriter writer(connection);
    // Every row with exactly that name or subject is stamped, so duplicates close together. The
    // return value counts all of them.
    if (birthday)
        return writer.update(u"CUMPLEANOS", {{QStringLiteral("FECHA_AVISO"), today}},
                             QStringLiteral("NOMBRE = ?"), {key});
    return writer.update(u"CALENDARIO", {{QStringLiteral("FECHA_AVISO"), today}},
                         QStringLiteral("ASUNTO = ?"), {key});
}

int markAccountSeen(store::Connection &connection, const QString &account)
{
    // SQLite's UPPER() turns only the ASCII letters into capitals, as wanted here.
    return RowWriter(connection)
        .update(u"CORREO", {{QStringLiteral("VISTO"), true}},
                QStringLiteral("UPPER(CUENTAID) = UPPER(?)"), {account});
}

int markAllSeen(store::Connection &connection)
{
    return RowWriter(connection).update(u"CORREO", {{QStringLiteral("VISTO"), true}}, {}, {});
}

void addBlockEntry(store::Connection &connection, const QString &value, BlockKind kind)
{
    RowWriter(connection)
        .insert(u"BLOQUEADOS",
                {{QStringLiteral("PALABRA"), value},
                 {QStringLiteral("CODIGO"),
                  kind == BlockKind::Sender ? QStringLiteral("E") : QStringLiteral("D")}});
}

QString markReadCaption(const l10n::ProgramTexts &texts, const QString &account)
{
    return texts.MarkReadText + QStringLiteral(" <") + account + QLatin1Char('>');
}

QString blockSenderCaption(const l10n::ProgramTexts &texts, const QString &address)
{
    return texts.BlockSenderText + QStringLiteral(" <") + address + QLatin1Char('>');
}

QString blockDomainCaption(const l10n::ProgramTexts &texts, const QString &address)
{
    // Unlike the other two captions, there is no space before '<'. An address without '@' shows as
    // "<>".
    return texts.BlockDomainText + QLatin1Char('<') + domainOf(address) + QLatin1Char('>');
}

} // namespace zumbex::alerts
