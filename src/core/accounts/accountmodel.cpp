/*
 * Specializes RowTableModel for the CUENTAS table, taking its columns from the schema, and adds
 * the editor's row rules: defaults for a new account, server presets, copying the incoming
 * credentials to SMTP, and alert styles chosen by index. Every method goes through appendRow or
 * setValue, so the changes stay pending until the row is submitted.
 */
#include "core/accounts/accountmodel.h"

#include "core/accounts/accountcatalog.h"
#include "core/store/schema.h"

namespace zumbex::accounts {

namespace {

RowTableModel::Source cuentasSource()
{
    RowTableModel::Source source;
    source.table = QStringLiteral("CUENTAS");
    // An unknown table gives an empty column list; the RowTableModel constructor then has no
    // columns to validate.
    if (const store::TableDef *def = store::findTable(source.table)) {
        for (const store::ColumnDef &column : def->columns)
            source.columns << QLatin1String(column.name);
    }
    return source;
}

} // namespace

AccountModel::AccountModel(store::Connection &connection, QObject *parent)
    : RowTableModel(connection, cuentasSource(), parent)
{ }

int AccountModel::addAccount()
{
    // New accounts start with TLS; plain text is the user's explicit choice.
    return appendRow({{QStringLiteral("SEG"), yesText()},
                      {QStringLiteral("IMAP"), noText()},
                      {QStringLiteral("SEG3"), yesText()},
                      {QStringLiteral("ID_AVISO"), 0}});
}

void AccountModel::applyPreset(int row, const ServerPreset &preset)
{
    setValue(row, u"POP", QString::fromLatin1(preset.pop));
    setValue(row, u"PUERTO", preset.puerto);
    setValue(row, u"SEG", QString::fromLatin1(preset.seg));
    setValue(row, u"IMAP", QString::fromLatin1(preset.imap));
    setValue(row, u"SMTP", QString::fromLatin1(preset.smtp));
    setValue(row, u"PUERTO_SMTP", preset.puertoSmtp);
    setValue(row, u"SEG3", QString::fromLatin1(preset.seg3));
}

void AccountModel::copyCredentials(int row)
{
    setValue(row, u"USUARIO_SMTP", value(row, u"USUARIO"));
    setValue(row, u"CLAVE_SMTP", value(row, u"CLAVE"));
}

bool AccountModel::applyDefaultStyle(int row)
{
    // Only an existing row whose NOMBRE_AVISO is empty gets a style, so a name already set is
    // never overwritten. For example, ID_AVISO 2 fills in METROPOLIS UI DARK and its two colours.
    if (row < 0 || row >= rowCount() || !isEmptyValue(value(row, u"NOMBRE_AVISO")))
        return false;
    // An empty ID_AVISO reads as 0, which is the first style.
    const int index = value(row, u"ID_AVISO").toInt();
    if (index < 0 || index >= int(alertStyles().size()))
        return false;
    applyStyle(row, index);
    return true;
}

void AccountModel::applyStyle(int row, int index)
{
    // An index outside the table leaves the row untouched.
    if (index < 0 || index >= int(alertStyles().size()))
        return;
    const AlertStyle &style = alertStyles()[index];
    setValue(row, u"NOMBRE_AVISO", QString::fromLatin1(style.name));
    setValue(row, u"FONDO", style.fondo);
    setValue(row, u"TINTA", style.tinta);
}

} // namespace zumbex::accounts
