#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"
#include "support/testenv.h"
#include "ui/viewing/visormensajes.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QtTest>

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
    void typingSearchesOnceASecondAfterTheLastLetter();
    void searchButtonSearchesAtOnce();
    void headersInBothLanguages_data();
    void headersInBothLanguages();
    void columnWidthsFollowTheGrid();
    void dayColoursAndCellLook();
    void ctrlDeleteAsksFirst();
    void opensWithAFullHistory();

private:
    void addRecord(const QString &account, const QString &sender, const QString &subject,
                   const QString &fecha);
    static QList<qint64> ids(const HistoryModel &model);

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_store;
};

void TestVisorMensajes::initTestCase()
{
    // Stored date-time texts are written in the user's short date format.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
}

void TestVisorMensajes::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/Zumbex.DAT"),
                                                 QByteArrayLiteral("573640917756"));
    QVERIFY(!m_store->start().has_value());
    addRecord("GMAIL", "Ana <ana@gmail.com>", "Hola", "01/12/2026 10:00:00");
    addRecord("WORK", "boss@work.org", "Informe 100 listo", "04/12/2026 11:00:00");
    addRecord("WORK", "o'brien@work.org", "Re: it's done", "03/12/2026 12:00:00");
    addRecord("GMAIL", "news@site.com", "Your gmail storage", "not a date");
    addRecord("WORK", "x@y.z", "plain_text", "02/12/2026 09:00:00");
}

void TestVisorMensajes::cleanup()
{
    m_store.reset();
    m_env.reset();
}

void TestVisorMensajes::addRecord(const QString &account, const QString &sender,
                                  const QString &subject, const QString &fecha)
{
    store::RowWriter(m_store->connection())
        .insert(QStringLiteral("CORREOTOTAL"),
                {{QStringLiteral("UID"), sender + subject},
                 {QStringLiteral("CUENTAID"), account},
                 {QStringLiteral("VISTO"), false},
                 {QStringLiteral("REMITENTE"), sender},
                 {QStringLiteral("ASUNTO"), subject},
                 {QStringLiteral("FECHA"), fecha}});
}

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
    QTest::newRow("empty: all, newest first") << "" << QList<qint64> {5, 4, 3, 2, 1};
    QTest::newRow("sender or subject, any case") << "GMAIL" << QList<qint64> {4, 1};
    QTest::newRow("sender") << "BOSS" << QList<qint64> {2};
    QTest::newRow("% is a wildcard") << "INFORME%LISTO" << QList<qint64> {2};
    QTest::newRow("% alone") << "%" << QList<qint64> {5, 4, 3, 2, 1};
    QTest::newRow("_ is a wildcard") << "PLAIN_TEXT" << QList<qint64> {5};
    QTest::newRow("_ matches any one character") << "RE:_IT" << QList<qint64> {3};
    QTest::newRow("a quote is searched as it is") << "O'BRIEN" << QList<qint64> {3};
    QTest::newRow("quote in the subject") << "IT'S" << QList<qint64> {3};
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

