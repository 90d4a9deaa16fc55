/*
 * Builds the program's looks from a fixed table of eight named styles. Each row gives a palette
 * through paletteOf and names a palette file whose values fill the shared sheet template.
 * applyVisualStyle reads the base sheet and composes the style's own sheet first. Only when both
 * are non-empty does it switch to Fusion, set the palette and the sheet, and record the name that
 * currentVisualStyle returns. The ":/styles" files can be read only after initResources has
 * registered the resources, and applyVisualStyle calls it itself.
 */
#include "ui/styles/visualstyles.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>

static void initZumbexResources()
{
    // The resource initialiser must be named outside any namespace.
    Q_INIT_RESOURCE(zumbex);
}

namespace zumbex::ui {

namespace {

// One row of kStyles: a display name, the base name of its palette file, and the palette colours
// as #rrggbb texts.
struct VisualStyle
{
    const char *name;
    const char *sheet; // its palette: resources/styles/<sheet>.palette
    // Palette colours; the bevel shades (light, mid, dark...) follow from button.
    const char *window, *windowText, *base, *alternateBase, *text, *button, *buttonText, *highlight,
        *highlightedText, *link, *disabledText, *toolTipBase, *toolTipText;
};

// clang-format off
constexpr VisualStyle kStyles[] = {
    {"Auric", "auric",
     "#26221c", "#efe3c2", "#1b1813", "#231f19", "#f3e9cf", "#3a3226", "#f3e2b3",
     "#c9a02c", "#1b1813", "#e8c25a", "#8a8068", "#2f281d", "#f3e9cf"},
    {"Carbon", "carbon",
     "#242526", "#e4e4e4", "#19191a", "#202122", "#ededed", "#333436", "#ededed",
     "#e8772e", "#111111", "#ff9a52", "#7c7d80", "#2a2b2d", "#ededed"},
    {"Cobalt XEMedia", "cobalt-xemedia",
     "#17233b", "#dce6fa", "#0f1a2e", "#15213a", "#e6eeff", "#243658", "#e6eeff",
     "#4f8ff0", "#0b1424", "#8fb8ff", "#7f8fae", "#1c2c4a", "#e6eeff"},
    {"Golden Graphite", "golden-graphite",
     "#37383b", "#ececec", "#2a2b2d", "#313235", "#f0f0f0", "#46474b", "#f2f2f2",
     "#d9a93a", "#1e1e1e", "#f0c460", "#8e8f92", "#404144", "#f0f0f0"},
    {"Metropolis UI Black", "metropolis-ui-black",
     "#0b0b0b", "#f2f2f2", "#000000", "#141414", "#ffffff", "#1f1f1f", "#ffffff",
     "#e6e6e6", "#000000", "#9ecbff", "#7a7a7a", "#1f1f1f", "#ffffff"},
    {"Metropolis UI Blue", "metropolis-ui-blue",
     "#f0f4f9", "#1a1a1a", "#ffffff", "#f3f7fc", "#111111", "#dfe9f5", "#10243e",
     "#1a62b8", "#ffffff", "#1a62b8", "#8a96a6", "#ffffff", "#10243e"},
    {"Metropolis UI Dark", "metropolis-ui-dark",
     "#2b2b2e", "#f1f1f1", "#1e1e1e", "#252526", "#f1f1f1", "#3c3c40", "#f1f1f1",
     "#0e639c", "#ffffff", "#59a7ff", "#808084", "#252526", "#f1f1f1"},
    {"Metropolis UI Green", "metropolis-ui-green",
     "#eff6ef", "#17231a", "#ffffff", "#f2f8f2", "#111111", "#d9ebda", "#123018",
     "#2b7a3b", "#ffffff", "#22703a", "#8a9a8c", "#ffffff", "#123018"},
};
// clang-format on

const VisualStyle *findStyle(const QString &name)
{
    // Exact, case-sensitive match on the display name, not the sheet name.
    for (const VisualStyle &style : kStyles) {
        if (name == QLatin1String(style.name))
            return &style;
    }
    return nullptr;
}

QPalette paletteOf(const VisualStyle &style)
{
    const auto c = [](const char *hex) {
        return QColor(QLatin1String(hex));
    };
    const QColor button = c(style.button);
    const QColor window = c(style.window);
    // The two-colour constructor derives every role from button and window; the calls below then
    // replace most roles with the table's colours.
    QPalette palette(button, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, c(style.windowText));
    palette.setColor(QPalette::Base, c(style.base));
    palette.setColor(QPalette::AlternateBase, c(style.alternateBase));
    palette.setColor(QPalette::Text, c(style.text));
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, c(style.buttonText));
    palette.setColor(QPalette::BrightText, Qt::white);
    // The bevel shades come from button: lighter(150) raises its brightness by half, and
    // darker(170) divides it by 1.7, so Dark is the deepest shade.
    palette.setColor(QPalette::Light, button.lighter(150));
    palette.setColor(QPalette::Midlight, button.lighter(125));
    palette.setColor(QPalette::Mid, button.darker(130));
    palette.setColor(QPalette::Dark, button.darker(170));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 160));
    palette.setColor(QPalette::Highlight, c(style.highlight));
    palette.setColor(QPalette::HighlightedText, c(style.highlightedText));
    palette.setColor(QPalette::Link, c(style.link));
    palette.setColor(QPalette::LinkVisited, c(style.link).darker(115));
    palette.setColor(QPalette::ToolTipBase, c(style.toolTipBase));
    palette.setColor(QPalette::ToolTipText, c(style.toolTipText));
    // Placeholder text uses the text colour at alpha 128 of 255, half transparent.
    QColor placeholder = c(style.text);
    placeholder.setAlpha(128);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    const QColor disabled = c(style.disabledText);
    // In the Disabled group the four text roles share disabledText, and the highlight drops to a
    // slightly darker button colour.
    for (const auto role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, button.darker(115));
    return palette;
}

