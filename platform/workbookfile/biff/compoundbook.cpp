/*
 * Finds the workbook stream among the root entries of a compound file and hands it to the reader
 * for its BIFF version. readCompound() ranks the candidates by the version streamVersion() gives,
 * sends versions from 1 to 79 to the BIFF5 reader and puts later ones through decryption before
 * readStream(). When no candidate turns up, noWorkbook() uses the other root names to throw a more
 * telling error.
 */
#include "biffold.h"
#include "biffreader.h"
#include "decryption.h"

namespace xls::biff {

bool isWorkbookStreamName(const QString &name)
{
    return name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String("Book"), Qt::CaseInsensitive) == 0;
}

namespace {

[[noreturn]] void noWorkbook(const CompoundFile &cf)
{
    QString what;
    for (std::uint32_t i : cf.children(0)) {
        const QString &n = cf.entries()[i].name;
        // Either name throws at once, so it wins over a Word or PowerPoint hint already found.
        if (n == QLatin1String("EncryptionInfo") || n == QLatin1String("EncryptedPackage"))
            throw Error(Error::Kind::Encrypted, QStringLiteral("The workbook is password-protected"));
        if (n == QLatin1String("WordDocument"))
            what = QStringLiteral(" (it is a Word document)");
        else if (n == QLatin1String("PowerPoint Document"))
            what = QStringLiteral(" (it is a PowerPoint presentation)");
    }
    throw Error(Error::Kind::NoWorkbook,
                QStringLiteral("The file holds no Excel workbook%1").arg(what));
}

} // namespace

Workbook readCompound(const CompoundFile &cf, const ReadOptions &options)
{
    // Some files hold both a BIFF5 "Book" and a BIFF8 "Workbook" stream; the BOF decides.
    std::int64_t best = -1;
    int bestVersion = 0;
    for (std::uint32_t i : cf.children(0)) {
        const CompoundFile::Entry &e = cf.entries()[i];
        if (e.type != CompoundFile::EntryType::Stream || !isWorkbookStreamName(e.name))
            continue;
        const int v = streamVersion(cf.openStream(i, 64));
        // The first candidate is taken even at version 0, so an unreadable stream is reported
        // below as damaged and not as missing; on equal versions the earlier entry stays.
        if (best < 0 || v > bestVersion) {
            best = i;
            bestVersion = v;
        }
    }
    if (best < 0)
        noWorkbook(cf);
    const CompoundFile::Stream stream = cf.openStream(std::uint32_t(best));
    if (bestVersion > 0 && bestVersion < 80) {
        // Excel 5.0/95: small by nature (16 MiB at most), read whole.
        QByteArray bytes;
        QByteArrayView view = stream.view();
        // An empty view of a non-empty stream means the bytes must be copied; the second resize
        // trims the buffer to what was really read.
        if (view.isEmpty() && stream.size() > 0) {
            bytes.resize(qsizetype(stream.size()));
            bytes.resize(stream.read(0, bytes.data(), bytes.size()));
            view = bytes;
        }
        return readBiff5Stream(view, stream.truncated(), options);
    }
    if (bestVersion == 0)
        throw Error(Error::Kind::Damaged,
                    stream.size() == 0 ? QStringLiteral("The workbook is damaged (its workbook stream is empty)")
                                       : QStringLiteral("The workbook is damaged (its workbook stream does not "
                                                        "start with a BOF record)"));
    if (std::optional<CompoundFile::Stream> decrypted = decryption::decryptedStream(stream, options.password))
        return readStream(*decrypted, options);
    return readStream(stream, options);
}

} // namespace xls::biff
