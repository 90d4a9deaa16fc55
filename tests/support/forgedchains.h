#pragma once

#include <QString>

namespace zumbex::test {

// Certificate chains a hostile server presents, made with openssl from a
// CA's files; each is one way a chain must be refused.
enum class Forgery {
    ForeignSignature, // leaf signed by a throw-away key under the CA's name, the CA appended
    IntermediateNotCa, // leaf signed by an intermediate the CA never allowed to sign
    Expired, // leaf past its end date
    WrongName, // leaf made out to wrong.example
    WrongPurpose, // leaf for TLS clients only
};

struct ForgedChain
{
    QString chainFile; // PEM, leaf first
    QString keyFile; // the leaf's key
    QString leafFingerprint; // SHA-256, "AB:CD:..."
};

// Makes the chain in dir for a server on address (an IPv4 literal), from the
// CA's certificate, key and subject ("/CN=..."). Returns false and sets
// error when openssl fails.
bool forgeChain(Forgery forgery, const QString &dir, const QString &address, const QString &caFile,
                const QString &caKeyFile, const QString &caSubject, ForgedChain *chain,
                QString *error);

} // namespace zumbex::test