QString readSheet(const QString &resource)
{
    QFile file(resource);
    // An unreadable resource gives an empty text; applyVisualStyle treats that as a failure, and
    // readPalette then yields no values.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// `name: value;` declarations, as in a style sheet; the value runs to the
// semicolon (a gradient's own colons included).
QHash<QString, QString> readPalette(const QString &resource)
{
    // The match is non-greedy and spans lines, so each comment is removed on its own and the text
    // between two comments survives.
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    QHash<QString, QString> values;
    const QString text = readSheet(resource).remove(comment);
    for (const QString &declaration : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        // A declaration counts only with a name before its first colon, and a later declaration of
        // the same name replaces the earlier one. Example: "button: #3a3226" gives the key button
        // with the value #3a3226.
        if (colon > 0)
            values.insert(declaration.left(colon).trimmed(), declaration.mid(colon + 1).trimmed());
    }
    return values;
}

} // namespace

QString composeStyleSheet(const QString &templateText, const QHash<QString, QString> &palette)
{
    // Every look shares the template's shapes; a word a palette does not
    // give would silently drop its rule, so it fails the whole sheet.
    static const QRegularExpression slot(QStringLiteral("@([A-Za-z0-9-]+)@"));
    QString sheet;
    qsizetype done = 0;
    for (auto it = slot.globalMatch(templateText); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const auto value = palette.constFind(match.captured(1));
        if (value == palette.constEnd())
            return {};
        // Copies the template text between the previous slot and this one, then the value.
        // Example: "a{color:@text@}" with text = #fff gives "a{color:#fff}".
        sheet += QStringView(templateText).mid(done, match.capturedStart() - done);
        sheet += *value;
        done = match.capturedEnd();
    }
    // Adds the tail after the last slot; a template with no slot comes back unchanged.
    sheet += QStringView(templateText).mid(done);
    return sheet;
}

namespace {

QString &appliedStyle()
{
    // A function-local static, so the name exists whenever it is first asked for; only
    // applyVisualStyle writes it.
    static QString name;
    return name;
}

} // namespace

void initResources()
{
    // The static's initialiser runs the registration once; later calls only read the stored flag.
    static const bool done = (initZumbexResources(), true);
    Q_UNUSED(done);
}

QStringList visualStyleNames()
{
    QStringList names;
    for (const VisualStyle &style : kStyles)
        names << QLatin1String(style.name);
    return names;
}

QString visualStyleName(int idSkinGlobal)
{
    // Example: 8 or -1 gives "Auric", the first row.
    if (idSkinGlobal < 0 || idSkinGlobal >= int(std::size(kStyles)))
        idSkinGlobal = 0;
    return QLatin1String(kStyles[idSkinGlobal].name);
}

std::optional<QPalette> visualStylePalette(const QString &name)
{
    if (const VisualStyle *style = findStyle(name))
        return paletteOf(*style);
    return std::nullopt;
}

bool applyVisualStyle(const QString &name)
{
    initResources();
    const VisualStyle *style = findStyle(name);
    // Without a QApplication there is nothing to style.
    if (!style || !qApp)
        return false;
    const QString base = readSheet(QStringLiteral(":/styles/base.qss"));
    const QString own = composeStyleSheet(
        readSheet(QStringLiteral(":/styles/template.qss")),
        readPalette(QStringLiteral(":/styles/%1.palette").arg(QLatin1String(style->sheet))));
    // Both sheets are read and composed before anything changes, so a missing file or an unfilled
    // @word@ leaves the palette, style and sheet as they were.
    if (base.isEmpty() || own.isEmpty())
        return false;

    // Fusion draws every control from the palette, so the palette alone
    // already gives a consistent look; the sheet adds the style's character.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The palette is set before the sheet, and the name is recorded only after both, so
    // currentVisualStyle names the look now on screen.
    QApplication::setPalette(paletteOf(*style));
    qApp->setStyleSheet(base + QLatin1Char('\n') + own);
    appliedStyle() = QLatin1String(style->name);
    return true;
}

QString currentVisualStyle()
{
    return appliedStyle();
}

} // namespace zumbex::ui
