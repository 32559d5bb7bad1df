/*
 * Turns the text of an update-information file into an UpdateInfo and throws a KindError when the
 * text breaks the format. verifyUpdateInfo locates the signature line, has the bytes before it
 * checked by a function looked up in the network module, and hands exactly those bytes to
 * parseUpdateInfo. The parser walks the lines with the current section as its state and leans on
 * compareVersions, isPlainFileName and readDate for single values. The signing code cuts its text
 * with unsignedBody, so signer and checker agree on where the body ends. The hash functions stand
 * apart and share no state with the rest.
 */
#include "updateinfo.h"

#include "kinderror.h"

#include "modules.h"
#include "signature.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace webupdate {

namespace {

// Since this never returns, callers use a value straight after testing it, without an else branch.
[[noreturn]] void refuse(const QString &text)
{
    throw KindError(QString::fromLatin1(ErrorKind), text);
}

const QByteArray SignatureKey = signature::LineKey;

// Start of the signature line, or -1. It must be the last line with text.
qsizetype signatureLineStart(const QByteArray &text)
{
    qsizetype end = text.size();
    // Blank lines and line ends after the signature are skipped, so a trailing newline added by an
    // editor does not hide it.
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
        --end;
    // When the signature line is the first line, lastIndexOf gives -1 and start becomes 0.
    const qsizetype start = text.lastIndexOf('\n', end - 1) + 1;
    return text.mid(start, end - start).startsWith(SignatureKey) ? start : -1;
}

// The key serves only the error text. A date that fits the pattern but not the calendar, such as
// 31/02/2025, is refused as well.
QDate readDate(const QString &value, const QString &key)
{
    const QDate d = QDate::fromString(value, QStringLiteral("dd/MM/yyyy"));
    if (!d.isValid())
        refuse(QStringLiteral("The update information has a bad %1 \"%2\" (expected dd/mm/yyyy).").arg(key, value));
    return d;
}

} // namespace

QByteArray decodeKey(const QString &base64, int expectedBytes)
{
    // Trimming lets a key read from a file keep its final newline. The abort option makes a stray
    // character inside the text an error; the default decoding would skip it and might still yield
    // the right length.
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedBytes)
        refuse(QStringLiteral("The key is not %1 bytes of base64 text.").arg(expectedBytes));
    return decoded.decoded;
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        // Both separators and the drive colon, whatever the platform, plus control characters.
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            return false;
    }
    // Names that begin or end with white space are refused, not trimmed, so the caller never works
    // with a different name from the one it passed.
    return name.trimmed() == name;
}

int compareVersions(const QString &a, const QString &b)
{
    // At most nine digits a part keeps each number below 2^31, so toLong cannot overflow even
    // where long has 32 bits.
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})*$"));
    for (const QString &v : {a, b}) {
        if (!form.match(v).hasMatch())
            refuse(QStringLiteral("\"%1\" is not a version (numbers separated by dots).").arg(v));
    }
    const QStringList pa = a.split(u'.'), pb = b.split(u'.');
    // Parts are compared as numbers: "1.10" is above "1.9" because 10 > 9. The loop runs to the
    // longer list, so "1.2" against "1.2.1" compares 0 with 1 in the third round and returns -1.
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const long x = i < pa.size() ? pa[i].toLong() : 0;
        const long y = i < pb.size() ? pb[i].toLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Reads line by line and throws at the first error, so a caller never gets a half-filled result.
