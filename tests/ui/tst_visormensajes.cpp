/*
 * Tests the message-history window TVisor_Mensajes and its HistoryModel over a DataStore that init
 * rebuilds for every test with five CORREOTOTAL records. The expected lists show those records as
 * ids 1–5 in insertion order. The tests cover the search, where % and _ are wildcards, quotes are
 * literal and letter case folds, accented letters included. They also check the delayed search
 * while typing, headers in both languages, column widths, date reading and per-day colours, and
 * the colours of the selected row. Further tests cover deletion behind a confirmation, opening a
 * record in a TVisor_Mail viewer, and a history of 500 records. cleanup releases the store before
 * the environment.
 */
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"
#include "support/testenv.h"
#include "ui/styles/visualstyles.h"
#include "ui/viewing/visormail.h"
#include "ui/viewing/visormensajes.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <cmath>

using namespace zumbex;
using namespace zumbex::ui;

class TestVisorMensajes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void search_data();
    void search();
    void accentedSearch_data();
    void accentedSearch();
    void typingSearchesOnceASecondAfterTheLastLetter();
    void searchButtonSearchesAtOnce();
    void headersInBothLanguages_data();
    void headersInBothLanguages();
    void headersFollowALanguageWrittenMeanwhile();
    void columnWidthsFollowTheGrid();
    void dayColoursAndCellLook();
    void datesOfEitherLanguageShowInOneFormat();
    void selectedRowLegibleInEveryStyle();
    void deleteKeysAndMenuAskFirst();
    void doubleClickOpensTheMessage();
    void opensWithAFullHistory();

private:
    void addRecord(const QString &account, const QString &sender, const QString &subject,
                   const QString &fecha);
    static QList<qint64> ids(const HistoryModel &model);

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_store;
};

// Runs once for the whole class, so every test, and any that changes the locale, depends on it
// being Spanish again afterwards.
void TestVisorMensajes::initTestCase()
{
    // Stored date-time texts are written in the user's short date format.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
}

void TestVisorMensajes::init()
{
    // A new environment per test, so one test's deletions or preferences never reach the next.
    m_env = std::make_unique<test::TestEnvironment>();
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/Zumbex.DAT"),
                                                 QByteArrayLiteral("573640917756"));
    // The assertion treats a returned value as an error, so an empty result means the store
    // opened.
    QVERIFY(!m_store->start().has_value());
    // Dates give newest-first order 2 (4 Dec), 3 (3 Dec), 5 (2 Dec), 1 (1 Dec), with 4 last
    // because "not a date" cannot be read.
    addRecord("GMAIL", "Ana <ana@gmail.com>", "Hola", "01/12/2026 10:00:00");
    addRecord("WORK", "boss@work.org", "Informe 100 listo", "04/12/2026 11:00:00");
    addRecord("WORK", "o'brien@work.org", "Re: it's done", "03/12/2026 12:00:00");
    addRecord("GMAIL", "news@site.com", "Your gmail storage", "not a date");
    addRecord("WORK", "x@y.z", "plain_text", "02/12/2026 09:00:00");
}

void TestVisorMensajes::cleanup()
{
    // The store goes first, while the environment that holds its file still exists.
    m_store.reset();
    m_env.reset();
}

void TestVisorMensajes::addRecord(const QString &account, const QString &sender,
                                  const QString &subject, const QString &fecha)
{
    // The UID is sender followed by subject, which is how doubleClickOpensTheMessage links record
    // 2 to its MENSAJES row.
    store::RowWriter(m_store->connection())
        .insert(QStringLiteral("CORREOTOTAL"),
                {{QStringLiteral("UID"), sender + subject},
                 {QStringLiteral("CUENTAID"), account},
                 {QStringLiteral("VISTO"), false},
                 {QStringLiteral("REMITENTE"), sender},
                 {QStringLiteral("ASUNTO"), subject},
                 {QStringLiteral("FECHA"), fecha}});
}

// Record ids in the model's row order, the form every expected list in these tests takes.
QList<qint64> TestVisorMensajes::ids(const HistoryModel &model)
{
    QList<qint64> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.recordId(row);
    return out;
}