void TestVisorMensajes::typingSearchesOnceASecondAfterTheLastLetter()
{
    TVisor_Mensajes window(*m_store);
    QSignalSpy searches(window.model(), &QAbstractItemModel::modelReset);
    QTest::keyClicks(window.searchBox(), QStringLiteral("gmail"));
    QCOMPARE(window.searchBox()->text(), QStringLiteral("GMAIL"));
    QVERIFY(window.searchTimer()->isActive());
    QCOMPARE(window.model()->rowCount(), 5);
    QTest::qWait(500);
    QCOMPARE(searches.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(searches.count(), 1, 2000);
    QCOMPARE(ids(*window.model()), (QList<qint64> {4, 1}));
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
    auto *button = window.searchBox()->findChild<QAction *>(QStringLiteral("BusquedaRightButton"));
    QVERIFY(button);
    button->trigger();
    QVERIFY(!window.searchTimer()->isActive());
    QCOMPARE(ids(*window.model()), QList<qint64> {2});
}

void TestVisorMensajes::headersInBothLanguages_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QStringList>("headers");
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

void TestVisorMensajes::columnWidthsFollowTheGrid()
{
    TVisor_Mensajes window(*m_store);
    window.show();
    window.resize(1140, 600);
    QCOMPARE(window.grid()->width(), 1140);
    QList<int> widths;
    for (int column = 0; column < 4; ++column)
        widths << window.grid()->columnWidth(column);
    QCOMPARE(widths, (QList<int> {100, 130, 348, 522}));
    QCOMPARE(historyColumnWidths(884), (std::array<int, 4> {100, 130, 246, 368}));
}

void TestVisorMensajes::dayColoursAndCellLook()
{
    QRandomGenerator random(7);
    const std::array<QColor, 31> colours = drawDayColours(random);
    for (int day = 1; day <= 31; ++day) {
        const QColor colour = colours[size_t(day - 1)];
        const int full = day % 3 == 0 ? colour.blue()
            : day % 3 == 1            ? colour.red()
                                      : colour.green();
        QCOMPARE(full, 255);
        for (int channel : {colour.red(), colour.green(), colour.blue()})
            QVERIFY2(channel == 255 || (channel >= 180 && channel <= 249),
                     qPrintable(colour.name()));
    }
    QCOMPARE(dayOfMonth(QStringLiteral("04/12/2026 11:00:00")), 4);
    QCOMPARE(dayOfMonth(QStringLiteral("16/12/26 10:00:00")), 16); // the locale's own short date
    QCOMPARE(dayOfMonth(QStringLiteral("12/16/26 10:00:00 PM"),
                        QLocale(QLocale::English, QLocale::UnitedStates)),
             16);
    QCOMPARE(dayOfMonth(QStringLiteral("2026-12-31T08:00:00")), 31);
    QCOMPARE(dayOfMonth(QStringLiteral("not a date")), 0);

    HistoryModel model(*m_store);
    model.setDayColours(colours);
    model.reload();
    // Rows newest first: 5 is the 2nd, 4 has no date, 2 the 4th, 1 the 1st.
    QCOMPARE(model.index(0, 2).data(Qt::BackgroundRole).value<QColor>(), colours[1]);
    QCOMPARE(model.index(0, 2).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    QVERIFY(!model.index(1, 0).data(Qt::BackgroundRole).isValid());
    QCOMPARE(model.index(3, 1).data(Qt::BackgroundRole).value<QColor>().red(), 255);
    QCOMPARE(model.index(4, 1).data(Qt::BackgroundRole).value<QColor>().red(), 255);
    QVERIFY(model.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model.index(0, 2).data(Qt::FontRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));

    TVisor_Mensajes window(*m_store);
    const QPalette palette = window.grid()->palette();
    QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor(Qt::yellow));
    QCOMPARE(palette.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::blue));
    QCOMPARE(window.grid()->selectionBehavior(), QAbstractItemView::SelectRows);
}

void TestVisorMensajes::ctrlDeleteAsksFirst()
{
    TVisor_Mensajes window(*m_store);
    bool answer = false;
    int asked = 0;
    window.setDeleteConfirmation([&](QWidget *) {
        ++asked;
        return answer;
    });
    window.grid()->setCurrentIndex(window.model()->index(1, 0)); // record 4
    QTest::keyClick(window.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    QCOMPARE(window.model()->rowCount(), 5);

    answer = true;
    QTest::keyClick(window.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(asked, 2);
    QCOMPARE(ids(*window.model()), (QList<qint64> {5, 3, 2, 1}));
    HistoryModel fresh(*m_store);
    fresh.reload();
    QCOMPARE(ids(fresh), (QList<qint64> {5, 3, 2, 1}));

    QTest::keyClick(window.grid(), Qt::Key_Delete); // plain Delete does nothing
    QCOMPARE(asked, 2);
}

void TestVisorMensajes::opensWithAFullHistory()
{
    {
        store::Transaction transaction(m_store->connection());
        for (int i = 0; i < 495; ++i)
            addRecord("WORK", QStringLiteral("sender%1@work.org").arg(i),
                      QStringLiteral("Subject %1").arg(i), "15/11/2026 08:00:00");
        transaction.commit();
    }
    TVisor_Mensajes window(*m_store);
    window.show();
    QCOMPARE(window.model()->rowCount(), 500);
    QCOMPARE(window.model()->recordId(0), 500);
}

QTEST_MAIN(TestVisorMensajes)
#include "tst_visormensajes.moc"
