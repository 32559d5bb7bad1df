/*
 * Opens an OLE compound file, the container of legacy workbooks, and turns its sector chains back
 * into streams of bytes. Construction parses everything once in a fixed order, because each step
 * reads through the one before: header, allocation table (FAT), directory, mini FAT, mini stream
 * chain. After that a directory entry's start sector is followed through one of the two tables,
 * and the bytes come from a view when the source is in memory or from reads through the ByteSource
 * when it is not. Structural damage throws Error, while stream data missing at the end of the file
 * only shortens the stream and marks it truncated.
 */
#include "compoundfile.h"

#include "workbook.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace xls {

namespace {

constexpr char Signature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
// The header's own FAT sector list starts at byte 76, so 76 + 109 * 4 = 512 ends exactly with the
// header.
constexpr std::uint32_t HeaderDifatCount = 109;
// Larger values are markers such as free or end of chain, not sector numbers, so a walk stops on
// them instead of reporting damage.
constexpr std::uint32_t MaxRegularSector = 0xFFFFFFFA;

// These read unaligned bytes in any host byte order and check no bounds; the caller must know that
// the bytes exist.
inline std::uint16_t u16(const char *p) { return qFromLittleEndian<std::uint16_t>(p); }
inline std::uint32_t u32(const char *p) { return qFromLittleEndian<std::uint32_t>(p); }
inline std::uint64_t u64(const char *p) { return qFromLittleEndian<std::uint64_t>(p); }

[[noreturn]] void damaged(const QString &why)
{
    throw Error(Error::Kind::Damaged, QStringLiteral("The workbook is damaged (%1)").arg(why));
}

// The length is passed in because some signatures contain zero bytes, which would end a C string
// early.
bool startsWith(QByteArrayView d, const char *magic, qsizetype n)
{
    return d.size() >= n && std::memcmp(d.data(), magic, size_t(n)) == 0;
}

bool looksLikeText(QByteArrayView d)
{
    // Plain text in any 8-bit or UTF-8 encoding: no control characters but layout ones.
    const QByteArrayView head = d.first(std::min<qsizetype>(d.size(), 8192));
    // This must come before the byte loop, since UTF-16 text is full of zero bytes that the loop
    // would take for binary data.
    if (startsWith(head, "\xFF\xFE", 2) || startsWith(head, "\xFE\xFF", 2))
        return true; // UTF-16 text with a byte-order mark
    for (char ch : head) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters without this cast, so accented text would be refused.
        const auto c = static_cast<unsigned char>(ch);
        // 0x1A is the end-of-file mark of old DOS text files.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A)
            return false;
    }
    return true;
}

// Recognises a bare BIFF stream, one without a compound file around it, by its first record
// header: a BOF id of one of the BIFF generations and a plausible body length.
bool isBiffBof(QByteArrayView d)
{
    if (d.size() < 8)
        return false;
    const std::uint16_t id = u16(d.data());
    const std::uint16_t len = u16(d.data() + 2);
    return (id == 0x0009 || id == 0x0209 || id == 0x0409 || id == 0x0809) && len >= 4 && len <= 20;
}

} // namespace

// Returns how many bytes were copied: fewer than n when the range runs past the end, 0 when it
// starts outside the data. With 100 bytes, a read of 20 at 90 gives 10.
qsizetype MemorySource::readAt(qint64 offset, char *dst, qsizetype n) const
{
    if (offset < 0 || offset >= m_data.size() || n <= 0)
        return 0;
    const qsizetype k = std::min<qsizetype>(n, m_data.size() - offset);
    std::memcpy(dst, m_data.data() + offset, size_t(k));
    return k;
}

// The file is borrowed, so it must stay open and outlive this object. Its size is taken once here,
// and bytes appended later are not seen.
FileSource::FileSource(QFile &file) : m_file(&file), m_size(file.size()) {}

