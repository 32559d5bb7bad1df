#include "workbookfile.h"

#include "biffold.h"
#include "biffreader.h"
#include "compoundfile.h"
#include "headcache.h"
#include "xlsxreader.h"
#include "zippackage.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <future>
#include <mutex>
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

struct Prefetch {
    QString path;
    headcache::FileId id;
    std::future<std::optional<Workbook>> workbook; // nothing: failed, or the file changed
};
std::mutex prefetchLock;
std::optional<Prefetch> prefetched;

std::optional<Workbook> takePrefetch(const QString &path, const headcache::FileId &id)
{
    std::future<std::optional<Workbook>> workbook;
    {
        std::lock_guard<std::mutex> hold(prefetchLock);
        if (!prefetched || prefetched->path != path)
            return std::nullopt;
        const bool same = prefetched->id == id;
        workbook = std::move(prefetched->workbook);
        prefetched.reset();
        if (!same)
            return std::nullopt; // the future's end waits for the worker
    }
    return workbook.get();
}

} // namespace

void prefetchWorkbook(const QString &path)
{
    dropPrefetch();
    const std::optional<headcache::FileId> id = headcache::fileId(path);
    if (!id)
        return;
    std::lock_guard<std::mutex> hold(prefetchLock);
    try {
        prefetched = Prefetch{path, *id, std::async(std::launch::async, [path, id = *id]() -> std::optional<Workbook> {
            try {
                Workbook wb = readFile(path, ReadOptions());
                if (headcache::fileId(path) == id) // not changed while it was read
                    return wb;
            } catch (...) {
            }
            return std::nullopt;
        })};
    } catch (const std::system_error &) { // no thread to be had: read when asked
        prefetched.reset();
    }
}

void dropPrefetch()
{
    std::future<std::optional<Workbook>> workbook;
    {
        std::lock_guard<std::mutex> hold(prefetchLock);
        if (prefetched)
            workbook = std::move(prefetched->workbook);
        prefetched.reset();
    }
    if (workbook.valid())
        workbook.wait();
}

Workbook readWorkbook(const QString &path, const ReadOptions &options)
{
    const std::optional<headcache::FileId> id = headcache::fileId(path);
    if (id && options.maxRows > 0)
        if (std::optional<Workbook> cached = headcache::find(path, *id, options.maxRows))
            return std::move(*cached);
    if (id && options.maxRows == 0 && options.password == ReadOptions().password)
        if (std::optional<Workbook> early = takePrefetch(path, *id)) {
            headcache::store(path, *id, *early, 0);
            return std::move(*early);
        }
    Workbook wb = readFile(path, options);
    if (id && headcache::fileId(path) == id) // not changed while it was read
        headcache::store(path, *id, wb, options.maxRows);
    return wb;
}

} // namespace xls
