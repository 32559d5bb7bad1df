#include "xlsworkbook.h"
#include "headcache.h"

#include "biffold.h"
#include "biffreader.h"
#include "compoundfile.h"
#include "decryption.h"
#include "xlsxreader.h"
#include "zippackage.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cmath>
#include <algorithm>
#include <future>
#include <mutex>
#include <optional>

namespace xls {

const Cell *Sheet::find(std::uint32_t row, std::uint16_t col) const
{
    const auto it = std::lower_bound(cells.begin(), cells.end(), std::pair(row, col), [](const Cell &c, const auto &key) {
        return c.row != key.first ? c.row < key.first : c.col < key.second;
    });
    return it != cells.end() && it->row == row && it->col == col ? &*it : nullptr;
}

void orderCells(std::vector<Cell> &cells)
{
    auto less = [](const Cell &a, const Cell &b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    // Nearly every file holds its cells in order already: then there is nothing to do.
    if (std::adjacent_find(cells.begin(), cells.end(), [&](const Cell &a, const Cell &b) { return !less(a, b); })
        == cells.end())
        return;
    std::stable_sort(cells.begin(), cells.end(), less);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && cells[i].row == cells[i + 1].row && cells[i].col == cells[i + 1].col)
            continue;
        cells[kept++] = cells[i];
    }
    cells.resize(kept);
}

QString errorText(int code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    default: return QStringLiteral("#ERR%1").arg(code);
    }
}

QString Workbook::displayText(const Cell &c) const
{
    switch (c.type) {
    case CellType::Text: return text(c);
    case CellType::Number:
    case CellType::Date:
        // Whole numbers as integers ("25", "1000000"); others in the shortest form that
        // reads back to the same double ("0.1", not "0.10000000000000001").
        if (std::abs(c.number) < 1e15 && c.number == std::trunc(c.number))
            return QString::number(qint64(c.number));
        return QString::number(c.number, 'g', QLocale::FloatingPointShortest);
    case CellType::Boolean: return c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case CellType::Error: return errorText(int(c.number));
    case CellType::Empty: break;
    }
    return QString();
}

int Workbook::sheetIndex(const QString &name) const
{
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].name == name)
            return int(i);
    return -1;
}

namespace {

// Largest file worth reading: far above any real workbook (65,536 rows x 256 columns of
// long text stay below it), low enough that a wrong file cannot exhaust memory.
constexpr qint64 MaxFileSize = qint64(1) << 30;

bool isWorkbookStreamName(const QString &name)
{
    return name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String("Book"), Qt::CaseInsensitive) == 0;
}

[[noreturn]] void noWorkbook(const CompoundFile &cf)
{
    QString what;
    for (std::uint32_t i : cf.children(0)) {
        const QString &n = cf.entries()[i].name;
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

Workbook readCompound(const CompoundFile &cf, const ReadOptions &options)
{
    // Some files hold both a BIFF5 "Book" and a BIFF8 "Workbook" stream; the BOF decides.
    std::int64_t best = -1;
    int bestVersion = 0;
    for (std::uint32_t i : cf.children(0)) {
        const CompoundFile::Entry &e = cf.entries()[i];
        if (e.type != CompoundFile::EntryType::Stream || !isWorkbookStreamName(e.name))
            continue;
        const int v = biff::streamVersion(cf.openStream(i, 64));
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
        if (view.isEmpty() && stream.size() > 0) {
            bytes.resize(qsizetype(stream.size()));
            bytes.resize(stream.read(0, bytes.data(), bytes.size()));
            view = bytes;
        }
        return biff::readBiff5Stream(view, stream.truncated(), options);
    }
    if (bestVersion == 0)
        throw Error(Error::Kind::Damaged,
                    stream.size() == 0 ? QStringLiteral("The workbook is damaged (its workbook stream is empty)")
                                       : QStringLiteral("The workbook is damaged (its workbook stream does not "
                                                        "start with a BOF record)"));
    if (std::optional<CompoundFile::Stream> decrypted = decryption::decryptedStream(stream, options.password))
        return biff::readStream(*decrypted, options);
    return biff::readStream(stream, options);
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
    return readCompound(CompoundFile(std::make_shared<FileSource>(f)), options);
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
    return readCompound(CompoundFile(QByteArrayView(data)), options);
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
