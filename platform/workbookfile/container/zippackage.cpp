/*
 * Opens a zip archive with libzip, from a path or from bytes in memory, and hands out its parts in
 * two ways. stream() lets libzip unpack a part in chunks and tests the limits as bytes arrive;
 * read() only collects those chunks. readWhole() tests the declared figures first, fetches the raw
 * packed bytes and inflates them with libdeflate, falling back to read() for entries it can't take
 * that way. Both ways add to m_totalRead, so the budget covers the package's whole life. Since
 * that counter is a plain mutable member, one Package serves one thread at a time, const methods
 * included.
 */
#include "zippackage.h"

#include "largememory.h"
#include "workbook.h"

#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <new>
#include <zip.h>

namespace xls::zip {

namespace {

QString zipErrorText(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

} // namespace

Package::Package(const QString &path, const Limits &limits) : m_what(QFileInfo(path).fileName()), m_limits(limits)
{
    // Taken before opening, since totalLimit() and the packed-size test in readWhole() measure
    // against it.
    m_packageSize = QFileInfo(path).size();
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse it when
    // they disagree.
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_zip) {
        // Only a failure to get at the file is Io; an archive that libzip reads but rejects goes
        // through fail() and becomes Damaged.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_NOENT)
            throw Error(Error::Kind::Io, QStringLiteral("Cannot open %1: %2").arg(path, zipErrorText(code)));
        fail(zipErrorText(code));
    }
}

Package::Package(const QByteArray &data, const Limits &limits) : m_what(QStringLiteral("the package")), m_limits(limits)
{
    m_packageSize = data.size();
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer, which stays the caller's.
    zip_source_t *src = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &err);
    if (src)
        m_zip = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    // Reached with src null too, when the source itself could not be made. A successful open takes
    // over src, but after a failed one it is still ours to free. The code is read out before err
    // is finished, and err is finished before fail() throws.
    if (!m_zip) {
        const int code = zip_error_code_zip(&err);
        if (src)
            zip_source_free(src);
        zip_error_fini(&err);
        fail(zipErrorText(code));
    }
    zip_error_fini(&err);
}

Package::~Package()
{
    // zip_discard closes the archive without writing anything back.
    if (m_zip)
        zip_discard(m_zip);
}

void Package::fail(const QString &why) const
{
    throw Error(Error::Kind::Damaged, QStringLiteral("The workbook package is damaged or unsafe (%1)").arg(why));
}

// Gives -1 when no entry has the name; contains(), declaredSize() and statPart() test for a
// negative result before using it.
std::int64_t Package::index(const QString &name) const
{
    // Part names are not case-sensitive.
    return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
}

bool Package::contains(const QString &name) const
{
    return index(name) >= 0;
}

qint64 Package::declaredSize(const QString &name) const
{
    const std::int64_t i = index(name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (i < 0 || zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return 0;
    // The cap also keeps the unsigned size within qint64: with the default limit, a declared 5 GiB
    // comes back as 1 GiB.
    return qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(m_limits.maxPartSize)));
}

void Package::CloseFile::operator()(zip_file_t *f) const
{
    zip_fclose(f);
}

Package::PartFile Package::openPart(const QString &name, std::int64_t i, int flags) const
{
    // Flags 0 gives unpacked bytes, as stream() wants; ZIP_FL_COMPRESSED gives them as packed, as
    // readWhole() wants.
    zip_file_t *f = zip_fopen_index(m_zip, zip_uint64_t(i), zip_flags_t(flags));
    if (!f)
        fail(QStringLiteral("part %1 cannot be unpacked: %2").arg(name, QString::fromUtf8(zip_strerror(m_zip))));
    return PartFile(f);
}

// Fills st and returns the index. A field of st means something only when its bit in st.valid is
// set, so callers test the bits first.
std::int64_t Package::statPart(const QString &name, zip_stat_t &st) const
{
    const std::int64_t i = index(name);
    if (i < 0)
        fail(QStringLiteral("part %1 is missing").arg(name));
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0)
        fail(QStringLiteral("part %1 cannot be read").arg(name));
    return i;
}