qsizetype FileSource::readAt(qint64 offset, char *dst, qsizetype n) const
{
    if (offset < 0 || offset >= m_size || n <= 0)
        return 0;
    n = std::min<qsizetype>(n, m_size - offset);
    qsizetype done = 0;
    // The QFile has a single position, so the seek and the reads after it must stay under one
    // lock, or another thread could move the position between them.
    std::lock_guard<std::mutex> hold(m_lock);
    // Reads that continue where the last one ended need no seek.
    if (m_file->pos() != offset && !m_file->seek(offset))
        throw Error(Error::Kind::Io, QStringLiteral("Cannot read %1: %2").arg(m_file->fileName(), m_file->errorString()));
    while (done < n) {
        const qint64 got = m_file->read(dst + done, n - done);
        if (got < 0)
            throw Error(Error::Kind::Io, QStringLiteral("Cannot read %1: %2").arg(m_file->fileName(), m_file->errorString()));
        if (got == 0)
            break; // the file shrank while we read it
        done += qsizetype(got);
    }
    return done;
}

// Gives the reason as a clause to be put inside an error message. Signatures are tried before the
// text test because some of these formats, RTF for one, begin with plain characters and could pass
// as text.
QString describeNonCompound(QByteArrayView d)
{
    if (d.isEmpty())
        return QStringLiteral("it is an empty file");
    if (startsWith(d, "PK\x03\x04", 4))
        return QStringLiteral("it is a ZIP archive");
    if (startsWith(d, "\x89PNG", 4))
        return QStringLiteral("it is a PNG image");
    if (startsWith(d, "\xFF\xD8\xFF", 3))
        return QStringLiteral("it is a JPEG image");
    if (startsWith(d, "GIF8", 4))
        return QStringLiteral("it is a GIF image");
    if (startsWith(d, "BM", 2) && d.size() >= 14)
        return QStringLiteral("it is a BMP image");
    if (startsWith(d, "II*\0", 4) || startsWith(d, "MM\0*", 4))
        return QStringLiteral("it is a TIFF image");
    if (startsWith(d, "%PDF", 4))
        return QStringLiteral("it is a PDF document");
    if (startsWith(d, "\x1F\x8B", 2))
        return QStringLiteral("it is a gzip-compressed file");
    if (startsWith(d, "{\\rtf", 5))
        return QStringLiteral("it is an RTF document");
    if (looksLikeText(d)) {
        // Lowercased once so that the tags match in any case; the searched strings must therefore
        // be lowercase too.
        const QByteArray head = d.first(std::min<qsizetype>(d.size(), 2048)).toByteArray().toLower();
        // HTML is looked for before XML, so a web page that starts with an XML declaration is
        // still called a web page.
        if (head.contains("<html") || head.contains("<!doctype html") || head.contains("<table"))
            return QStringLiteral("it is a web page (HTML)");
        if (head.trimmed().startsWith("<?xml"))
            return QStringLiteral("it is an XML file");
        return QStringLiteral("it is a text file");
    }
    if (d.size() < 512 && startsWith(d, Signature, 8))
        return QStringLiteral("it is cut short: only %1 bytes").arg(d.size());
    return QStringLiteral("its contents are of an unknown kind");
}

CompoundFile::CompoundFile(QByteArrayView data) : CompoundFile(std::make_shared<MemorySource>(data)) {}

// m_data stays empty for a source that is not in memory, and the other methods test that to choose
// between slicing a view and calling readAt.
CompoundFile::CompoundFile(std::shared_ptr<const ByteSource> source)
    : m_source(std::move(source)), m_data(m_source->memory())
{
    parse();
}

