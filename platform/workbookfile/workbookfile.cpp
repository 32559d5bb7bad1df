#include "workbookfile.h"

#include "biffold.h"
#include "biffreader.h"
#include "compoundfile.h"
#include "fileprefetch.h"
#include "headcache.h"
#include "xlsxreader.h"
#include "zippackage.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>

namespace xls {

namespace {

// Largest file worth reading: far above any real workbook (65,536 rows x 256 columns of
// long text stay below it), low enough that a wrong file cannot exhaust memory.
constexpr qint64 MaxFileSize = qint64(1) << 30;

[[noreturn]] void tooLarge(qint64 size)
{
    throw Error(Error::Kind::Damaged,
                QStringLiteral("The file is too large to be an Excel 97-2003 workbook (%1 bytes)").arg(size));
}

Workbook readFile(const QString &path, const ReadOptions &options)
{
    // Read in pieces rather than whole: the workbook is in memory only once, as the model.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(Error::Kind::Io, QStringLiteral("Cannot open %1: %2").arg(path, f.errorString()));
    // An Excel 2007+ package, whatever the file is called.
    if (zip::looksLikeZip(f.peek(4))) {
        f.close();
        return xlsx::read(path, options);
    }
    if (f.size() > MaxFileSize)
        tooLarge(f.size());
    // Excel 2.x-4.0 files are a bare record stream, no container.
    if (biff::rawOlderVersion(f.peek(64))) {
        const QByteArray data = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw Error(Error::Kind::Io, QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
        // The one sheet of such a file is known by the file's name.
        return biff::readRawBiff(data, QFileInfo(path).completeBaseName(), options);
    }
    return biff::readCompound(CompoundFile(std::make_shared<FileSource>(f)), options);
}

} // namespace

Workbook readWorkbookData(const QByteArray &data)
{
    return readWorkbookData(data, ReadOptions());
}

Workbook readWorkbook(const QString &path)
{
    return readWorkbook(path, ReadOptions());
}

Workbook readWorkbookData(const QByteArray &data, const ReadOptions &options)
{
    if (data.size() > MaxFileSize)
        tooLarge(data.size());
    if (zip::looksLikeZip(data.first(std::min<qsizetype>(data.size(), 4))))
        return xlsx::readData(data, options);
    if (biff::rawOlderVersion(data.first(std::min<qsizetype>(data.size(), 64))))
        return biff::readRawBiff(data, QStringLiteral("Sheet 1"), options);
    return biff::readCompound(CompoundFile(QByteArrayView(data)), options);
}

namespace {

FilePrefetch<Workbook> &prefetched()
{
    static FilePrefetch<Workbook> prefetch;
    return prefetch;
}

} // namespace

void prefetchWorkbook(const QString &path)
{
    prefetched().start(path, 0, [path] { return std::optional<Workbook>(readFile(path, ReadOptions())); });
}

void dropPrefetch()
{
    prefetched().drop();
}

Workbook readWorkbook(const QString &path, const ReadOptions &options)
{
    const std::optional<headcache::FileId> id = headcache::fileId(path);
    if (id && options.maxRows > 0)
        if (std::optional<Workbook> cached = headcache::find(path, *id, options.maxRows))
            return std::move(*cached);
    if (id && options.maxRows == 0 && options.password == ReadOptions().password)
        if (std::optional<Workbook> early = prefetched().take(path, 0)) {
            headcache::store(path, *id, *early, 0);
            return std::move(*early);
        }
    Workbook wb = readFile(path, options);
    if (id && headcache::fileId(path) == id) // not changed while it was read
        headcache::store(path, *id, wb, options.maxRows);
    return wb;
}

} // namespace xls
