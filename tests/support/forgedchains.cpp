/*
 * Builds server certificate chains that a TLS client must reject, by running the openssl
 * command-line tool in a working folder. forgeChain makes a fresh P-256 key and request for the
 * leaf, then signs it one of five ways: under a look-alike CA, through an intermediate without CA
 * rights, already expired, for another name, or for client use only. It then writes the leaf,
 * followed by the rest of the chain, into one PEM file and reads back the leaf's SHA-256
 * fingerprint. Files are named after the forgery's numeric value, so several forgeries can share
 * one folder.
 */
#include "support/forgedchains.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace zumbex::test {

namespace {

// Runs openssl with dir as its working folder, so relative file names in the arguments resolve
// there. A wait of more than 30 seconds, a crash or a nonzero exit code all count as failure, and
// *error then holds openssl's standard error. Standard output is copied only when output is given.
bool openssl(const QStringList &arguments, const QString &dir, QString *error,
             QByteArray *output = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(u' '),
                          QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// True only when the file opened and every byte was written; an existing file is overwritten.
bool write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A missing or unreadable file yields an empty array, so a missing CA file leaves only the leaf in
// the chain.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fresh P-256 key and a request for subject, as base.key and base.csr.
bool request(const QString &dir, const QString &base, const QString &subject, QString *error)
{
    // -nodes leaves the key unencrypted, so the later signing steps need no passphrase.
    return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", base + ".key", "-out", base + ".csr", "-subj", subject},
                   dir, error);
}

// Signs base.csr with signer(.pem/.key) into base.pem, with the extensions
// given and the validity in days (negative: already expired).
bool sign(const QString &dir, const QString &base, const QString &signerPem,
          const QString &signerKey, const QByteArray &extensions, int days, QString *error)
{
    // The extensions go into base.ext because openssl x509 -req takes them from a file named by
    // -extfile.
    if (!write(dir + u'/' + base + ".ext", extensions)) {
        *error = QStringLiteral("cannot write %1.ext").arg(base);
        return false;
    }
    // The serial starts from the clock on first use and grows by one per signature, so no two
    // certificates signed in this process share a serial; a start of 1000 gives 1001, then 1002.
    static qint64 serial = QDateTime::currentMSecsSinceEpoch();
    return openssl({"x509", "-req", "-in", base + ".csr", "-CA", signerPem, "-CAkey", signerKey,
                    "-set_serial", QString::number(++serial), "-days", QString::number(days),
                    "-out", base + ".pem", "-extfile", base + ".ext"},
                   dir, error);
}

QByteArray leafExtensions(const QString &altName, const char *purpose)
{
    return "subjectAltName=" + altName.toUtf8()
        + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
          "extendedKeyUsage="
        + purpose + "\n";
}

} // namespace

bool forgeChain(Forgery forgery, const QString &dir, const QString &address, const QString &caFile,
                const QString &caKeyFile, const QString &caSubject, ForgedChain *chain,
                QString *error)
{
    // Forgery::Expired, the third enumerator, gives base "leaf-2" and so leaf-2.key, leaf-2.csr,
    // leaf-2.pem and leaf-2-chain.pem.
    const QString base = QStringLiteral("leaf-%1").arg(int(forgery));
    const QString ip = QStringLiteral("IP:") + address;
    // tail starts as the CA certificate; only IntermediateNotCa puts anything in front of it.
    QByteArray tail = read(caFile); // what follows the leaf in the chain
    if (!request(dir, base, QStringLiteral("/CN=") + address, error))
        return false;

    bool signedOk = false;
    switch (forgery) {
    case Forgery::ForeignSignature: {
        // A self-made authority with the real one's name signs the leaf.
        const QString fake = base + QStringLiteral("-fake-ca");
        // The fake CA is self-signed with the real CA's subject and CA rights, so the leaf's
        // issuer name matches the trusted CA and only the signature check tells them apart. The
        // real CA still follows the leaf in the chain.
        signedOk
            = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", fake + ".key", "-out", fake + ".pem", "-days", "2",
                       "-subj", caSubject, "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                      dir, error)
            && sign(dir, base, fake + ".pem", fake + ".key", leafExtensions(ip, "serverAuth"), 2,
                    error);
        break;
    }
    case Forgery::IntermediateNotCa: {
        const QString middle = base + QStringLiteral("-middle");
        // The middle certificate is signed by the real CA but marked CA:FALSE while claiming
        // keyCertSign, so a verifier that checks basic constraints stops at the middle of leaf,
        // middle, CA.
        signedOk = request(dir, middle, QStringLiteral("/CN=Not An Authority"), error)
            && sign(dir, middle, caFile, caKeyFile,
                    "basicConstraints=critical,CA:FALSE\nkeyUsage=digitalSignature,keyCertSign\n",
                    2, error)
            && sign(dir, base, middle + ".pem", middle + ".key", leafExtensions(ip, "serverAuth"),
                    2, error);
        // The middle goes before the CA, making the final file order leaf, middle, CA.
        tail = read(dir + u'/' + middle + ".pem") + tail;
        break;
    }
    case Forgery::Expired:
        // A validity of -1 days puts the end date before the moment of signing.
        signedOk = sign(dir, base, caFile, caKeyFile, leafExtensions(ip, "serverAuth"), -1, error);
        break;
    case Forgery::WrongName:
        signedOk
            = sign(dir, base, caFile, caKeyFile,
                   leafExtensions(QStringLiteral("DNS:wrong.example"), "serverAuth"), 2, error);
        break;
    case Forgery::WrongPurpose:
        // With clientAuth as the only extended key usage, the leaf is not fit for a TLS server.
        signedOk = sign(dir, base, caFile, caKeyFile, leafExtensions(ip, "clientAuth"), 2, error);
        break;
    }
    if (!signedOk)
        return false;

    chain->keyFile = dir + u'/' + base + ".key";
    chain->chainFile = dir + u'/' + base + "-chain.pem";
    if (!write(chain->chainFile, read(dir + u'/' + base + ".pem") + tail)) {
        *error = QStringLiteral("cannot write %1").arg(chain->chainFile);
        return false;
    }
    QByteArray fingerprint;
    // openssl prints one line whose text after the first '=' is the colon-separated hex digest;
    // that part, trimmed, becomes the fingerprint.
    if (!openssl({"x509", "-in", base + ".pem", "-noout", "-fingerprint", "-sha256"}, dir, error,
                 &fingerprint))
        return false;
    chain->leafFingerprint
        = QString::fromLatin1(fingerprint.mid(fingerprint.indexOf('=') + 1).trimmed());
    return true;
}

} // namespace zumbex::test