void CompoundFile::parse()
{
    const qint64 fileSize = m_source->size();
    // The first 64 KiB tell what kind of file this is; the header is the first 512 bytes.
    QByteArray headBuf;
    QByteArrayView data = m_data;
    if (data.isEmpty() && fileSize > 0) {
        headBuf.resize(qsizetype(std::min<qint64>(fileSize, 65536)));
        // The second resize cuts the buffer to the bytes really read, so the checks below see no
        // bytes that did not come from the file.
        headBuf.resize(m_source->readAt(0, headBuf.data(), headBuf.size()));
        data = headBuf;
    }
    // Every path in this block throws. The cases go from the most specific advice to the most
    // general: a newer workbook in a ZIP, a bare BIFF stream, a compound file cut short, then
    // whatever describeNonCompound can tell.
    if (!startsWith(data, Signature, 8) || fileSize < 512 || data.size() < 512) {
        if (startsWith(data, "PK\x03\x04", 4)) {
            const bool ooxml = data.indexOf(QByteArrayView("[Content_Types].xml")) >= 0
                               || data.indexOf(QByteArrayView("xl/")) >= 0;
            if (ooxml)
                throw Error(Error::Kind::NotCompound,
                            QStringLiteral("The file is an Excel 2007 or newer workbook (.xlsx) with an .xls "
                                           "name; save it as an Excel 97-2003 workbook to read it here"));
        }
        if (isBiffBof(data))
            throw Error(Error::Kind::OlderFormat,
                        QStringLiteral("The workbook is in an older Excel format (Excel 4.0 or earlier); "
                                       "save it as an Excel 97-2003 workbook to read it here"));
        if (startsWith(data, Signature, 8))
            damaged(QStringLiteral("the file is cut short: only %1 bytes").arg(fileSize));
        throw Error(Error::Kind::NotCompound,
                    QStringLiteral("The file is not an Excel 97-2003 workbook (%1)").arg(describeNonCompound(data)));
    }

    // This pointer may lead into headBuf and is used until the FAT sector list is complete.
    // sector() fills a buffer of its own, so calling it does not disturb the header.
    const char *h = data.data();
    m_minor = u16(h + 24);
    m_major = u16(h + 26);
    // Sizes are stored as powers of two: a shift of 9 means 512 bytes. The lower limit of 7 below
    // guarantees room for at least one 128-byte directory entry per sector.
    const std::uint16_t sectorShift = u16(h + 30);
    const std::uint16_t miniShift = u16(h + 32);
    // Version 3 uses 512-byte sectors, version 4 uses 4096; other shifts are seen in the wild
    // only in damaged files, but any power of two that keeps the arithmetic sane is readable.
    if (sectorShift < 7 || sectorShift > 16)
        damaged(QStringLiteral("invalid sector size"));
    // A mini sector must be smaller than a sector, because openStream divides one by the other to
    // find where a mini sector lies.
    if (miniShift < 2 || miniShift >= sectorShift)
        damaged(QStringLiteral("invalid mini sector size"));
    m_sectorSize = 1u << sectorShift;
    m_miniSectorSize = 1u << miniShift;
    m_cutoff = u32(h + 56);
    // An unusable cutoff is replaced by the usual 4096 rather than refused; it decides which
    // streams are looked up in the mini FAT.
    if (m_cutoff == 0 || m_cutoff > 0x7FFFFFFF)
        m_cutoff = 4096;
    if (std::uint64_t(fileSize) <= m_sectorSize)
        damaged(QStringLiteral("the file is cut short: only %1 bytes").arg(fileSize));
    // The header takes the place of one sector, and a partial last sector counts as one. A file of
    // 1300 bytes with 512-byte sectors has (1300 - 512 + 511) / 512 = 2 sectors, the second
    // holding 276 bytes.
    m_sectorCount = std::uint32_t((std::uint64_t(fileSize) - m_sectorSize + m_sectorSize - 1) / m_sectorSize);

    const std::uint32_t numFat = u32(h + 44);
    const std::uint32_t firstDir = u32(h + 48);
    const std::uint32_t firstMiniFat = u32(h + 60);
    const std::uint32_t numDifat = u32(h + 72);
    std::uint32_t difatSector = u32(h + 68);

    // FAT sector numbers: 109 in the header, the rest in the DIFAT chain. Each must exist
    // in the file, which bounds the FAT's size by the file's.
    if (numFat > m_sectorCount)
        damaged(QStringLiteral("the allocation table is larger than the file"));
    // The last number in each DIFAT sector links to the next one, so a 512-byte sector lists 128 -
    // 1 = 127 FAT sectors.
    const std::uint32_t perDifat = m_sectorSize / 4 - 1;
    // Returns false when the list is complete or a marker ends it, which stops the caller's loop.
    // A regular number outside the file is damage and throws.
    auto addFatSector = [this, numFat](std::uint32_t s) {
        if (m_fatSectors.size() >= numFat || s > MaxRegularSector)
            return false;
        if (s >= m_sectorCount)
            damaged(QStringLiteral("an allocation table sector lies beyond the end of the file"));
        m_fatSectors.push_back(s);
        return true;
    };
    m_fatSectors.reserve(numFat);
    for (std::uint32_t i = 0; i < HeaderDifatCount; ++i)
        if (!addFatSector(u32(h + 76 + 4 * i)))
            break;
    std::vector<bool> seen;
    while (m_fatSectors.size() < numFat && difatSector <= MaxRegularSector) {
        if (difatSector >= m_sectorCount)
            damaged(QStringLiteral("an allocation table extension sector lies beyond the end of the file"));
        // The visit record is allocated only when a DIFAT chain exists, so files whose FAT list
        // fits in the header do not pay for it.
        if (seen.empty())
            seen.assign(m_sectorCount, false);
        if (seen[difatSector] || m_difatSectors.size() > numDifat + 1)
            damaged(QStringLiteral("the allocation table extension chain loops"));
        seen[difatSector] = true;
        m_difatSectors.push_back(difatSector);
        const QByteArrayView sec = sector(difatSector);
        // A partial sector is refused because its link sits in the last four bytes, and the loop
        // below reads at fixed positions without checking the size.
        if (std::uint32_t(sec.size()) < m_sectorSize)
            damaged(QStringLiteral("the file is truncated"));
        bool more = true;
        for (std::uint32_t i = 0; i < perDifat && more; ++i)
            more = addFatSector(u32(sec.data() + 4 * i));
        difatSector = u32(sec.data() + 4 * perDifat);
    }

    const std::uint32_t perSector = m_sectorSize / 4;
    // Filled with FreeSect first, so that entries a cut-off FAT sector cannot supply read as free.
    // Each sector is stored at its own multiple of perSector, since an entry's index is the sector
    // number it describes.
    m_fat.assign(std::size_t(m_fatSectors.size()) * perSector, FreeSect);
    for (std::size_t i = 0; i < m_fatSectors.size(); ++i) {
        const QByteArrayView sec = sector(m_fatSectors[i]);
        const std::size_t n = std::size_t(sec.size()) / 4;
        for (std::size_t k = 0; k < n; ++k)
            m_fat[i * perSector + k] = u32(sec.data() + 4 * k);
    }

    // Directory: a chain of 128-byte entries.
    m_dirSectors = followChain(m_fat, firstDir, std::uint32_t(m_fat.size()), "directory");
    // The chain comes back empty when the header's start number is a marker or the FAT has no
    // entries; without a directory nothing can be found.
    if (m_dirSectors.empty())
        damaged(QStringLiteral("the directory is missing"));
    const std::uint32_t perDir = m_sectorSize / 128;
    m_entries.reserve(m_dirSectors.size() * perDir);
    for (std::uint32_t s : m_dirSectors) {
        const QByteArrayView sec = sector(s);
        // Only entries that lie whole within the sector are read, which matters when the file ends
        // inside it.
        for (std::uint32_t k = 0; k < perDir && (k + 1) * 128 <= std::uint32_t(sec.size()); ++k) {
            const char *p = sec.data() + 128 * k;
            Entry e;
            // The length counts bytes and includes the terminating zero. "Workbook" is stored as
            // 18 bytes, giving 9 units, of which the zero is dropped to leave 8. The cap of 64
            // keeps the reads inside the name field.
            const std::uint16_t nameBytes = std::min<std::uint16_t>(u16(p + 64), 64);
            int chars = nameBytes / 2;
            if (chars > 0 && u16(p + 2 * (chars - 1)) == 0)
                --chars;
            e.name.resize(chars);
            for (int c = 0; c < chars; ++c)
                e.name[c] = QChar(u16(p + 2 * c));
            const std::uint8_t type = static_cast<std::uint8_t>(p[66]);
            // An unknown type becomes Empty, so children() passes over it.
            e.type = (type == 1 || type == 2 || type == 5) ? EntryType(type) : EntryType::Empty;
            e.color = static_cast<std::uint8_t>(p[67]);
            e.left = u32(p + 68);
            e.right = u32(p + 72);
            e.child = u32(p + 76);
            e.clsid = QByteArray(p + 80, 16);
            e.stateBits = u32(p + 96);
            e.created = u64(p + 100);
            e.modified = u64(p + 108);
            e.start = u32(p + 116);
            e.size = u64(p + 120);
            if (m_major == 3)
                e.size &= 0xFFFFFFFFu; // version 3 writers may leave junk in the high half
            // Empty entries are stored as well, because left, right and child refer to entries by
            // their position in the directory.
            m_entries.push_back(std::move(e));
        }
    }
    if (m_entries.empty() || m_entries[0].type != EntryType::Root)
        damaged(QStringLiteral("the directory has no root entry"));

    // Mini FAT and the mini stream (held in regular sectors, starting at the root entry).
    const std::vector<std::uint32_t> miniFatSectors =
        firstMiniFat <= MaxRegularSector ? followChain(m_fat, firstMiniFat, std::uint32_t(m_fat.size()), "mini allocation table")
                                         : std::vector<std::uint32_t>();
    m_miniFat.reserve(miniFatSectors.size() * perSector);
    for (std::uint32_t s : miniFatSectors) {
        const QByteArrayView sec = sector(s);
        for (std::size_t k = 0; k + 4 <= std::size_t(sec.size()); k += 4)
            m_miniFat.push_back(u32(sec.data() + k));
    }
    const Entry &root = m_entries[0];
    // The root entry's start and size describe the mini stream, the container of all mini sectors.
    // The chain is kept so that openStream can map a mini sector to the regular sector around it.
    if (root.start <= MaxRegularSector && root.size > 0) {
        const std::uint64_t need = (root.size + m_sectorSize - 1) / m_sectorSize;
        m_miniStreamChain = followChain(m_fat, root.start, std::uint32_t(std::min<std::uint64_t>(need, m_fat.size())),
                                        "mini stream");
    }
}