// Unknown keys are ignored, but unknown sections are refused. The expiry must be present, yet it
// is not compared with today here.
UpdateInfo parseUpdateInfo(const QByteArray &body)
{
    UpdateInfo info;
    QString section;
    QSet<QString> names;
    QString releasedDate, releasedTime;
    int lineNo = 0;
    auto bad = [&](const QString &why) {
        refuse(QStringLiteral("The update information is malformed at line %1: %2.").arg(lineNo).arg(why));
    };
    const QString text = QString::fromUtf8(body);
    for (QString line : text.split(u'\n')) {
        ++lineNo;
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Text lines are taken before any trimming or comment check. "|[file]" or "|# note"
        // therefore stays text and its leading spaces survive; only the bar is removed. A line
        // without a bar falls through, so the next section header still ends the text.
        if (section == QLatin1String("whatsnew") || section == QLatin1String("license")) {
            if (line.startsWith(u'|')) {
                QString &target = section == QLatin1String("whatsnew") ? info.whatsNew : info.license;
                target += line.mid(1) + u'\n';
                continue;
            }
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            section = trimmed.mid(1, trimmed.size() - 2).trimmed().toLower();
            // Each [file] header opens a new entry, and the keys that follow fill the last one.
            if (section == QLatin1String("file"))
                info.files.append(UpdateFile{});
            else if (section != QLatin1String("update") && section != QLatin1String("whatsnew")
                     && section != QLatin1String("license"))
                bad(QStringLiteral("unknown section [%1]").arg(section));
            continue;
        }
        const qsizetype eq = trimmed.indexOf(u'=');
        // An "=" at position 0 means an empty key, and a key before the first section has nowhere
        // to go; both are refused.
        if (eq <= 0 || section.isEmpty() || section == QLatin1String("whatsnew")
            || section == QLatin1String("license"))
            bad(QStringLiteral("\"%1\" is neither a section, a key=value line nor a text line").arg(trimmed));
        const QString key = trimmed.left(eq).trimmed().toLower();
        const QString value = trimmed.mid(eq + 1).trimmed();
        if (section == QLatin1String("update")) {
            if (key == QLatin1String("version")) {
                compareVersions(value, value); // checks the form
                info.version = value;
            } else if (key == QLatin1String("date")) {
                releasedDate = value;
            } else if (key == QLatin1String("time")) {
                releasedTime = value;
            } else if (key == QLatin1String("expires")) {
                info.expires = readDate(value, key);
            }
            continue;
        }
        // The list cannot be empty here: the other sections have been dealt with above, and
        // entering [file] appended an entry.
        UpdateFile &f = info.files.last();
        if (key == QLatin1String("name")) {
            if (!isPlainFileName(value))
                refuse(QStringLiteral("The update information names \"%1\", which is not a plain file name; "
                                      "nothing is downloaded.").arg(value));
            // Names are compared in lower case, because "App.exe" and "app.exe" would be the same
            // file on a file system that ignores case.
            if (names.contains(value.toLower()))
                bad(QStringLiteral("the file \"%1\" is named twice").arg(value));
            names.insert(value.toLower());
            f.name = value;
        } else if (key == QLatin1String("description")) {
            f.description = value;
        } else if (key == QLatin1String("size")) {
            bool ok = false;
            f.size = value.toLongLong(&ok);
            if (!ok || f.size < 0)
                bad(QStringLiteral("bad size \"%1\"").arg(value));
        } else if (key == QLatin1String("sha256")) {
            f.sha256 = QByteArray::fromHex(value.toLatin1());
            // fromHex skips characters that are not hex digits, so the length alone proves little.
            // Converting back and comparing catches them; upper-case digits still pass.
            if (f.sha256.size() != 32 || f.sha256.toHex() != value.toLower().toLatin1())
                bad(QStringLiteral("bad sha256 \"%1\"").arg(value));
        } else if (key == QLatin1String("optional")) {
            f.optional = value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
        }
    }
    lineNo = 0;
    if (info.version.isEmpty())
        bad(QStringLiteral("no version in [update]"));
    if (!info.expires.isValid())
        bad(QStringLiteral("no expiry date in [update]"));
    // Date and time are joined only after the loop because their lines may come in either order. A
    // date without a time means midnight; a time without a date is ignored.
    if (!releasedDate.isEmpty()) {
        const QTime t = releasedTime.isEmpty() ? QTime(0, 0)
                                               : QTime::fromString(releasedTime, QStringLiteral("hh:mm"));
        if (!t.isValid())
            bad(QStringLiteral("bad time \"%1\" (expected hh:nn)").arg(releasedTime));
        info.released = QDateTime(readDate(releasedDate, QStringLiteral("date")), t);
    }
    for (const UpdateFile &f : info.files) {
        if (f.name.isEmpty() || f.sha256.isEmpty())
            bad(QStringLiteral("a [file] section without name or sha256"));
    }
    return info;
}

// Removes one signature line at most, and returns the text unchanged when there is none.
QByteArray unsignedBody(const QByteArray &text)
{
    const qsizetype start = signatureLineStart(text);
    return start < 0 ? text : text.left(start);
}

// The order matters: parseUpdateInfo runs only after the signature has been accepted, and on the
// same bytes that were checked.
UpdateInfo verifyUpdateInfo(const QByteArray &signedText, const QByteArray &publicKey)
{
    // The check lives in the network module with libsodium: only an update needs either.
    QString reason;
    // The compiler cannot check this cast, so VerifyFunction must match the signature of the
    // function the module exports.
    const auto valid = reinterpret_cast<signature::VerifyFunction>(
        modules::resolve(PL_NETFETCH_NAME, signature::VerifySymbol, &reason));
    if (!valid)
        refuse(modules::loadFailure(QStringLiteral("network"), reason));
    const qsizetype start = signatureLineStart(signedText);
    if (start < 0)
        refuse(QStringLiteral("The update information is not signed; no update is installed."));
    const QByteArray body = signedText.left(start);
    const auto sig = QByteArray::fromBase64Encoding(
        signedText.mid(start + SignatureKey.size()).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // Undecodable base64, a key or signature of the wrong length and a failed check all end in
    // this one refusal, since the verify function returns false for wrong lengths.
    if (!sig || !valid(sig.decoded, body, publicKey))
        refuse(QStringLiteral("The update information does not carry a valid signature of the maker; "
                              "no update is installed."));
    return parseUpdateInfo(body);
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reading in pieces of 65536 bytes keeps memory use constant, whatever the file size.
    QByteArray buffer(1 << 16, '\0');
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            refuse(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (n == 0)
            break;
        // Only the n bytes just read are added. After a short last read the rest of the buffer
        // still holds bytes of the previous piece.
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return hash.result();
}

} // namespace webupdate
