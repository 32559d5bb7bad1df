#pragma once
// The update-information file: a small signed text file on the update server that names the newest
// version and the files that make it up. Nothing in it is read before its signature checks out.
//
// Layout (the README shows an example):
//   [update]    version=1.2.0  date=dd/mm/yyyy  time=hh:nn  expires=dd/mm/yyyy
//   [whatsnew]  text lines, each starting with "|"
//   [license]   text lines, each starting with "|"
//   [file]      name=  description=  size=  sha256=  optional=yes|no   (one section per file)
//   signature=  base64 Ed25519 signature of every byte before this line; always the last line

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

namespace webupdate {

struct UpdateFile {
    QString name;          // plain file name, both on the server and in the program folder
    QString description;
    qint64 size = 0;
    QByteArray sha256;     // 32 raw bytes
    bool optional = false;
};

struct UpdateInfo {
    QString version;
    QDateTime released;    // invalid when the file gives no date
    QDate expires;
    QString whatsNew;
    QString license;
    QList<UpdateFile> files;
};

// The error kind of every refusal of this layer.
inline constexpr const char *ErrorKind = "EWebUpdateError";

// Ed25519 keys travel as base64 text: 32 bytes of public key, 32 bytes of secret seed.
QByteArray decodeKey(const QString &base64, int expectedBytes);

// Checks the signature with the public key (in the network module), then reads the file. Throws KindError on a bad signature,
// a malformed line or value, a file name that is not a plain name, or a duplicate file name.
UpdateInfo verifyUpdateInfo(const QByteArray &signedText, const QByteArray &publicKey);

// Reads an unsigned body (the signing tool checks what it signs with the same rules).
UpdateInfo parseUpdateInfo(const QByteArray &body);

// Signing (pl_updatesign, which links libsodium; the program itself only checks):
// the body without any signature line, then a fresh signature line made with the secret seed.
QByteArray signUpdateInfo(const QByteArray &text, const QByteArray &secretSeed);
// The body of a text: everything before its signature line (the whole text when it has none).
QByteArray unsignedBody(const QByteArray &text);

// A new key pair: {public key, secret seed}.
std::pair<QByteArray, QByteArray> generateKeyPair();
QByteArray publicKeyFor(const QByteArray &secretSeed);

// A name that can only mean a file directly in the program folder.
bool isPlainFileName(const QString &name);

// Versions are dotted numbers compared part by part, missing parts counting as 0 ("1.2" == "1.2.0").
// Returns <0, 0 or >0; throws KindError when either is not such a version.
int compareVersions(const QString &a, const QString &b);

QByteArray sha256(const QByteArray &data);
// SHA-256 of a file read in pieces; throws KindError when it cannot be read.
QByteArray sha256OfFile(const QString &path);

} // namespace webupdate
