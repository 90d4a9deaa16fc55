/*
 * Tests the mail viewer window TVisor_Mail, built through makeViewer with fakes for finding the
 * default mail program, checking whether a program runs and starting one. The fakes record each
 * question and start request, so tests can assert on them without touching the system. The tests
 * cover where the window is placed from stored coordinates, the style and language read at
 * creation, and the body file written to the temp folder. That file has owner-only permissions and
 * is deleted when replaced, on close and on destruction. Further tests check that neither remote
 * nor local resources are loaded, and what the mail-program button does.
 */
#include "core/alerts/viewerfile.h"
#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "support/testenv.h"
#include "ui/viewing/visormail.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

#include <sys/stat.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace zumbex;
using namespace zumbex::ui;

namespace {

// Reports whatever path it was built with; the empty default makes the viewer behave as if no mail
// program was found, which the "no program" rows of mailProgramButton rely on.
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
    // Each name asked about is appended to asked, and the current value of running is returned, so
    // a test can change the answer after the viewer is built.
    bool isRunning(const QString &name) const override
    {
        asked << name;
        return running;
    }
    // Mutable because isRunning is const yet must record its argument.
    mutable QStringList asked;
    // True unless a test overrides it; mailProgramButton sets it after construction through the
    // pointer makeViewer hands back.
    bool running = true;
};

// Records what would be started: nothing gets started by the tests.
class FakeStarter : public platform::ProgramStarter
{
public:
    // Always reports success, so these tests only see the path of a start that worked.
    bool start(const QString &path) override
    {
        started << path;
        return true;
    }
    QStringList started;
};

// The optional out-parameters receive raw pointers to the fakes, which the viewer then owns
// through unique_ptr; they stay usable only while the returned viewer lives.
std::unique_ptr<TVisor_Mail> makeViewer(const QString &mailProgram = {},
                                        FakeLookup **lookup = nullptr,
                                        FakeStarter **starter = nullptr)
{
    auto fake = std::make_unique<FakeLookup>();
    // The pointers are taken before std::move below, because a moved-from unique_ptr is empty and
    // get() would then give null.
    if (lookup)
        *lookup = fake.get();
    auto fakeStarter = std::make_unique<FakeStarter>();
    if (starter)
        *starter = fakeStarter.get();
    return std::make_unique<TVisor_Mail>(std::make_unique<FakeLocator>(mailProgram),
                                         std::move(fake), std::move(fakeStarter));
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
    void leftoverBodiesAreEmptiedAtStart();
    void remoteContentIsNotFetched();
    void localFilesAreNotRead_data();
    void localFilesAreNotRead();
    void mailProgramButton_data();
    void mailProgramButton();
};

// Worked numbers for the rows: a top of 5000 is pulled up to 1080 − 600 − 25 = 455, and a left of
// −300 is raised to 0.
void TestVisorMail::placement_data()
{
    // The value −1 becomes std::nullopt in placement(), the "nothing stored" input.
    QTest::addColumn<int>("top"); // -1: not stored
    QTest::addColumn<int>("left"); // -1: not stored
    QTest::addColumn<QPoint>("expected");
    // A 742 × 600 window on a 1920 × 1080 screen.
    QTest::newRow("top below the screen") << 5000 << 100 << QPoint(100, 455);
    QTest::newRow("left before the screen") << 10 << -300 << QPoint(0, 10);
    // 1500 + 742 passes the right edge, so left becomes 1920 − 742 − 25 = 1153, keeping a 25-pixel
    // gap from the edge.
    QTest::newRow("left past the right edge") << 10 << 1500 << QPoint(1920 - 742 - 25, 10);
    // 1178 + 742 = 1920 ends exactly on the edge, which still counts as fitting, so the stored
    // value is kept without the 25-pixel margin.
    QTest::newRow("left just fits") << 10 << 1178 << QPoint(1178, 10);
    // With nothing stored the window is centred: (1920 − 742) / 2 = 589 and (1080 − 600) / 2 =
    // 240.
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
    // placement is static and takes the sizes as arguments, so no widget or screen is needed for
    // these rows.
    QCOMPARE(TVisor_Mail::placement(stored(top), stored(left), QSize(742, 600), QSize(1920, 1080)),
             expected);
}

