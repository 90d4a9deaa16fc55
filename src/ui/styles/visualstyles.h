#pragma once

#include <QHash>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <optional>

namespace zumbex::ui {

// The program's visual styles, carried in its resources: a palette for every
// window plus a style sheet that shapes buttons, fields, grids, menus and
// tabs. Every style's sheet is one template (resources/styles/template.qss)
// filled in from the style's own palette file (<style>.palette). The sheets colour only buttons,
// menus, tabs, grid headers, group titles, tool tips and status bars; windows, labels, fields and
// grids take their colours from the palette, so a window that sets its own
// colours keeps them. Two Qt rules hold under a program-wide sheet: a palette
// set on a window does not reach its child widgets (set it on the widgets that
// show the colours, or give the window a style sheet of its own), and a
// button's colours come from the sheet.

// The style names in the order of the preference ID_SkinGlobal (0 to 7).
QStringList visualStyleNames();

// The style of an ID_SkinGlobal value; a value outside 0 to 7 gives style 0.
QString visualStyleName(int idSkinGlobal);

// The palette of a style; nothing for an unknown name.
std::optional<QPalette> visualStylePalette(const QString &name);

// Applies a style to the whole program by name (palette and style sheet, over
// Qt's Fusion style). False when no style has that name or its sheet cannot
// be read; the program then keeps its current look.
bool applyVisualStyle(const QString &name);

// The template with every @word@ replaced by the palette's value of that
// word; empty when the palette lacks one.
QString composeStyleSheet(const QString &templateText, const QHash<QString, QString> &palette);

// The name of the style applied last; empty before the first.
QString currentVisualStyle();

// Makes the program's resources (pictures, icons, styles) available; safe to
// call more than once.
void initResources();

} // namespace zumbex::ui
