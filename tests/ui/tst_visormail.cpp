#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "support/testenv.h"
#include "ui/viewing/visormail.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTcpServer>
#include <QTextBrowser>
#include <QtTest>

using namespace zumbex;
using namespace zumbex::ui;

namespace {

class FakeLocator : public platform::MailProgramLocator
{
public:
    explicit FakeLocator(QString path)
        : m_path(std::move(path))
    { }
    QString defaultMailProgram() const override { return m_path; }

private:
    QString m_path;
};

class FakeLookup : public platform::ProcessLookup
{
public:
    bool isRunning(const QString &name) const override
    {
        asked << name;
        return true; // nothing gets started by the tests
    }
    mutable QStringList asked;
};

std::unique_ptr<TVisor_Mail> makeViewer(const QString &mailProgram = {},
                                        FakeLookup **lookup = nullptr)
{
    auto fake = std::make_unique<FakeLookup>();
    if (lookup)
        *lookup = fake.get();
    return std::make_unique<TVisor_Mail>(std::make_unique<FakeLocator>(mailProgram),
                                         std::move(fake));
}

} // namespace

class TestVisorMail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::quietOffscreenPlatform(); }
    void placement_data();
    void placement();
    void creationReadsPreferences_data();
    void creationReadsPreferences();
    void bodyFileWrittenShownAndDeletedOnClose();
    void remoteContentIsNotFetched();
    void mailProgramButton_data();
    void mailProgramButton();
};

void TestVisorMail::placement_data()
{
    QTest::addColumn<int>("top"); // -1: not stored
    QTest::addColumn<int>("left"); // -1: not stored
    QTest::addColumn<QPoint>("expected");
    // A 742 × 600 window on a 1920 × 1080 screen.
    QTest::newRow("top below the screen") << 5000 << 100 << QPoint(100, 455);
    QTest::newRow("left before the screen") << 10 << -300 << QPoint(0, 10);
    QTest::newRow("left past the right edge") << 10 << 1500 << QPoint(1920 - 742 - 25, 10);
    QTest::newRow("left just fits") << 10 << 1178 << QPoint(1178, 10);
    QTest::newRow("nothing stored: centred") << -1 << -1 << QPoint(589, 240);
}

void TestVisorMail::placement()
{
    QFETCH(int, top);
    QFETCH(int, left);
    QFETCH(QPoint, expected);
    auto stored = [](int v) {
        return v == -1 ? std::nullopt : std::optional<int>(v);
    };
    QCOMPARE(TVisor_Mail::placement(stored(top), stored(left), QSize(742, 600), QSize(1920, 1080)),
             expected);
}

void TestVisorMail::creationReadsPreferences_data()
{
    QTest::addColumn<int>("style"); // -1: not stored
    QTest::addColumn<int>("idioma");
    QTest::addColumn<bool>("white");
    QTest::addColumn<QString>("fromCaption");
    QTest::newRow("style 0, Spanish") << 0 << 0 << true << "Desde:";
    QTest::newRow("style 4, English") << 4 << 1 << true << "From:";
    QTest::newRow("style 6 keeps colours") << 6 << 1 << false << "From:";
    QTest::newRow("style missing") << -1 << 0 << true << "Desde:";
}

void TestVisorMail::creationReadsPreferences()
{
    QFETCH(int, style);
    QFETCH(int, idioma);
    QFETCH(bool, white);
    QFETCH(QString, fromCaption);
    test::TestEnvironment environment;
    {
        settings::Preferences preferences;
        if (style >= 0)
            preferences.writeInteger(QStringLiteral("ID_SkinGlobal"), style);
        preferences.writeInteger(QStringLiteral("Idioma"), idioma);
        preferences.sync();
    }
    auto viewer = makeViewer();
    QCOMPARE(viewer->language(), idioma);
    QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("Label_desde"))->text(), fromCaption);
    QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("Label4"))->text(),
             QStringLiteral("CC/CCO:"));
    for (const char *name : {"CUENTA", "Desde", "Label_asunto", "Fecha"}) {
        const QColor colour = viewer->findChild<QLabel *>(QLatin1String(name))
                                  ->palette()
                                  .color(QPalette::WindowText);
        QCOMPARE(colour == QColor(Qt::white), white);
    }
    QVERIFY(viewer->CC->palette().color(QPalette::WindowText) != QColor(Qt::white) || !white);
    QVERIFY(viewer->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!viewer->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    settings::Preferences preferences;
    QCOMPARE(preferences.readInteger(QStringLiteral("ID_SkinGlobal")).value_or(-1),
             std::max(style, 0));
    QCOMPARE(preferences.readInteger(QStringLiteral("Visor_Top")).value_or(-1000), viewer->y());
    QCOMPARE(preferences.readInteger(QStringLiteral("Visor_Left")).value_or(-1000), viewer->x());
}