// A chunk reaches the sink only after the limits have passed it, but the final size and checksum
// tests come after the last chunk. A sink may therefore have used data from a part that still ends
// in an exception, and one that stops early skips those last tests.
void Package::stream(const QString &name, const std::function<bool(const char *, qsizetype)> &sink,
                     qsizetype chunk) const
{
    zip_stat_t st;
    const std::int64_t i = statPart(name, st);
    // An undeclared packed size counts as 0, which the ratio test raises to 1 byte, so such a part
    // fails once it passes minRatioCheck.
    const qint64 packed = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
    if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(m_limits.maxPartSize))
        fail(QStringLiteral("part %1 claims to unpack to %2 bytes, more than the limit of %3")
                 .arg(name).arg(st.size).arg(m_limits.maxPartSize));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE && (st.valid & ZIP_STAT_SIZE)
        && (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size != st.size)
        fail(QStringLiteral("part %1 declares %2 bytes but stores %3").arg(name).arg(st.size).arg(st.comp_size));
    // The handle closes the entry on each way out, including an exception from the sink.
    const PartFile file = openPart(name, i, 0);
    zip_file_t *f = file.get();
    const qint64 totalLimit = this->totalLimit();
    QByteArray buf(chunk, Qt::Uninitialized);
    qint64 got = 0;
    std::uint32_t crc = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf.data(), zip_uint64_t(buf.size()));
        if (n < 0) {
            // The faults a part read whole is refused for, in the same words.
            const int code = zip_error_code_zip(zip_file_get_error(f));
            if (code == ZIP_ER_CRC)
                fail(QStringLiteral("part %1 does not match its checksum").arg(name));
            if (code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA)
                fail(QStringLiteral("part %1 cannot be unpacked: its packed data is damaged").arg(name));
            fail(QStringLiteral("part %1 cannot be unpacked: %2").arg(name, QString::fromUtf8(zip_file_strerror(f))));
        }
        if (n == 0)
            break;
        got += n;
        // Counts unpacked bytes over all reads, so reading the same part twice spends the budget
        // twice.
        m_totalRead += n;
        // Counted as it comes: the sizes in the package's headers may lie.
        if (got > m_limits.maxPartSize)
            fail(QStringLiteral("part %1 unpacks to more than %2 bytes").arg(name).arg(m_limits.maxPartSize));
        // With the default limits, 20,000 packed bytes may give 5,000,000. For 10,000 packed bytes
        // the ratio alone would allow 2,500,000, but nothing is refused before 4 MiB.
        if (got > m_limits.minRatioCheck && double(got) > m_limits.maxRatio * double(std::max<qint64>(packed, 1)))
            fail(QStringLiteral("part %1 unpacks to more than %2 times its packed size, as a zip bomb does")
                     .arg(name).arg(m_limits.maxRatio));
        if (m_totalRead > totalLimit)
            fail(QStringLiteral("its parts unpack to more than %1 bytes, far more than a package of its size holds")
                     .arg(totalLimit));
        // Carries the checksum on from chunk to chunk, starting from 0, so it ends as that of the
        // whole part.
        crc = libdeflate_crc32(crc, buf.constData(), std::size_t(n));
        if (!sink(buf.constData(), qsizetype(n)))
            return;
    }
    // The same checks as for a part read whole: exactly the declared size, the right checksum.
    if ((st.valid & ZIP_STAT_SIZE) && zip_uint64_t(got) < st.size)
        fail(QStringLiteral("part %1 unpacks to fewer bytes than the %2 it declares").arg(name).arg(st.size));
    if ((st.valid & ZIP_STAT_SIZE) && zip_uint64_t(got) > st.size)
        fail(QStringLiteral("part %1 unpacks to more bytes than the %2 it declares").arg(name).arg(st.size));
    if ((st.valid & ZIP_STAT_CRC) && crc != st.crc)
        fail(QStringLiteral("part %1 does not match its checksum").arg(name));
}

