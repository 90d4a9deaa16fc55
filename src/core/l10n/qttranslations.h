#pragma once

namespace zumbex::l10n {

// Qt's own texts (the standard buttons of a question, the file dialog) in the
// interface language: Spanish installs Qt's Spanish translations from Qt's
// translations folder (Debian package qt6-translations-l10n), any other
// language removes them. False when the Spanish files are not installed; the
// program then goes on with Qt's English texts.
bool useQtTranslations(int idioma);

} // namespace zumbex::l10n