void TestVisorMail::bodyFileWrittenShownAndDeletedOnClose()
{
    test::TestEnvironment environment;
    auto viewer = makeViewer();
    viewer->MensajeUID->setText(QStringLiteral("AB12.cd-34"));
    viewer->DisplayHTML({QStringLiteral("canción número ñandú"), QStringLiteral("pingüino")});
    const QString file = paths::tempFolder() + QStringLiteral("/ABcd.tmp");
    QCOMPARE(viewer->bodyFile(), file);
    QCOMPARE(QFileInfo(paths::tempFolder()).permissions() & 0x7077,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(QFileInfo(file).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(viewer->browser()->toPlainText(), QStringLiteral("cancion numero nandu\npingüino\n"));

    // A Message-ID without letters gives ".tmp"; the earlier file is forgotten.
    viewer->MensajeUID->setText(QStringLiteral("<123@456>"));
    viewer->DisplayHTML({QStringLiteral("<html><body><p>uno</p></body></html>")});
    QCOMPARE(viewer->bodyFile(), paths::tempFolder() + QStringLiteral("/.tmp"));
    QCOMPARE(viewer->browser()->toPlainText().trimmed(), QStringLiteral("uno"));

    viewer->show();
    viewer->move(120, 80);
    viewer->close();
    QVERIFY(!QFile::exists(paths::tempFolder() + QStringLiteral("/.tmp")));
    QVERIFY(QFile::exists(file));
    QVERIFY(QFileInfo(paths::tempFolder()).isDir());
    settings::Preferences preferences;
    QCOMPARE(preferences.readInteger(QStringLiteral("Visor_Left")).value_or(-1), 120);
    QCOMPARE(preferences.readInteger(QStringLiteral("Visor_Top")).value_or(-1), 80);
}

void TestVisorMail::remoteContentIsNotFetched()
{
    test::TestEnvironment environment;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());

    auto viewer = makeViewer();
    viewer->MensajeUID->setText(QStringLiteral("remote"));
    viewer->DisplayHTML({QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1s.css\">"
                                        "<script src=\"%1s.js\"></script></head>")
                             .arg(base),
                         QStringLiteral("<body><p>Hola</p><img src=\"%1pixel.png\">"
                                        "<img src=\"file:///etc/hostname\"><img src=\"cid:a@b\">"
                                        "</body></html>")
                             .arg(base)});
    viewer->show();
    viewer->browser()->grab(); // lays out and paints, images included
    QTest::qWait(300);
    QCOMPARE(connections, 0);
    QVERIFY(!server.hasPendingConnections());
    // Local files named by a body are not read either.
    QImage dot(2, 2, QImage::Format_RGB32);
    dot.fill(Qt::red);
    const QString local = environment.root() + QStringLiteral("/dot.png");
    QVERIFY(dot.save(local));
    QVERIFY(viewer->browser()
                ->document()
                ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(local))
                .isNull());
    QCOMPARE(viewer->browser()->toPlainText().trimmed().left(4), QStringLiteral("Hola"));
    QVERIFY(!viewer->browser()->openLinks());
}

void TestVisorMail::mailProgramButton_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("closes");
    QTest::newRow("program found") << "/usr/bin/correo" << true;
    QTest::newRow("no program") << "" << false;
}

void TestVisorMail::mailProgramButton()
{
    QFETCH(QString, path);
    QFETCH(bool, closes);
    test::TestEnvironment environment;
    FakeLookup *lookup = nullptr;
    auto viewer = makeViewer(path, &lookup);
    viewer->show();
    viewer->findChild<QAbstractButton *>(QStringLiteral("SpeedButton1"))->click();
    QCOMPARE(lookup->asked, QStringList {QFileInfo(path).fileName()});
    QCOMPARE(viewer->isVisible(), !closes);
}

QTEST_MAIN(TestVisorMail)
#include "tst_visormail.moc"