// Returns the bytes of one regular sector, fewer if the file ends inside it. For a source not in
// memory the view points into a shared buffer, so it holds only until the next call; finish with
// one sector before asking for another.
QByteArrayView CompoundFile::sector(std::uint32_t s) const
{
    if (s >= m_sectorCount)
        damaged(QStringLiteral("the file is truncated: sector %1 lies beyond its end").arg(s));
    // Sector 0 follows the header, hence the + 1: with 512-byte sectors, sector 3 begins at 2048.
    const qint64 off = qint64(s + 1) * m_sectorSize;
    const qsizetype n = qsizetype(std::min<qint64>(m_sectorSize, m_source->size() - off));
    if (!m_data.isEmpty())
        return m_data.sliced(qsizetype(off), n);
    m_sectorBuf.resize(m_sectorSize);
    return QByteArrayView(m_sectorBuf.constData(), m_source->readAt(off, m_sectorBuf.data(), n));
}

// Collects sector numbers from start until a marker or the limit is reached. The result may be
// shorter than the limit, and the caller must judge whether that is enough; a number outside the
// table or a loop throws.
std::vector<std::uint32_t> CompoundFile::followChain(const std::vector<std::uint32_t> &table, std::uint32_t start,
                                                     std::uint32_t limit, const char *what) const
{
    // A sector seen twice means a loop; that also bounds the walk by the table's size.
    // A short walk is bounded by its limit; only a long one needs the record of visits.
    std::vector<std::uint32_t> out;
    // Up to a limit of 64 the sectors already collected are searched instead, which avoids
    // allocating a table-sized record for each small stream.
    std::vector<bool> seen(limit > 64 ? table.size() : 0, false);
    std::uint32_t s = start;
    while (s <= MaxRegularSector && out.size() < limit) {
        if (s >= table.size())
            damaged(QStringLiteral("the %1 refers to a sector that does not exist").arg(QLatin1String(what)));
        const bool again = seen.empty() ? std::find(out.begin(), out.end(), s) != out.end() : bool(seen[s]);
        if (again)
            damaged(QStringLiteral("the %1 chain loops").arg(QLatin1String(what)));
        if (!seen.empty())
            seen[s] = true;
        out.push_back(s);
        s = table[s];
    }
    return out;
}