// Styles 0 and 4 turn the header labels white while style 6 leaves them alone; a missing style
// behaves like 0. Idioma 0 gives the Spanish captions and 1 the English ones.
void TestVisorMail::creationReadsPreferences_data()
{
    QTest::addColumn<int>("style"); // -1: not stored
    QTest::addColumn<int>("idioma");
    QTest::addColumn<bool>("white");
    QTest::addColumn<QString>("fromCaption");
    QTest::addColumn<QString>("ccCaption");
    QTest::newRow("style 0, Spanish") << 0 << 0 << true << "Desde:"
                                      << "CC/CCO:";
    QTest::newRow("style 4, English") << 4 << 1 << true << "From:"
                                      << "CC/BCC:";
    QTest::newRow("style 6 keeps colours") << 6 << 1 << false << "From:"
                                           << "CC/BCC:";
    QTest::newRow("style missing") << -1 << 0 << true << "Desde:"
                                   << "CC/CCO:";
}

void TestVisorMail::creationReadsPreferences()
{
    QFETCH(int, style);
    QFETCH(int, idioma);
    QFETCH(bool, white);
    QFETCH(QString, fromCaption);
    QFETCH(QString, ccCaption);
    test::TestEnvironment environment;
    {
        // The inner scope destroys this Preferences after sync(), so the values are written before
        // the viewer reads them.
        settings::Preferences preferences;
        // A negative style leaves the key absent, which covers the "style missing" row.
        if (style >= 0)
            preferences.writeInteger(QStringLiteral("ID_SkinGlobal"), style);
        preferences.writeInteger(QStringLiteral("Idioma"), idioma);
        preferences.sync();
    }
    auto viewer = makeViewer();
    QCOMPARE(viewer->language(), idioma);
    QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("Label_desde"))->text(), fromCaption);
    QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("Label4"))->text(), ccCaption);
    // Each of these four labels must be white exactly when the row expects white.
    for (const char *name : {"CUENTA", "Desde", "Label_asunto", "Fecha"}) {
        const QColor colour = viewer->findChild<QLabel *>(QLatin1String(name))
                                  ->palette()
                                  .color(QPalette::WindowText);
        QCOMPARE(colour == QColor(Qt::white), white);
    }
    // Under styles that whiten the labels, the CC field must still not be white; with white false
    // nothing is required of it.
    QVERIFY(viewer->CC->palette().color(QPalette::WindowText) != QColor(Qt::white) || !white);
    QVERIFY(viewer->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!viewer->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    settings::Preferences preferences;
    // std::max turns the −1 of the missing-style row into 0, so the viewer is expected to write
    // style 0 when none was stored.
    QCOMPARE(preferences.readInteger(QStringLiteral("ID_SkinGlobal")).value_or(-1),
             std::max(style, 0));
    // The viewer stores its own position at creation; the −1000 default makes an absent key fail
    // the comparison.
    QCOMPARE(preferences.readInteger(QStringLiteral("Visor_Top")).value_or(-1000), viewer->y());
    QCOMPARE(preferences.readInteger(QStringLiteral("Visor_Left")).value_or(-1000), viewer->x());
}