void TestVisorMensajes::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qint64>>("expected");
    // Newest message first; the record without a readable date last.
    QTest::newRow("empty: all, newest first") << "" << QList<qint64> {2, 3, 5, 1, 4};
    QTest::newRow("sender or subject, any case") << "GMAIL" << QList<qint64> {1, 4};
    QTest::newRow("sender") << "BOSS" << QList<qint64> {2};
    // % stands for any run of characters, here " 100 " in "Informe 100 listo".
    QTest::newRow("% is a wildcard") << "INFORME%LISTO" << QList<qint64> {2};
    QTest::newRow("% alone") << "%" << QList<qint64> {2, 3, 5, 1, 4};
    // The _ in the search also matches the literal underscore of "plain_text".
    QTest::newRow("_ is a wildcard") << "PLAIN_TEXT" << QList<qint64> {5};
    // The _ stands for the space in "Re: it's".
    QTest::newRow("_ matches any one character") << "RE:_IT" << QList<qint64> {3};
    QTest::newRow("a quote is searched as it is") << "O'BRIEN" << QList<qint64> {3};
    QTest::newRow("quote in the subject") << "IT'S" << QList<qint64> {3};
    // The text is matched literally and finds nothing, so it is not treated as part of the query.
    QTest::newRow("SQL-looking text") << "') OR 1=1 --" << QList<qint64> {};
    QTest::newRow("nothing") << "ZZZ" << QList<qint64> {};
}

void TestVisorMensajes::search()
{
    QFETCH(QString, text);
    QFETCH(QList<qint64>, expected);
    HistoryModel model(*m_store);
    model.reload(text);
    QCOMPARE(ids(model), expected);
}

// Typed as the search box keeps it (in capitals); every letter's case folds.
void TestVisorMensajes::accentedSearch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected"); // subjects, newest first
    const auto row = [](const char *tag, const char *typed, QStringList expected) {
        QTest::newRow(tag) << QString::fromUtf8(typed) << expected;
    };
    row("ñ and ú", "núñez", {"Reunión del miércoles"});
    row("á in capitals", "ÁLVAREZ", {"Cumpleaños"});
    row("é", "miércoles", {"Reunión del miércoles"});
    row("í and ñ", "íñigo", {"Índice"});
    row("ó", "reunión", {"Reunión del miércoles"});
    row("ü", "pingüino", {"Pingüino"});
    // Both Josés are found: the precomposed "José Núñez" and the decomposed one written with a
    // combining accent.
    row("accent kept apart from its letter", "JOSÉ", {"Reunión del miércoles", "Pingüino"});
    // Accents are not stripped, so a plain N does not match Ñ.
    row("plain letter finds no accented one", "NUNEZ", {});
    row("wildcards with accents", "ÍNDI_E%", {"Índice"});
}

void TestVisorMensajes::accentedSearch()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    // These four records are dated 7–10 December, newer than init's five, so they head the
    // newest-first list.
    addRecord("GMAIL", "José Núñez <jose@correo.es>", "Reunión del miércoles",
              "10/12/2026 10:00:00");
    addRecord("GMAIL", "MARÍA ÁLVAREZ <maria@correo.es>", "Cumpleaños", "09/12/2026 10:00:00");
    addRecord("WORK", "Íñigo <inigo@correo.es>", "Índice", "08/12/2026 10:00:00");
    // Written decomposed (e + combining acute), as some mail programs send it.
    addRecord("WORK", QStringLiteral("Jose\u0301 <jose@otro.es>"), "Pingüino",
              "07/12/2026 10:00:00");
    TVisor_Mensajes window(*m_store);
    // Upper-cased here to match what the box holds after typing, as
    // typingSearchesOnceASecondAfterTheLastLetter shows.
    window.searchBox()->setText(typed.toUpper());
    window.runSearch();
    QStringList subjects;
    for (int row = 0; row < window.model()->rowCount(); ++row)
        subjects << window.model()->cell(row, 3);
    QCOMPARE(subjects, expected);
}

