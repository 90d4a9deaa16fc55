#pragma once

#include <QString>
#include <QStringView>

#include <span>

namespace zumbex::l10n {

// What a screen reader says for one control: its name and, where the name
// alone does not tell what the control does, a description; Spanish and
// English, UTF-8; an "&" in the name marks the letter of a main button's
// mnemonic. `control` is the control's objectName in its window.
struct AccessibleRow
{
    const char *control;
    const char *spanish;
    const char *english;
    const char *spanishHelp = "";
    const char *englishHelp = "";
};

// One table per window; names a window builds itself (the alert's parts, the
// balloon) are in sharedAccessibleTexts().
std::span<const AccessibleRow> configurationAccessibleTexts();
std::span<const AccessibleRow> historyAccessibleTexts();
std::span<const AccessibleRow> viewerAccessibleTexts();
std::span<const AccessibleRow> sharedAccessibleTexts();

QString accessibleName(std::span<const AccessibleRow> table, QStringView control, int idioma);
// The letter that, with Alt, presses the control; null when it has none.
QChar accessibleMnemonic(std::span<const AccessibleRow> table, QStringView control, int idioma);
QString accessibleHelp(std::span<const AccessibleRow> table, QStringView control, int idioma);

} // namespace zumbex::l10n