void TestVisorMail::bodyFileWrittenShownAndDeletedOnClose()
{
    test::TestEnvironment environment;
    auto viewer = makeViewer();
    // Only the letters of the Message-ID survive into the file name: "AB12.cd-34" gives
    // "ABcd.tmp".
    viewer->MensajeUID->setText(QStringLiteral("AB12.cd-34"));
    viewer->DisplayHTML({QStringLiteral("canción número ñandú"), QStringLiteral("pingüino")});
    const QString file = paths::tempFolder() + QStringLiteral("/ABcd.tmp");
    QCOMPARE(viewer->bodyFile(), file);
    // The mask 0x7077 keeps the owner, group and other permission bits and drops Qt's current-user
    // bits, so the folder must be rwx for the owner only.
    QCOMPARE(QFileInfo(paths::tempFolder()).permissions() & 0x7077,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(QFileInfo(file).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    // á, ú and ñ in the first entry come out as plain letters while the ü of the second is kept,
    // and each list entry ends in a newline.
    QCOMPARE(viewer->browser()->toPlainText(), QStringLiteral("cancion numero nandu\npingüino\n"));

    // A Message-ID without letters gives ".tmp"; the earlier body leaves the disk.
    viewer->MensajeUID->setText(QStringLiteral("<123@456>"));
    viewer->DisplayHTML({QStringLiteral("<html><body><p>uno</p></body></html>")});
    // With no letters in "<123@456>" the name is just the extension.
    QCOMPARE(viewer->bodyFile(), paths::tempFolder() + QStringLiteral("/.tmp"));
    QCOMPARE(viewer->browser()->toPlainText().trimmed(), QStringLiteral("uno"));
    QVERIFY(!QFile::exists(file));
    // The same name again replaces its own file and keeps it.
    viewer->DisplayHTML({QStringLiteral("dos")});
    QVERIFY(QFile::exists(paths::tempFolder() + QStringLiteral("/.tmp")));

    viewer->show();
    viewer->move(120, 80);
    viewer->close();
    // Closing removes the body file but keeps the temp folder itself, checked on the next line.
    QVERIFY(!QFile::exists(paths::tempFolder() + QStringLiteral("/.tmp")));
    QVERIFY(QFileInfo(paths::tempFolder()).isDir());
    settings::Preferences preferences;
    // The position set by move() before close() is what gets stored: left 120, top 80.
    QCOMPARE(preferences.readInteger(QStringLiteral("Visor_Left")).value_or(-1), 120);
    QCOMPARE(preferences.readInteger(QStringLiteral("Visor_Top")).value_or(-1), 80);

    // Quitting with a message shown never closes the viewer: its end removes the body.
    viewer->MensajeUID->setText(QStringLiteral("last"));
    viewer->DisplayHTML({QStringLiteral("secreto")});
    const QString last = viewer->bodyFile();
    QVERIFY(QFile::exists(last));
    // Destroying the viewer without close() must also delete the body.
    viewer.reset();
    QVERIFY(!QFile::exists(last));
}

void TestVisorMail::leftoverBodiesAreEmptiedAtStart()
{
    test::TestEnvironment environment;
    const QString folder = paths::tempFolder();
    // With the folder not yet created, the call succeeds with 0.
    QCOMPARE(alerts::emptyViewerFolder(folder), 0); // no folder yet: nothing to do
    alerts::writeViewerFile(folder, QStringLiteral("uno"), {QStringLiteral("a")});
    alerts::writeViewerFile(folder, QStringLiteral("dos"), {QStringLiteral("b")});
    // A hidden dot file is added, so the emptying is checked to include hidden entries.
    QFile hidden(folder + QStringLiteral("/.partial"));
    QVERIFY(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    // The return is 0 again after removing three files; the listing below is what proves they are
    // gone.
    QCOMPARE(alerts::emptyViewerFolder(folder), 0);
    QVERIFY(
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // Only the contents go; the folder itself remains.
    QVERIFY(QFileInfo(folder).isDir());
}

void TestVisorMail::remoteContentIsNotFetched()
{
    test::TestEnvironment environment;
    QTcpServer server;
    // With no port given, listen picks a free one; base below uses it.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    // Counts every connection attempt; any fetch by the viewer of the stylesheet, script or
    // picture would raise it.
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
    // grab() forces layout and painting, which is when picture resources are requested.
    viewer->browser()->grab(); // lays out and paints, images included
    // Gives the event loop time to deliver any newConnection before the count is read.
    QTest::qWait(300);
    QCOMPARE(connections, 0);
    QVERIFY(!server.hasPendingConnections());
    QCOMPARE(viewer->browser()->toPlainText().trimmed().left(4), QStringLiteral("Hola"));
    // Links must not be followed on click either.
    QVERIFY(!viewer->browser()->openLinks());
}

namespace {

// The size of the first picture the viewer's document laid out.
QSize firstImageSize(QTextDocument *document)
{
    // Walks every block and fragment in document order and resolves the first image fragment's
    // name through the document's resource lookup.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) {
                const QVariant image = document->resource(QTextDocument::ImageResource,
                                                          QUrl(format.toImageFormat().name()));
                return image.value<QImage>().size();
            }
        }
    }
    // No picture fragment gives an invalid QSize, distinct from the 0 × 0 of an image that was
    // never loaded.
    return {};
}

} // namespace

// Pictures come only from the message itself: a path, a file: address or a
// pipe is never opened (a pipe would block the window for good).
void TestVisorMail::localFilesAreNotRead_data()
{
    // %1 is replaced by the environment's root in localFilesAreNotRead.
    QTest::addColumn<QString>("source"); // %1: the test's folder
    QTest::addColumn<QSize>("shown");
    // A 7 × 5 red PNG encoded in memory feeds the data: row, the only source expected at its real
    // size; blocked sources expect 1 × 1.
    QImage dot(7, 5, QImage::Format_RGB32);
    dot.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    dot.save(&buffer, "PNG");
    QTest::newRow("absolute path") << "%1/dot.png" << QSize(1, 1);
    QTest::newRow("file address") << "file://%1/dot.png" << QSize(1, 1);
    // The current directory is set to the root in the test, so a relative read would find the real
    // dot.png.
    QTest::newRow("relative path") << "dot.png" << QSize(1, 1);
    QTest::newRow("pipe") << "%1/pipe" << QSize(1, 1);
    QTest::newRow("pipe by address") << "file://%1/pipe" << QSize(1, 1);
    QTest::newRow("picture carried in the message")
        << "data:image/png;base64," + QString::fromLatin1(png.toBase64()) << QSize(7, 5);
}

void TestVisorMail::localFilesAreNotRead()
{
    QFETCH(QString, source);
    QFETCH(QSize, shown);
    test::TestEnvironment environment;
    const QString root = environment.root();
    QImage dot(7, 5, QImage::Format_RGB32);
    dot.fill(Qt::red);
    QVERIFY(dot.save(root + QStringLiteral("/dot.png")));
    // Makes "dot.png" resolve to the file written above.
    QVERIFY(QDir::setCurrent(root));
    const QByteArray pipe = (root + QStringLiteral("/pipe")).toLocal8Bit();
    // A named pipe: opening it for reading blocks until a writer opens the other end.
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // Should the viewer ever open the pipe, this writer lets it go on, and
    // the test then fails on the picture's size instead of hanging.
    std::thread writer([pipe]() {
        // Blocks until some reader opens the pipe, either the viewer or the test's own open below.
        const int fd = ::open(pipe.constData(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    });

    auto viewer = makeViewer();
    viewer->MensajeUID->setText(QStringLiteral("local"));
    viewer->DisplayHTML({QStringLiteral("<html><body><p>Hola</p><img src=\"%1\"></body></html>")
                             .arg(source.arg(root))});
    viewer->show();
    viewer->browser()->grab(); // lays out and paints, pictures included
    QCOMPARE(firstImageSize(viewer->browser()->document()), shown);

    // Release the writer: open the read end without waiting.
    const int fd = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK);
    // The non-blocking open lets the writer's open return, so join completes whether or not the
    // viewer touched the pipe.
    writer.join();
    if (fd >= 0)
        ::close(fd);
}

// closes is whether the viewer hides after the click; running is what FakeLookup answers; missing
// is the text expected from mailProgramMissing.
void TestVisorMail::mailProgramButton_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("idioma");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("missing"); // what the viewer says, empty for nothing
    QTest::newRow("program running") << "/usr/bin/correo" << 0 << true << true << "";
    // Found but not running: the program is started, and the viewer still closes.
    QTest::newRow("program not running") << "/usr/bin/correo" << 0 << true << false << "";
    // With no program nothing is looked up or started, the viewer stays open and reports in the
    // chosen language.
    QTest::newRow("no program, Spanish") << "" << 0 << false << false
                                         << "No se ha encontrado ningún programa de correo "
                                            "predeterminado.";
    QTest::newRow("no program, English")
        << "" << 1 << false << false << "No default mail program was found.";
}

void TestVisorMail::mailProgramButton()
{
    QFETCH(QString, path);
    QFETCH(int, idioma);
    QFETCH(bool, closes);
    QFETCH(bool, running);
    QFETCH(QString, missing);
    test::TestEnvironment environment;
    {
        settings::Preferences preferences;
        preferences.writeInteger(QStringLiteral("Idioma"), idioma);
        preferences.sync();
    }
    FakeLookup *lookup = nullptr;
    FakeStarter *starter = nullptr;
    auto viewer = makeViewer(path, &lookup, &starter);
    // Set after construction because makeViewer builds the lookup with running true; it is only
    // asked on the click.
    lookup->running = running;
    QSignalSpy said(viewer.get(), &TVisor_Mail::mailProgramMissing);
    viewer->show();
    viewer->findChild<QAbstractButton *>(QStringLiteral("SpeedButton1"))->click();
    // Only the file name is looked up: "correo" for "/usr/bin/correo".
    QCOMPARE(lookup->asked,
             path.isEmpty() ? QStringList() : QStringList {QFileInfo(path).fileName()});
    // Started only when found and not running already.
    QCOMPARE(starter->started, path.isEmpty() || running ? QStringList() : QStringList {path});
    QCOMPARE(viewer->isVisible(), !closes);
    QCOMPARE(said.count(), missing.isEmpty() ? 0 : 1);
    if (!missing.isEmpty())
        QCOMPARE(said.at(0).at(0).toString(), missing);
}

QTEST_MAIN(TestVisorMail)
#include "tst_visormail.moc"