void TestVisorMensajes::typingSearchesOnceASecondAfterTheLastLetter()
{
    TVisor_Mensajes window(*m_store);
    QSignalSpy searches(window.model(), &QAbstractItemModel::modelReset);
    // The box turns the typed letters to capitals and restarts its timer; the list is not yet
    // filtered.
    QTest::keyClicks(window.searchBox(), QStringLiteral("gmail"));
    QCOMPARE(window.searchBox()->text(), QStringLiteral("GMAIL"));
    QVERIFY(window.searchTimer()->isActive());
    QCOMPARE(window.model()->rowCount(), 5);
    // Half a second after the last letter no search has run.
    QTest::qWait(500);
    QCOMPARE(searches.count(), 0);
    // The search runs once within the next two seconds, leaving records 1 and 4.
    QTRY_COMPARE_WITH_TIMEOUT(searches.count(), 1, 2000);
    QCOMPARE(ids(*window.model()), (QList<qint64> {1, 4}));
    // Another 1.1 seconds without typing adds no second reset, so the timer fires once per pause.
    QTest::qWait(1100);
    QCOMPARE(searches.count(), 1);

    // Activation brings the whole list back; the box keeps its text.
    window.FormActivate();
    QCOMPARE(window.model()->rowCount(), 5);
    QCOMPARE(window.searchBox()->text(), QStringLiteral("GMAIL"));
}

void TestVisorMensajes::searchButtonSearchesAtOnce()
{
    TVisor_Mensajes window(*m_store);
    window.searchBox()->setText(QStringLiteral("BOSS"));
    // The search box's trailing action, found by object name.
    auto *button = window.searchBox()->findChild<QAction *>(QStringLiteral("BusquedaRightButton"));
    QVERIFY(button);
    button->trigger();
    // Triggering it searches at once and stops any pending timer.
    QVERIFY(!window.searchTimer()->isActive());
    QCOMPARE(ids(*window.model()), QList<qint64> {2});
}

void TestVisorMensajes::headersInBothLanguages_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QStringList>("headers");
    // The leading spaces are part of the expected header texts.
    QTest::newRow("Spanish") << 0
                             << QStringList {"        CUENTA", "        FECHA/HORA", " DESDE",
                                             " ASUNTO"};
    QTest::newRow("English") << 1
                             << QStringList {"        MAILBOX", "        DATE/TIME", " FROM",
                                             " SUBJECT"};
}

void TestVisorMensajes::headersInBothLanguages()
{
    QFETCH(int, idioma);
    QFETCH(QStringList, headers);
    {
        settings::Preferences preferences;
        preferences.writeInteger(QStringLiteral("Idioma"), idioma);
        QVERIFY(preferences.sync());
    }
    TVisor_Mensajes window(*m_store);
    QStringList shown;
    for (int column = 0; column < 4; ++column)
        shown << window.model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(shown, headers);
}

void TestVisorMensajes::headersFollowALanguageWrittenMeanwhile()
{
    {
        settings::Preferences preferences;
        preferences.writeInteger(QStringLiteral("Idioma"), 0);
        QVERIFY(preferences.sync());
    }
    TVisor_Mensajes window(*m_store);
    QCOMPARE(window.model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral(" ASUNTO"));
    {
        settings::Preferences preferences;
        // Written after the window exists; headerData reads the language when asked, so the header
        // changes without rebuilding the window.
        preferences.set(settings::Pref::Idioma, 1);
        QVERIFY(preferences.sync());
    }
    QCOMPARE(window.model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral(" SUBJECT"));
}

void TestVisorMensajes::columnWidthsFollowTheGrid()
{
    TVisor_Mensajes window(*m_store);
    window.show();
    window.resize(1140, 600);
    QCOMPARE(window.grid()->width(), 1140);
    QList<int> widths;
    for (int column = 0; column < 4; ++column)
        widths << window.grid()->columnWidth(column);
    // The date column is as wide as its longest text needs, 130 at least;
    // the sender and subject share the rest.
    const int date = widths[1];
    QVERIFY(date >= 130);
    const QFontMetrics metrics(window.grid()->font());
    QVERIFY(date > metrics.horizontalAdvance(QStringLiteral("04/12/2026 11:00:00")));
    // The sender and subject columns share what is left after 140 plus the date width, in a 40/60
    // split.
    QCOMPARE(widths,
             (QList<int> {100, date, qRound((1140 - 140 - date) * 0.4),
                          qRound((1140 - 140 - date) * 0.6)}));
    // 1140 − 140 − 130 = 870, giving 0.4 × 870 = 348 and 0.6 × 870 = 522.
    QCOMPARE(historyColumnWidths(1140), (std::array<int, 4> {100, 130, 348, 522}));
    // With a 170 date column, 884 − 140 − 170 = 574, and 229.6 and 344.4 round to 230 and 344.
    QCOMPARE(historyColumnWidths(884, 170), (std::array<int, 4> {100, 170, 230, 344}));
}

