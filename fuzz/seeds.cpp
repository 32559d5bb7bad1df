// fuzz_seeds OUTDIR FILE...: writes the workbook stream of each readable container to OUTDIR,
// as seeds for the fuzzer of the workbook records.
#include "compoundfile.h"
#include "workbookfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cstdio>

// A file that cannot be opened, or whose container throws xls::Error, is passed over and the loop
// goes on with the next. The exit code is therefore 0 even when nothing was written, and only the
// printed count tells.
int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR FILE...\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    int written = 0;
    for (int i = 2; i < argc; ++i) {
        QFile f(QString::fromLocal8Bit(argv[i]));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = f.readAll();
        try {
            const xls::CompoundFile cf(data);
            for (std::uint32_t e = 0; e < cf.entries().size(); ++e) {
                const QString name = cf.entries()[e].name.toLower();
                // The name was lowered above, so "Workbook" and "BOOK" both match. A container
                // holding both streams gives two seeds.
                if (cf.entries()[e].type != xls::CompoundFile::EntryType::Stream
                    || (name != QLatin1String("workbook") && name != QLatin1String("book")))
                    continue;
                QByteArray storage;
                const QByteArray stream = cf.stream(e, storage).toByteArray();
                // The file is named by the SHA-1 of its content, so equal streams from two
                // containers share one file, yet both add to written.
                QFile o(out.filePath(QString::fromLatin1(QCryptographicHash::hash(stream, QCryptographicHash::Sha1).toHex())));
                if (o.open(QIODevice::WriteOnly)) {
                    o.write(stream);
                    ++written;
                }
            }
        } catch (const xls::Error &) {
        }
    }
    std::printf("%d workbook streams\n", written);
    return 0;
}
