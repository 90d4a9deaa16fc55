#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTest>

namespace zumbex::test {

// Adds one row per file of tests/fuzz/regressions/<target>/ (the inputs that
// once crashed that fuzz target), with a QByteArray column "input" holding
// the file's bytes. Needs ZUMBEX_TEST_DATA (set by CTest) to find the tree.
inline void addFuzzRegressionRows(const char *target)
{
    QTest::addColumn<QByteArray>("input");
    const QDir dir(qEnvironmentVariable("ZUMBEX_TEST_DATA")
                   + QStringLiteral("/../fuzz/regressions/") + QLatin1String(target));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!names.isEmpty(), qPrintable(dir.path()));
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
}

} // namespace zumbex::test