std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start, bool mini) const
{
    const auto &table = mini ? m_miniFat : m_fat;
    return followChain(table, start, std::uint32_t(table.size()), mini ? "mini stream" : "stream");
}

// The type test keeps the root out: its data is the mini stream itself, which lies in regular
// sectors however small it is.
bool CompoundFile::inMiniStream(const Entry &e) const
{
    return e.type == EntryType::Stream && e.size < m_cutoff;
}

// Lists the entries directly inside a storage in the order of their sibling tree. If child is 2
// with 1 on its left and 3 on its right, the result is 1, 2, 3. An index outside the directory
// means no sibling.
std::vector<std::uint32_t> CompoundFile::children(std::uint32_t storage) const
{
    std::vector<std::uint32_t> out;
    if (storage >= m_entries.size())
        return out;
    std::vector<bool> seen(m_entries.size(), false);
    // The storage counts as visited from the start, so a damaged tree cannot list it as its own
    // child.
    seen[storage] = true;
    // In-order walk of the sibling tree without recursion, so a deep or cyclic tree is harmless.
    std::vector<std::uint32_t> stack;
    std::uint32_t cur = m_entries[storage].child;
    auto usable = [&](std::uint32_t i) { return i < m_entries.size() && !seen[i]; };
    while (usable(cur) || !stack.empty()) {
        while (usable(cur)) {
            seen[cur] = true;
            stack.push_back(cur);
            cur = m_entries[cur].left;
        }
        const std::uint32_t node = stack.back();
        stack.pop_back();
        // An Empty node is left out, but its right branch is still followed.
        if (m_entries[node].type != EntryType::Empty)
            out.push_back(node);
        cur = m_entries[node].right;
    }
    return out;
}