qint64 Package::totalLimit() const
{
    // With the defaults, a 1 MiB package may unpack to 250 MiB, while one of 100 KiB gets the 64
    // MiB floor, as 250 times its size is less.
    return std::max<qint64>(m_limits.totalFloor, qint64(double(m_packageSize) * m_limits.maxTotalRatio));
}

// The limits stream() applies as bytes come, applied to what the package declares.
void Package::checkDeclared(const QString &name, qint64 size, qint64 packed) const
{
    if (size > m_limits.maxPartSize)
        fail(QStringLiteral("part %1 claims to unpack to %2 bytes, more than the limit of %3")
                 .arg(name).arg(size).arg(m_limits.maxPartSize));
    if (size > m_limits.minRatioCheck && double(size) > m_limits.maxRatio * double(std::max<qint64>(packed, 1)))
        fail(QStringLiteral("part %1 unpacks to more than %2 times its packed size, as a zip bomb does")
                 .arg(name).arg(m_limits.maxRatio));
    // Only tests the budget; readWhole() adds the size to m_totalRead once the packed bytes have
    // been read.
    if (m_totalRead + size > totalLimit())
        fail(QStringLiteral("its parts unpack to more than %1 bytes, far more than a package of its size holds")
                 .arg(totalLimit()));
}

PartData::~PartData()
{
    // free() suits both kinds of block, from malloc and from aligned_alloc.
    std::free(m_data);
}

// Does not keep the contents: a larger request gets a fresh block and nothing is copied over. The
// old block is freed only after the new one is there, so a bad_alloc leaves the object as it was.
void PartData::allocate(qsizetype size)
{
    if (m_data && size <= m_capacity) {
        m_size = size;
        return;
    }
    // A big part goes into huge pages: a few faults instead of one per 4 KiB page.
#ifdef __linux__
    const bool huge = std::size_t(size) >= HugePage / 2;
#else
    const bool huge = false;
#endif
    // aligned_alloc wants a multiple of the alignment, so a huge block is rounded up: HugePage + 1
    // bytes become 2 * HugePage. A small block takes at least 1 byte, so that a null pointer means
    // failure even for an empty part.
    const std::size_t bytes = huge ? (std::size_t(size) + HugePage - 1) & ~std::size_t(HugePage - 1)
                                   : std::max<std::size_t>(std::size_t(size), 1);
#ifdef __linux__
    void *p = huge ? std::aligned_alloc(HugePage, bytes) : std::malloc(bytes);
#else
    void *p = std::malloc(bytes);
#endif
    if (!p)
        throw std::bad_alloc();
    if (huge)
        adviseHugePages(p, bytes);
    std::free(m_data);
    m_data = static_cast<char *>(p);
    m_size = size;
    m_capacity = qsizetype(bytes);
}

// The capacity decides, not the size, because a reused large block may hold a small part now.
void PartData::releaseBefore(qsizetype offset)
{
    // Only blocks of huge pages (see allocate); their start lies on a page of their own.
    if (m_capacity >= qsizetype(HugePage / 2) && offset > 0)
        releaseHugePages(m_data, std::size_t(std::min(offset, m_size)));
}

