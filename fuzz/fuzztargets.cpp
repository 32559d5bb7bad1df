/*
 * Feeds arbitrary bytes to the container parser, the record reader, the query layer and the margin
 * write. Each entry point swallows the error types a bad workbook is expected to raise and returns
 * 0; a broken promise, such as a saved file that cannot be read back, ends in abort so that the
 * fuzzer records the input. The record target first wraps its input in a container built here, so
 * that the bytes get past the container parser. The query and margin targets go through a file on
 * disk, whose path is kept between calls while its content is replaced.
 */
#include "fuzztargets.h"

#include "adodb.h"
#include "compoundfile.h"
#include "excelapplication.h"
#include "kinderror.h"
#include "workbookfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdlib>
#include <cstdio>

namespace fuzz {

namespace {

// The view does not own the bytes: the caller's buffer must outlive whatever is built on it.
QByteArrayView bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

void put16(QByteArray &b, std::uint16_t v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void put32(QByteArray &b, std::uint32_t v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// Builds one 128-byte directory entry: 64 bytes of name, then 64 of fixed fields. The name may
// have at most 31 characters, since its closing zero must fit too; a longer one would shift the
// fields behind it.
QByteArray dirEntry(const QString &name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                    std::uint32_t size)
{
    QByteArray e;
    for (QChar c : name)
        put16(e, c.unicode());
    put16(e, 0);
    e.append(64 - e.size(), '\0');
    // The length is in bytes and counts the closing zero: "Workbook" gives (8 + 1) * 2 = 18.
    put16(e, std::uint16_t((name.size() + 1) * 2));
    e.append(char(type));
    e.append(char(1)); // black
    // The two sibling links are unused, so the tree consists of the child link alone.
    put32(e, 0xFFFFFFFF);
    put32(e, 0xFFFFFFFF);
    put32(e, child);
    e.append(16 + 4 + 16, '\0');
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    return e;
}

} // namespace

// Lays the file out as header, allocation table, one directory sector and data. Sector numbers
// start after the header, so the table begins at 0, the directory is at fatSectors and the data at
// fatSectors + 1; the order of the appends below must match these numbers.
QByteArray containerFor(QByteArrayView stream)
{
    constexpr std::uint32_t Sector = 512, EndOfChain = 0xFFFFFFFE, FatSect = 0xFFFFFFFD, Free = 0xFFFFFFFF;
    const std::uint32_t dataSectors = std::uint32_t((stream.size() + Sector - 1) / Sector);
    std::uint32_t fatSectors = 1;
    // A table sector describes 128 sectors, and the table must cover itself and the directory as
    // well. 126 data sectors fit with one table sector (1 + 1 + 126 = 128); 127 need a second.
    while (fatSectors * (Sector / 4) < fatSectors + 1 + dataSectors)
        ++fatSectors;
    // The header has room for 109 table sector numbers, and no further list is written. The
    // largest stream is thus 13842 sectors, or 7087104 bytes.
    if (fatSectors > 109)
        return {};
    QByteArray out;
    // The fields up to the table list take 76 bytes and the 109 slots 436, so the header fills
    // exactly 512 bytes. A field added or resized here would move all sectors behind it.
    out.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.append(16, '\0');
    put16(out, 0x003E);
    put16(out, 3);
    put16(out, 0xFFFE);
    put16(out, 9);
    put16(out, 6);
    out.append(6, '\0');
    put32(out, 0);
    put32(out, fatSectors);
    put32(out, fatSectors); // directory right after the tables
    put32(out, 0);
    put32(out, 1);          // cutoff 1: even a small stream stays in regular sectors, at its exact size
    put32(out, EndOfChain);
    put32(out, 0);
    put32(out, EndOfChain);
    put32(out, 0);
    for (std::uint32_t i = 0; i < 109; ++i)
        put32(out, i < fatSectors ? i : Free);
    QByteArray fat;
    for (std::uint32_t i = 0; i < fatSectors; ++i)
        put32(fat, FatSect);
    put32(fat, EndOfChain); // directory
    const std::uint32_t first = fatSectors + 1;
    // Chains the data sectors in order: with one table sector and three data sectors, 2 points to
    // 3, 3 to 4, and 4 ends the chain.
    for (std::uint32_t k = 0; k < dataSectors; ++k)
        put32(fat, k + 1 < dataSectors ? first + k + 1 : EndOfChain);
    while (fat.size() < qsizetype(fatSectors * Sector))
        put32(fat, Free);
    out += fat;
    // The root's child is entry 1, the stream right after it. An empty stream has no first sector,
    // so its start is the end mark.
    QByteArray dir = dirEntry(QStringLiteral("Root Entry"), 5, 1, EndOfChain, 0)
                     + dirEntry(QStringLiteral("Workbook"), 2, 0xFFFFFFFF, dataSectors ? first : EndOfChain,
                                std::uint32_t(stream.size()));
    // Two entries take 256 bytes; two blank ones complete the sector.
    while (dir.size() < qsizetype(Sector))
        dir += dirEntry(QString(), 0, 0xFFFFFFFF, 0, 0);
    out += dir;
    out += stream.toByteArray();
    // The outer remainder avoids a whole extra sector when the data already ends on a boundary; a
    // 1000-byte stream gets 24 zeros.
    out.append((Sector - out.size() % Sector) % Sector, '\0');
    return out;
}

int compoundFile(const std::uint8_t *data, std::size_t size)
{
    try {
        const xls::CompoundFile cf(bytes(data, size));
        const auto &entries = cf.entries();
        char buf[4096];
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            const auto type = entries[i].type;
            if (type == xls::CompoundFile::EntryType::Root || type == xls::CompoundFile::EntryType::Storage)
                cf.children(i);
            if (type != xls::CompoundFile::EntryType::Stream)
                continue;
            // Caught per stream, so that one unreadable stream does not keep the later entries
            // from being tried.
            try {
                QByteArray storage;
                bool truncated = false;
                const QByteArrayView whole = cf.stream(i, storage, &truncated);
                const xls::CompoundFile::Stream s = cf.openStream(i);
                qint64 at = 0;
                for (qsizetype n; at < s.size() && (n = s.read(at, buf, sizeof buf)) > 0;)
                    at += n;
                // The comparison is of total lengths: the bytes delivered piece by piece against
                // the size of the stream read whole.
                if (at != whole.size())
                    std::abort(); // the two ways of reading a stream disagree
            } catch (const xls::Error &) {
            }
        }
    } catch (const xls::Error &) {
    }
    return 0;
}

int biffStream(const std::uint8_t *data, std::size_t size)
{
    const QByteArray file = containerFor(bytes(data, size));
    if (file.isEmpty())
        return 0;
    for (const std::uint32_t maxRows : {0u, 3u}) {
        // The try is inside the loop, so an error in the first read does not skip the second one.
        try {
            xls::readWorkbookData(file, xls::ReadOptions{maxRows});
        } catch (const xls::Error &) {
        }
    }
    return 0;
}

int openToQuery(const std::uint8_t *data, std::size_t size)
{
    struct TempFile {
        // The process id keeps fuzzers running side by side from overwriting each other's file.
        QString path = QDir::temp().filePath(QStringLiteral("fuzz-open-%1.xls").arg(QCoreApplication::applicationPid()));
        ~TempFile() { QFile::remove(path); }
    };
    static const TempFile temp;
    const QString &path = temp.path;
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    TADOConnection c;
    c.SetConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + path
                          + QStringLiteral(";Extended Properties=Excel 8.0;HDR=YES"));
    c.SetDatabaseName(QStringLiteral("PLRN"));
    try {
        c.Open();
        // The connection reports failure as KindError and the reader as xls::Error, hence the two
        // handlers below.
        xls::readWorkbook(path, xls::ReadOptions{16}); // the head the program reads next
    } catch (const KindError &) {
        return 0;
    } catch (const xls::Error &) {
        return 0;
    }
    const QStringList tables = c.GetTableNames();
    for (qsizetype t = 0; t < tables.size() && t < 4; ++t) {
        const QString table = ListedTableRef(QStringLiteral("PLRN"), tables[t]);
        // The first two statements name columns the input may not have; the third names none, so
        // it can also reach the rows of an arbitrary table.
        for (const QString &sql : {QStringLiteral("Select* from %1 where ProductOrderCode <> '' ORDER BY ProductOrderCode"),
                                   QStringLiteral("Select distinct ProductCategory from %1 order by ProductCategory"),
                                   QStringLiteral("Select * from %1")}) {
            TADOQuery q;
            q.SetConnection(&c);
            q.SQL().Add(sql.arg(table));
            try {
                q.Open();
                for (q.First(); !q.Eof() && q.RecNo() < 50; q.Next())
                    for (const TField &f : q.Fields())
                        f.AsString();
                if (q.FieldCount() > 0) {
                    const QString first = QuoteField(q.Field(0).FieldName());
                    // The same field is compared with a text pattern and with a number, so both
                    // comparisons meet whatever type the column has. arg() replaces both %1 and
                    // leaves %a alone, as no digit follows its percent sign.
                    q.SetFilter(QStringLiteral("(%1 like '%a%') OR (%1 >= 1)").arg(first));
                    q.SetFiltered(true);
                    q.SetSort(q.Field(q.FieldCount() - 1).FieldName() + QStringLiteral(" DESC"));
                }
            } catch (const KindError &) {
            }
        }
    }
    return 0;
}

int marginWrite(const std::uint8_t *data, std::size_t size)
{
    // A folder of its own: a lock file of a spreadsheet program beside the file would stop the save.
    static QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("fuzz-write-XXXXXX")));
    if (!dir.isValid())
        return 0;
    const QString path = dir.filePath(QStringLiteral("book.xls"));
    // Deletes the file on each return below. It refers to path, which must therefore be declared
    // before it.
    struct Remove {
        const QString &path;
        ~Remove() { QFile::remove(path); }
    } remove{path};
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        xls::readWorkbook(path);
    } catch (const xls::Error &) {
        return 0; // only files the reader accepts are written into
    }
    // A value of the input's own, so that runs differ: hundredths, as a margin is typed.
    std::uint32_t h = 2166136261u;
    // A 32-bit FNV-1a hash, whose unsigned overflow is intended. It depends on nothing but the
    // input, so a replayed finding writes the same value.
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    // The range is 0.00 to 999.99: a hash ending in 12345 gives 123.45.
    const double value = double(h % 100000) / 100.0;

    // Declared outside the try so that the workbooks are closed and the application quit after an
    // error too, and before the file is read again.
    std::shared_ptr<automation::ExcelApplication> excel;
    bool saved = false;
    try {
        excel = automation::CreateExcelApplication();
        excel->setDisplayAlerts(false);
        auto book = excel->Workbooks().Open(path, false);
        book->WorkSheets(1).Cells(1, 9).setValue(value);
        book->Save();
        saved = true;
    } catch (const KindError &) {
    } catch (const xls::Error &) {
    }
    if (excel) {
        excel->Workbooks().Close();
        excel->Quit();
    }
    if (!saved)
        return 0; // refused: the file must be as it was
    // Saved: the reader takes the result, and I1 of the first worksheet holds the value.
    xls::Workbook wb;
    try {
        wb = xls::readWorkbook(path);
    } catch (const xls::Error &e) {
        std::fprintf(stderr, "the written workbook is refused: %s\n", e.what());
        std::abort();
    }
    const xls::Sheet *first = nullptr;
    for (const xls::Sheet &s : wb.sheets)
        if (s.kind == xls::SheetKind::Worksheet) {
            first = &s;
            break;
        }
    // The reader counts from 0 and the automation layer from 1, so (0, 8) is the cell written as
    // Cells(1, 9).
    const xls::Cell *c = first ? first->find(0, 8) : nullptr;
    // The value must come back bit for bit as the same number, so no tolerance is allowed. Date is
    // accepted as well as Number, since both keep their value in number; a formula left in the
    // cell counts as a failure.
    if (!c || (c->type != xls::CellType::Number && c->type != xls::CellType::Date) || c->formula || c->number != value) {
        std::fprintf(stderr, "I1 does not hold %g after the write\n", value);
        std::abort();
    }
    return 0;
}

} // namespace fuzz