// Prepares a stream for reading, with a limit of 0 or more capping its length and a negative one
// meaning all of it. A bad index, a size of 0 or a start that is a marker gives an empty stream,
// not an error.
CompoundFile::Stream CompoundFile::openStream(std::uint32_t entry, qint64 limit) const
{
    Stream st;
    st.m_cf = this;
    if (entry >= m_entries.size())
        return st;
    Entry e = m_entries[entry];
    if (e.size == 0 || e.start > MaxRegularSector)
        return st;
    // Decided before the limit shrinks the size. Otherwise a 10000-byte stream opened with a limit
    // of 100 would fall below the cutoff and be looked up in the wrong table.
    const bool mini = inMiniStream(e);
    if (limit >= 0)
        e.size = std::min<std::uint64_t>(e.size, std::uint64_t(limit));

    if (mini) {
        // Rounded up: 130 bytes in 64-byte mini sectors need (130 + 63) / 64 = 3.
        const std::uint64_t need = (e.size + m_miniSectorSize - 1) / m_miniSectorSize;
        const auto ch = followChain(m_miniFat, e.start, std::uint32_t(std::min<std::uint64_t>(need, m_miniFat.size())),
                                    "mini stream");
        const std::uint32_t perSector = m_sectorSize / m_miniSectorSize;
        QByteArray &out = st.m_small;
        out.resize(qsizetype(std::min<std::uint64_t>(e.size, std::uint64_t(ch.size()) * m_miniSectorSize)));
        qsizetype done = 0;
        for (std::uint32_t m : ch) {
            // With 512-byte sectors and 64-byte mini sectors there are 8 to a sector, so mini
            // sector 19 lies in link 19 / 8 = 2 of the mini stream chain, at byte 3 * 64 = 192.
            const std::uint32_t idx = m / perSector;
            if (idx >= m_miniStreamChain.size() || m_miniStreamChain[idx] >= m_sectorCount)
                break;
            const QByteArrayView sec = sector(m_miniStreamChain[idx]);
            const qsizetype off = qsizetype(m % perSector) * m_miniSectorSize;
            // The last piece of a stream is usually partial, and a sector cut off by the end of
            // the file may hold less than the mini sector asked for, or none of it.
            const qsizetype n = std::min<qsizetype>({qsizetype(m_miniSectorSize), out.size() - done,
                                                     std::max<qsizetype>(0, sec.size() - off)});
            std::memcpy(out.data() + done, sec.data() + off, size_t(n));
            done += n;
            if (n < qsizetype(m_miniSectorSize))
                break;
        }
        out.truncate(done);
        st.m_size = done;
        // Measured against the size after the limit, so a stream shortened only by the limit does
        // not count as truncated.
        st.m_truncated = std::uint64_t(done) < e.size;
        st.m_view = QByteArrayView(out);
        return st;
    }

    const std::uint64_t need = (e.size + m_sectorSize - 1) / m_sectorSize;
    std::vector<std::uint32_t> ch =
        followChain(m_fat, e.start, std::uint32_t(std::min<std::uint64_t>(need, m_fat.size())), "stream");
    // Sectors past the end of the file end the stream early; the reader above judges the rest.
    std::size_t present = 0;
    while (present < ch.size() && ch[present] < m_sectorCount)
        ++present;
    ch.resize(present);
    std::uint64_t avail = 0;
    if (present > 0) {
        const std::uint64_t lastOff = std::uint64_t(ch.back() + 1) * m_sectorSize;
        // The last sector present counts only for the bytes the file has. Three 512-byte sectors,
        // the last holding 276 bytes, give 2 * 512 + 276 = 1300.
        avail = std::uint64_t(present - 1) * m_sectorSize
                + std::min<std::uint64_t>(m_sectorSize, std::uint64_t(m_source->size()) - lastOff);
    }
    st.m_size = qint64(std::min<std::uint64_t>(e.size, avail));
    st.m_truncated = std::uint64_t(st.m_size) < e.size;
    bool contiguous = present > 0;
    for (std::size_t i = 1; i < present && contiguous; ++i)
        contiguous = ch[i] == ch[i - 1] + 1;
    // An unbroken run in memory can be handed out without copying. A scattered chain, or a source
    // that is not in memory, leaves the view empty and read() goes through m_chain.
    if (contiguous && !m_data.isEmpty())
        st.m_view = m_data.sliced(qsizetype(ch[0] + 1) * m_sectorSize, qsizetype(st.m_size));
    st.m_chain = std::move(ch);
    return st;
}