// Takes the direct route only for an unencrypted, stored or deflated entry with its sizes,
// checksum and method all known. The order matters: the declared figures are tested before
// allocate() trusts them with memory.
PartData Package::readWhole(const QString &name, PartData &&reuse) const
{
    zip_stat_t st;
    const std::int64_t i = statPart(name, st);
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if ((st.valid & needed) != needed || encrypted || (st.comp_method != ZIP_CM_DEFLATE && st.comp_method != ZIP_CM_STORE)) {
        // Anything out of the ordinary goes through libzip in pieces, as every small part does.
        const QByteArray whole = read(name);
        // read() has already tested the part and counted it in m_totalRead, so the bytes are only
        // copied. The move empties `reuse`, and allocate() keeps its block if it is large enough.
        PartData out(std::move(reuse));
        out.allocate(whole.size());
        std::memcpy(out.m_data, whole.constData(), std::size_t(whole.size()));
        return out;
    }
    if (st.size > zip_uint64_t(m_limits.maxPartSize))
        fail(QStringLiteral("part %1 claims to unpack to %2 bytes, more than the limit of %3")
                 .arg(name).arg(st.size).arg(m_limits.maxPartSize));
    const qint64 size = qint64(st.size);
    // Every packed byte lies in the file, so the file's size bounds them.
    if (st.comp_size > zip_uint64_t(std::max<qint64>(m_packageSize, 0)))
        fail(QStringLiteral("part %1 claims more packed bytes than the package holds").arg(name));
    if (st.comp_method == ZIP_CM_STORE && st.comp_size != st.size)
        fail(QStringLiteral("part %1 declares %2 bytes but stores %3").arg(name).arg(st.size).arg(st.comp_size));
    const qint64 packed = qint64(st.comp_size);
    checkDeclared(name, size, packed);

    const PartFile file = openPart(name, i, ZIP_FL_COMPRESSED);
    zip_file_t *f = file.get();
    PartData out(std::move(reuse));
    out.allocate(size);
    // A stored part is read straight into its block; a deflated one's packed bytes first,
    // into a block freed once they are inflated.
    const bool deflated = st.comp_method == ZIP_CM_DEFLATE;
    PartData packedData;
    if (deflated)
        packedData.allocate(packed);
    char *into = deflated ? packedData.m_data : out.m_data;
    qint64 got = 0;
    // zip_fread may return less than asked for, so it is called until all packed bytes are in or
    // the entry ends.
    while (got < packed) {
        const zip_int64_t n = zip_fread(f, into + got, zip_uint64_t(packed - got));
        if (n < 0)
            fail(QStringLiteral("part %1 cannot be unpacked: %2").arg(name, QString::fromUtf8(zip_file_strerror(f))));
        if (n == 0)
            break;
        got += n;
    }
    if (got != packed)
        fail(QStringLiteral("part %1 is cut short").arg(name));
    m_totalRead += size;
    if (deflated) {
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        if (!d)
            throw std::bad_alloc();
        // Without a place for the actual size, anything but exactly `size` bytes is an error.
        const libdeflate_result r = libdeflate_deflate_decompress(d, packedData.m_data, std::size_t(packed), out.m_data,
                                                                  std::size_t(size), nullptr);
        // Freed before the switch, since the failing cases leave by exception. fail() does not
        // return, so those cases need no break.
        libdeflate_free_decompressor(d);
        switch (r) {
        case LIBDEFLATE_SUCCESS:
            break;
        case LIBDEFLATE_SHORT_OUTPUT:
            fail(QStringLiteral("part %1 unpacks to fewer bytes than the %2 it declares").arg(name).arg(size));
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            fail(QStringLiteral("part %1 unpacks to more bytes than the %2 it declares").arg(name).arg(size));
        default:
            fail(QStringLiteral("part %1 cannot be unpacked: its packed data is damaged").arg(name));
        }
    }
    // Taken over the unpacked bytes, for stored and deflated parts alike.
    if (libdeflate_crc32(0, out.m_data, std::size_t(size)) != st.crc)
        fail(QStringLiteral("part %1 does not match its checksum").arg(name));
    return out;
}

QByteArray Package::read(const QString &name) const
{
    QByteArray out;
    // Only a hint, and a bounded one: what arrives is counted, whatever the header said.
    out.reserve(qsizetype(std::min<qint64>(declaredSize(name), qint64(256) << 20)));
    // Appending grows `out` past the reserved 256 MiB when needed; a missing part had a hint of 0
    // and is reported by stream().
    stream(name, [&](const char *p, qsizetype n) {
        out.append(p, n);
        return true;
    });
    return out;
}

} // namespace xls::zip
