#include "workbookfile.h"

#include "biffold.h"
#include "biffreader.h"
#include "compoundfile.h"
#include "fileprefetch.h"
#include "headcache.h"
#include "modules.h"
#include "packagemodule.h"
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

const PackageFunctions *&linkedPackage()
{
    static const PackageFunctions *functions = nullptr;
    return functions;
}

// The .xlsx module's functions; throws Error (Io) when the module cannot be loaded.
const PackageFunctions &package()
{
    if (const PackageFunctions *linked = linkedPackage())
        return *linked;
    QString reason;
    const auto entry = reinterpret_cast<PackageEntry>(modules::resolve(PL_XLSX_MODULE, kPackageEntrySymbol, &reason));
    if (!entry)
        throw Error(Error::Kind::Io, modules::loadFailure(QStringLiteral("Excel 2007+ (.xlsx)"), reason));
    return *entry();
}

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
        return package().read(path, options);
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
        return package().readData(data, options);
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

void testing::setPackageFunctions(const PackageFunctions *functions)
{
    linkedPackage() = functions;
}

bool isPackageFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && zip::looksLikeZip(f.read(4));
}

Recalculation writePackageNumbers(const QString &path, const std::vector<CellChange> &numbers,
                                  const std::optional<headcache::FileId> &expected, const Workbook *book)
{
    return package().writeNumbersToFile(path, numbers, expected, book);
}

} // namespace xls