// Wraps bytes already at hand as a Stream. No CompoundFile is attached, which is fine because
// read() uses the view, and for empty bytes returns before it needs either.
CompoundFile::Stream CompoundFile::Stream::inMemory(QByteArray bytes, bool truncated)
{
    Stream st;
    st.m_small = std::move(bytes);
    st.m_size = st.m_small.size();
    st.m_truncated = truncated;
    st.m_view = QByteArrayView(st.m_small);
    return st;
}

// Copies up to n bytes and returns the number copied, which can be smaller at the end of the
// stream or when the source delivers less.
qsizetype CompoundFile::Stream::read(qint64 offset, char *dst, qsizetype n) const
{
    if (offset < 0 || offset >= m_size || n <= 0)
        return 0;
    n = qsizetype(std::min<qint64>(n, m_size - offset));
    if (!m_view.isEmpty()) {
        std::memcpy(dst, m_view.data() + offset, size_t(n));
        return n;
    }
    const std::uint32_t ss = m_cf->m_sectorSize;
    qsizetype done = 0;
    while (done < n) {
        // One read for each run of consecutive sectors.
        std::size_t k = std::size_t((offset + done) / ss);
        const qint64 within = (offset + done) % ss;
        std::size_t last = k;
        // With 512-byte sectors and chain 4, 5, 9, reading 1000 bytes at 500 joins sectors 4 and 5
        // into one read of 2 * 512 - 500 = 524 bytes at file offset 5 * 512 + 500 = 3060. The next
        // round reads the other 476 from sector 9 at 5120.
        while (last + 1 < m_chain.size() && m_chain[last + 1] == m_chain[last] + 1
               && qint64(last + 1 - k) * ss < within + (n - done))
            ++last;
        const qsizetype want = qsizetype(std::min<qint64>(qint64(last - k + 1) * ss - within, n - done));
        const qint64 fileOff = qint64(m_chain[k] + 1) * ss + within;
        const qsizetype got = m_cf->m_source->readAt(fileOff, dst + done, want);
        done += got;
        if (got < want)
            break;
    }
    return done;
}

// Returns the whole stream, without a copy where possible. The view may point into storage, so the
// caller must keep that unchanged for as long as the view is used.
QByteArrayView CompoundFile::stream(std::uint32_t entry, QByteArray &storage, bool *truncated) const
{
    const Stream st = openStream(entry);
    if (truncated)
        *truncated = st.truncated();
    // A view into m_small would die with the local st, so only a view into the source's own memory
    // is passed on; small streams are copied to storage below.
    if (!st.view().isEmpty() && st.m_small.isEmpty())
        return st.view();
    storage.resize(qsizetype(st.size()));
    storage.resize(st.read(0, storage.data(), storage.size()));
    return QByteArrayView(storage);
}

} // namespace xls