void TestVisorMensajes::datesOfEitherLanguageShowInOneFormat()
{
    // Written while the interface was Spanish, then English, then by an
    // older run in the desktop's way; unreadable text stays as it is.
    m_store->connection().execute(QStringLiteral("DELETE FROM CORREOTOTAL"));
    addRecord("GMAIL", "a@x.es", "es", "5/3/26 9:05:03");
    addRecord("GMAIL", "b@x.es", "en", "06/03/2026 18:00:00");
    addRecord("GMAIL", "c@x.es", "garbled", "not a date");
    for (int idioma : {0, 1}) {
        HistoryModel model(*m_store);
        model.setLanguage(idioma);
        model.reload({});
        QStringList dates;
        for (int row = 0; row < model.rowCount(); ++row)
            dates << model.cell(row, 1);
        // The short "5/3/26 9:05:03" is shown padded with a four-digit year, the long form is
        // kept, and the unreadable text stays as it is and sorts last, whichever language the
        // model uses.
        QCOMPARE(dates, QStringList({"06/03/2026 18:00:00", "05/03/2026 09:05:03", "not a date"}));
    }
}

void TestVisorMensajes::dayColoursAndCellLook()
{
    // A fixed seed makes the drawn colours the same on every run.
    QRandomGenerator random(7);
    const std::array<QColor, 31> colours = drawDayColours(random);
    for (int day = 1; day <= 31; ++day) {
        const QColor colour = colours[size_t(day - 1)];
        // The full channel depends on the day: day % 3 == 0 gives blue, 1 red and 2 green, so day
        // 4 has full red and day 3 full blue.
        const int full = day % 3 == 0 ? colour.blue()
            : day % 3 == 1            ? colour.red()
                                      : colour.green();
        QCOMPARE(full, 255);
        // Every other channel lies in 180–249, unless it also happens to be 255.
        for (int channel : {colour.red(), colour.green(), colour.blue()})
            QVERIFY2(channel == 255 || (channel >= 180 && channel <= 249),
                     qPrintable(colour.name()));
    }
    QCOMPARE(dayOfMonth(QStringLiteral("04/12/2026 11:00:00"), 0), 4);
    QCOMPARE(dayOfMonth(QStringLiteral("16/12/26 10:00:00"), 0), 16); // two-digit year
    QCOMPARE(dayOfMonth(QStringLiteral("04/12/2026 11:00:00"), 1), 4); // English: day first too
    // The ISO form also yields its day.
    QCOMPARE(dayOfMonth(QStringLiteral("2026-12-31T08:00:00"), 0), 31);
    // An unreadable date gives day 0.
    QCOMPARE(dayOfMonth(QStringLiteral("not a date"), 0), 0);
    // A text an earlier run wrote in the desktop's way still reads.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Month-first text with AM/PM, read through the US default locale, still yields day 16.
    QCOMPARE(dayOfMonth(QStringLiteral("12/16/26 10:00:00 PM"), 0), 16);
    QCOMPARE(historyDateTime(QStringLiteral("12/16/26 10:00:05 PM"), 1),
             QDateTime(QDate(2026, 12, 16), QTime(22, 0, 5)));
    // Restores the locale initTestCase set, on which later tests depend.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    QCOMPARE(historyDateTime(QStringLiteral("16/12/2026 9:05:03"), 0),
             QDateTime(QDate(2026, 12, 16), QTime(9, 5, 3)));

    HistoryModel model(*m_store);
    model.setDayColours(colours);
    model.reload();
    // Rows newest first: 2 is the 4th, 3 the 3rd, 5 the 2nd, 1 the 1st, 4 has no date.
    QCOMPARE(model.index(2, 2).data(Qt::BackgroundRole).value<QColor>(), colours[1]);
    QCOMPARE(model.index(2, 2).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    // Row 4, record 4, has no readable date and so no background colour.
    QVERIFY(!model.index(4, 0).data(Qt::BackgroundRole).isValid());
    // Rows 0 and 3 fall on the 4th and the 1st, both with full red; row 1, the 3rd, has full blue.
    QCOMPARE(model.index(0, 1).data(Qt::BackgroundRole).value<QColor>().red(), 255);
    QCOMPARE(model.index(3, 1).data(Qt::BackgroundRole).value<QColor>().red(), 255);
    QCOMPARE(model.index(1, 1).data(Qt::BackgroundRole).value<QColor>().blue(), 255);
    // Only the account column is bold; the sender column sets no font at all.
    QVERIFY(model.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model.index(0, 2).data(Qt::FontRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));

    TVisor_Mensajes window(*m_store);
    QCOMPARE(window.grid()->selectionBehavior(), QAbstractItemView::SelectRows);
}

