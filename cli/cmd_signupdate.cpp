/*
 * Makes a key pair for update descriptions, or signs such a description. When signing, the text
 * passes through unsignedBody, optionally gets fresh size and hash lines, is parsed as a check and
 * is signed last, because the signature has to cover the text in its final form. The helpers
 * report failure by throwing KindError, which the one catch in cmdSignUpdate turns into exit code
 * 1.
 */
#include "commands.h"

#include "kinderror.h"
#include "updateinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

int usageSignUpdate()
{
    QTextStream(stderr) << "usage: pricelist sign-update INFO-FILE SECRET-KEY-FILE [--files DIR] [-o OUT]\n"
                           "       pricelist sign-update --new-key SECRET-KEY-FILE\n";
    return 2;
}

// Fills in size= and sha256= of every [file] section from the files in dir.
QByteArray withFileChecks(const QByteArray &body, const QString &dir)
{
    QByteArray out;
    bool inFile = false;
    for (const QByteArray &raw : body.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // The section name matches in any letter case, while the keys tested below must be
            // lower case. Any other section header switches the filling off again.
            inFile = line.toLower() == "[file]";
        } else if (inFile && (line.startsWith("size=") || line.startsWith("sha256="))) {
            // Old checks are dropped wherever they stand in the section, before or after name=, so
            // running this twice still leaves one size= and one sha256= line per name.
            continue;
        }
        out += raw + '\n';
        if (inFile && line.startsWith("name=")) {
            const QString name = QString::fromUtf8(line.mid(5).trimmed());
            // The name comes from the info text, so it is checked before it is joined to dir.
            if (!webupdate::isPlainFileName(name))
                throw KindError(QStringLiteral("EWebUpdateError"),
                                QStringLiteral("\"%1\" is not a plain file name.").arg(name));
            const QString path = QDir(dir).filePath(name);
            if (!QFileInfo(path).isFile())
                throw KindError(QStringLiteral("EWebUpdateError"), QStringLiteral("No file %1.").arg(path));
            out += "size=" + QByteArray::number(QFileInfo(path).size()) + '\n';
            out += "sha256=" + webupdate::sha256OfFile(path).toHex() + '\n';
        }
    }
    // Splitting text that ends in a line feed yields an empty last piece, which gets a line feed
    // of its own: "a\n" has become "a\n\n" here and is cut back to "a\n".
    while (out.endsWith("\n\n"))
        out.chop(1);
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw KindError(QStringLiteral("EFOpenError"), QStringLiteral("Cannot open %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

} // namespace

int cmdSignUpdate(const QStringList &args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        if (args.size() == 2 && args[0] == QLatin1String("--new-key")) {
            const auto [publicKey, seed] = webupdate::generateKeyPair();
            QFile f(args[1]);
            // This test gives the clearer message; NewOnly in the open below still refuses a file
            // that appears in between.
            if (f.exists())
                throw KindError(QStringLiteral("EFCreateError"), QStringLiteral("%1 exists; not replaced.").arg(args[1]));
            // The secret key is readable by its owner only, from the moment it exists.
            if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
                throw KindError(QStringLiteral("EFCreateError"), QStringLiteral("Cannot write %1: %2").arg(args[1], f.errorString()));
            f.write(seed.toBase64() + '\n');
            f.close();
            out << publicKey.toBase64() << '\n';
            return 0;
        }
        QStringList positional;
        QString filesDir, output;
        // An option that comes last without its value fails the i + 1 test and falls through to
        // the dash test, so it ends in the usage text and is not taken for a file name.
        for (qsizetype i = 0; i < args.size(); ++i) {
            if (args[i] == QLatin1String("--files") && i + 1 < args.size())
                filesDir = args[++i];
            else if (args[i] == QLatin1String("-o") && i + 1 < args.size())
                output = args[++i];
            else if (args[i].startsWith(u'-'))
                return usageSignUpdate();
            else
                positional.append(args[i]);
        }
        if (positional.size() != 2)
            return usageSignUpdate();
        QByteArray body = webupdate::unsignedBody(readFile(positional[0]));
        if (!filesDir.isEmpty())
            body = withFileChecks(body, filesDir);
        webupdate::parseUpdateInfo(body); // refuse to sign what the program would refuse to read
        const QByteArray seed = webupdate::decodeKey(QString::fromLatin1(readFile(positional[1])), 32);
        const QByteArray signedText = webupdate::signUpdateInfo(body, seed);
        if (output.isEmpty()) {
            out << signedText;
        } else {
            // OUT is opened after signing has succeeded, so a refused text or key leaves an
            // existing file as it was.
            QFile f(output);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(signedText) != signedText.size())
                throw KindError(QStringLiteral("EFCreateError"), QStringLiteral("Cannot write %1: %2").arg(output, f.errorString()));
        }
        return 0;
    } catch (const KindError &e) {
        err << e.kind() << ": " << e.text() << '\n';
        return 1;
    }
}
