#pragma once

#include <QString>

#include <array>
#include <optional>

namespace zumbex::accounts {

// An account's alert style: its name as stored in CUENTAS.NOMBRE_AVISO and
// the two colours (0x00BBGGRR colour numbers) stored in FONDO and TINTA.
struct AlertStyle
{
    const char *name;
    int fondo;
    int tinta;
};

// The seven alert styles, in the order of the style list.
const std::array<AlertStyle, 7> &alertStyles();
// Index of a style by its name; nothing when the name is not one of them.
std::optional<int> alertStyleIndex(const QString &name);

// Server settings of a public mail service, filled in by a preset button.
struct ServerPreset
{
    const char *button; // objectName of the preset's button
    const char *caption;
    const char *pop; // incoming host (POP3 or IMAP)
    int puerto;
    const char *seg;
    const char *imap;
    const char *smtp;
    int puertoSmtp;
    const char *seg3;
};

// GMAIL POP, GMAIL IMAP, OUTLOOK POP, OUTLOOK IMAP.
const std::array<ServerPreset, 4> &serverPresets();

// The texts of the yes/no columns.
inline QString yesText()
{
    return QStringLiteral("SI");
}
inline QString noText()
{
    return QStringLiteral("NO");
}
// The account check reads "SI" and also "0" as yes.
bool isYesForCheck(const QString &flag);

} // namespace zumbex::accounts
