/*
 * Tests the visual styles against the application: the list and numbering of style names, applying
 * a style by name, and how stylesheet templates are filled from a palette. Applying a style must
 * set both the application palette and a stylesheet that a shown window picks up, with every text
 * colour readable on its background by the WCAG contrast measure. An unknown name must be refused
 * and leave the current style, palette and name as they were. The data-driven cases apply a
 * different style first, so that each case can see the window's colour change.
 */
#include "ui/styles/visualstyles.h"

#include <QApplication>
#include <QRegularExpression>
#include <QWidget>
#include <QtTest>

#include <cmath>

using namespace zumbex::ui;

namespace {

// WCAG relative luminance: each sRGB channel is made linear, then weighted by how bright it looks.
// White gives 1 and black gives 0.
double luminance(const QColor &color)
{
    const auto channel = [](double c) {
        // Channels at or below 0.03928 lie on the straight part of the sRGB curve, and above it on
        // the power part.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
        + 0.0722 * channel(color.blueF());
}

// WCAG contrast ratio, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger luminance always goes on top, so argument order does not matter. For example,
    // white on black gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The exact order `visualStyleNames()` must return. The rows of both data functions are built from
// it.
const QStringList kNames {"Auric",
                          "Carbon",
                          "Cobalt XEMedia",
                          "Golden Graphite",
                          "Metropolis UI Black",
                          "Metropolis UI Blue",
                          "Metropolis UI Dark",
                          "Metropolis UI Green"};

} // namespace

class TestVisualStyles : public QObject
{
    Q_OBJECT

private slots:
    void namesInSkinOrder();
    void styleAppliesByName_data();
    void styleAppliesByName();
    void unknownNameKeepsTheLook();
    void everyPaletteFillsTheTemplate_data();
    void everyPaletteFillsTheTemplate();
};

void TestVisualStyles::namesInSkinOrder()
{
    QCOMPARE(visualStyleNames(), kNames);
    // Number 3 must give "Golden Graphite", and 8, which is past the list's last index, must give
    // "Auric".
    QCOMPARE(visualStyleName(3), QStringLiteral("Golden Graphite"));
    QCOMPARE(visualStyleName(8), QStringLiteral("Auric"));
}

void TestVisualStyles::styleAppliesByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before");
    // "before" is the next name around the list, so for i = 7 it is "Auric". Because the names are
    // distinct, each row applies two different styles.
    for (int i = 0; i < kNames.size(); ++i)
        QTest::newRow(qPrintable(kNames[i])) << kNames[i] << kNames[(i + 1) % kNames.size()];
}

void TestVisualStyles::styleAppliesByName()
{
    QFETCH(QString, name);
    QFETCH(QString, before);

    QWidget window;
    window.resize(200, 100);
    window.show();
    // The window must be exposed so that its palette reflects the application palette once a style
    // is applied.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(applyVisualStyle(before));
    const QColor previous = window.palette().color(QPalette::Window);
    QVERIFY(applyVisualStyle(name));
    QCOMPARE(currentVisualStyle(), name);
    QVERIFY(qApp->styleSheet().contains(QLatin1String("QPushButton")));

    const auto palette = visualStylePalette(name);
    QVERIFY(palette.has_value());
    // This check fails if the previous style shares this style's Window colour.
    QVERIFY(window.palette().color(QPalette::Window) != previous);
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                            QPalette::Button, QPalette::Highlight})
        QCOMPARE(window.palette().color(role), palette->color(role));

    // Legible: every text colour stands out from what it is drawn on.
    const struct
    {
        QPalette::ColorRole text, ground;
    } pairs[] = {{QPalette::WindowText, QPalette::Window},
                 {QPalette::Text, QPalette::Base},
                 {QPalette::Text, QPalette::AlternateBase},
                 {QPalette::ButtonText, QPalette::Button},
                 {QPalette::HighlightedText, QPalette::Highlight},
                 {QPalette::ToolTipText, QPalette::ToolTipBase}};
    for (const auto &pair : pairs) {
        const double ratio = contrast(palette->color(pair.text), palette->color(pair.ground));
        // The failure message shows the two roles as their enum numbers, followed by the ratio.
        QVERIFY2(
            ratio >= 4.5,
            qPrintable(QStringLiteral("%1 on %2: %3").arg(pair.text).arg(pair.ground).arg(ratio)));
    }
    // Disabled text is dimmer than enabled text, yet still readable.
    const double enabled = contrast(palette->color(QPalette::Text), palette->color(QPalette::Base));
    const double disabled = contrast(palette->color(QPalette::Disabled, QPalette::Text),
                                     palette->color(QPalette::Base));
    // Disabled text must have lower contrast than enabled text on Base, yet still reach at least
    // 2.5.
    QVERIFY(disabled < enabled);
    QVERIFY(disabled >= 2.5);
}

void TestVisualStyles::unknownNameKeepsTheLook()
{
    QVERIFY(applyVisualStyle(QStringLiteral("Carbon")));
    // The palette is taken after Carbon is applied, so a refused name must leave the palette
    // exactly equal to it.
    const QPalette palette = QApplication::palette();
    QVERIFY(!applyVisualStyle(QStringLiteral("Windows XP")));
    QCOMPARE(currentVisualStyle(), QStringLiteral("Carbon"));
    QCOMPARE(QApplication::palette(), palette);
}

void TestVisualStyles::everyPaletteFillsTheTemplate_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kNames)
        QTest::newRow(qPrintable(name)) << name;
}

// A word of the template that a palette lacks (or misspells) would leave its
// rule unreadable to Qt, which drops it without a word: the style would lose
// that part of its look unnoticed.
void TestVisualStyles::everyPaletteFillsTheTemplate()
{
    QFETCH(QString, name);
    QVERIFY(applyVisualStyle(name));
    const QString sheet = qApp->styleSheet();
    // Any `@word@` left behind means the palette has no value for that placeholder. On failure,
    // the whole sheet is printed.
    QVERIFY2(!sheet.contains(QRegularExpression(QStringLiteral("@[A-Za-z0-9-]+@"))),
             qPrintable(sheet));
    // Shapes shared by every look come from the template, colours from the palette.
    QVERIFY(sheet.contains(QLatin1String("QCheckBox::indicator:checked")));
    // Exactly one hover rule must be present, whichever style is applied.
    QCOMPARE(sheet.count(QLatin1String("QPushButton:hover")), 1);

    const QHash<QString, QString> palette {{QStringLiteral("accent"), QStringLiteral("#123456")}};
    // Every occurrence of a placeholder is replaced, not just the first.
    QCOMPARE(composeStyleSheet(QStringLiteral("a { color: @accent@; border: 1px solid @accent@; }"),
                               palette),
             QStringLiteral("a { color: #123456; border: 1px solid #123456; }"));
    // A placeholder with no matching key makes the whole result empty rather than a partly filled
    // sheet.
    QVERIFY(composeStyleSheet(QStringLiteral("a { color: @acent@; }"), palette).isEmpty());
}

// `QTEST_MAIN` creates the QApplication that the widget tests and `qApp` need.
QTEST_MAIN(TestVisualStyles)
#include "tst_visualstyles.moc"