namespace {

double luminance(const QColor &colour)
{
    // Each sRGB channel is brought to linear light: small values are divided by 12.92 and the rest
    // go through the 2.4 power curve.
    auto channel = [](double c) {
        c /= 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights 0.2126, 0.7152 and 0.0722 sum to 1, so white gives 1.0 and black 0.
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green())
        + 0.0722 * channel(colour.blue());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter luminance over the darker, each plus 0.05, ranges from 1 for equal colours to 21
    // for white on black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The selected row is drawn yellow with blue text whatever the style sheet of
// the visual style says about selections.
void TestVisorMensajes::selectedRowLegibleInEveryStyle()
{
    // 4.5 to 1 is the usual minimum contrast for normal-size text.
    QVERIFY(contrast(selectedBackground, selectedInk) >= 4.5);
    initResources();
    for (const QString &style : visualStyleNames()) {
        // The window is built after each style is applied, so it picks up that style's sheet.
        QVERIFY2(applyVisualStyle(style), qPrintable(style));
        TVisor_Mensajes window(*m_store);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.grid()->selectRow(1);
        const QImage shot = window.grid()->viewport()->grab().toImage();
        const QRect cell = window.grid()->visualRect(window.model()->index(1, 3));
        // Sampled two pixels inside the subject cell's right edge at mid-height, where no text
        // falls; the colour must match exactly.
        const QColor background = shot.pixelColor(cell.right() - 2, cell.center().y());
        QVERIFY2(background == selectedBackground, qPrintable(style + ": " + background.name()));
        // Some text pixels of the sender cell are drawn blue on the yellow.
        const QRect sender = window.grid()->visualRect(window.model()->index(1, 2));
        bool ink = false;
        for (int x = sender.left(); x < sender.right() && !ink; ++x) {
            for (int y = sender.top(); y < sender.bottom() && !ink; ++y) {
                const QColor pixel = shot.pixelColor(x, y);
                // A pixel counts as blue ink when blue is high and red and green both low; the
                // scan stops at the first one.
                ink = pixel.blue() > 200 && pixel.red() < 60 && pixel.green() < 60;
            }
        }
        QVERIFY2(ink, qPrintable(style));
    }
}

void TestVisorMensajes::deleteKeysAndMenuAskFirst()
{
    TVisor_Mensajes window(*m_store);
    bool answer = false;
    int asked = 0;
    // Replaces the question with a lambda that counts each ask and returns the current answer.
    window.setDeleteConfirmation([&](QWidget *) {
        ++asked;
        return answer;
    });
    window.grid()->setCurrentIndex(window.model()->index(4, 0)); // record 4
    QTest::keyClick(window.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    // A declined question leaves all five rows.
    QCOMPARE(window.model()->rowCount(), 5);

    answer = true;
    QTest::keyClick(window.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(asked, 2);
    QCOMPARE(ids(*window.model()), (QList<qint64> {2, 3, 5, 1}));
    // A fresh model reads the store again, proving the record is gone from the database and not
    // just from the window.
    HistoryModel fresh(*m_store);
    fresh.reload();
    QCOMPARE(ids(fresh), (QList<qint64> {2, 3, 5, 1}));

    // Delete alone, after the same question.
    window.grid()->setCurrentIndex(window.model()->index(0, 0)); // record 2
    QTest::keyClick(window.grid(), Qt::Key_Delete);
    QCOMPARE(asked, 3);
    QCOMPARE(ids(*window.model()), (QList<qint64> {3, 5, 1}));

    // The context menu's entry, in the window's language.
    auto *entry = window.contextMenu()->findChild<QAction *>(QStringLiteral("DeleteRecord"));
    QVERIFY(entry);
    // No Idioma was written in this test, and the entry reads in Spanish.
    QCOMPARE(entry->text(), QStringLiteral("Borrar registro"));
    window.grid()->setCurrentIndex(window.model()->index(1, 0)); // record 5
    answer = false;
    // The menu entry asks first too; declining keeps all three rows.
    entry->trigger();
    QCOMPARE(asked, 4);
    QCOMPARE(window.model()->rowCount(), 3);
    answer = true;
    entry->trigger();
    QCOMPARE(ids(*window.model()), (QList<qint64> {3, 1}));
}

void TestVisorMensajes::doubleClickOpensTheMessage()
{
    // Record 2's message is still captured for its account; record 3's is not.
    store::RowWriter(m_store->connection())
        .insert(QStringLiteral("MENSAJES"),
                {{QStringLiteral("MENSAJEID"), QStringLiteral("boss@work.orgInforme 100 listo")},
                 {QStringLiteral("CUENTA"), QStringLiteral("WORK")},
                 {QStringLiteral("DESDE_NOMBRE"), QStringLiteral("The Boss")},
                 {QStringLiteral("DESDE_EMAIL"), QStringLiteral("boss@work.org")},
                 {QStringLiteral("PARA"), QStringLiteral("me@work.org")},
                 {QStringLiteral("ASUNTO"), QStringLiteral("Informe 100 listo")},
                 {QStringLiteral("FECHA"), QStringLiteral("04/12/2026 11:00:00")},
                 {QStringLiteral("CUERPO"), QStringLiteral("El informe está listo.")}});
    TVisor_Mensajes window(*m_store);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect first = window.grid()->visualRect(window.model()->index(0, 2));
    // A single click first selects the row that the double click then opens.
    QTest::mouseClick(window.grid()->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(window.grid()->viewport(), Qt::LeftButton, {}, first.center());
    TVisor_Mail *viewer = window.viewer();
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    // Name and address are joined with no space between them.
    QCOMPARE(viewer->Desde->text(), QStringLiteral("The Boss<boss@work.org>"));
    QCOMPARE(viewer->Para->text(), QStringLiteral("me@work.org"));
    // The date label has "Fecha:" with two spaces before the date.
    QCOMPARE(viewer->Fecha->text(), QStringLiteral("Fecha:  04/12/2026 11:00:00"));
    // The accent of "está" is folded in the shown body.
    QCOMPARE(viewer->browser()->toPlainText().trimmed(), QStringLiteral("El informe esta listo."));
    const QString firstFile = viewer->bodyFile();
    QVERIFY(QFile::exists(firstFile));

    // Gone from its account: the history's own texts, and one line saying
    // why there is no body.
    window.openRecord(1); // record 3
    // The same viewer is reused rather than a second one opened.
    QCOMPARE(window.viewer(), viewer);
    QCOMPARE(viewer->CUENTA->text(), QStringLiteral("WORK"));
    QCOMPARE(viewer->Desde->text(), QStringLiteral("o'brien@work.org"));
    QCOMPARE(viewer->Asunto->text(), QStringLiteral("Re: it's done"));
    QCOMPARE(viewer->Fecha->text(), QStringLiteral("Fecha:  03/12/2026 12:00:00"));
    QVERIFY(viewer->Para->text().isEmpty());
    QCOMPARE(viewer->browser()->toPlainText().trimmed(),
             QStringLiteral("El texto de este mensaje ya no se conserva; solo quedan su "
                            "remitente, su asunto y su fecha."));
    // The previous body file went when the next message was shown.
    QVERIFY(!QFile::exists(firstFile));
    // Nor does the last body stay once the viewer goes.
    const QString secondFile = viewer->bodyFile();
    QVERIFY(QFile::exists(secondFile));
    // Deleting the viewer directly must also remove its last body file.
    delete viewer;
    QVERIFY(!QFile::exists(secondFile));
}

void TestVisorMensajes::opensWithAFullHistory()
{
    {
        // The 495 inserts run in one transaction, committed before the window opens, giving 500
        // records in all.
        store::Transaction transaction(m_store->connection());
        for (int i = 0; i < 495; ++i)
            addRecord("WORK", QStringLiteral("sender%1@work.org").arg(i),
                      QStringLiteral("Subject %1").arg(i), "15/11/2026 08:00:00");
        transaction.commit();
    }
    TVisor_Mensajes window(*m_store);
    window.show();
    QCOMPARE(window.model()->rowCount(), 500);
    // The added records are dated 15 November, older than record 2's 4 December, so record 2 still
    // heads the list.
    QCOMPARE(window.model()->recordId(0), 2); // the newest message, 4 December
}

QTEST_MAIN(TestVisorMensajes)
#include "tst_visormensajes.moc"
