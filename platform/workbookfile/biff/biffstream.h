#pragma once
// Reading a BIFF stream: the bytes through a window, records one by one, a record with its
// CONTINUE records as one byte sequence, and the string layouts of BIFF8.

#include "biffrecords.h"
#include "compoundfile.h"
#include "largememory.h"

#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace xls::biff {

inline std::uint16_t u16(const char *p) { return qFromLittleEndian<std::uint16_t>(p); }
inline std::uint32_t u32(const char *p) { return qFromLittleEndian<std::uint32_t>(p); }
inline double f64(const char *p)
{
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// RK: a number packed into 30 bits, either an integer or the high half of a double,
// optionally divided by 100.
inline double rkValue(std::uint32_t rk)
{
    double v;
    if (rk & 2) {
        v = double(std::int32_t(rk) >> 2);
    } else {
        const std::uint64_t bits = std::uint64_t(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 1) ? v / 100 : v;
}

struct Record {
    std::uint16_t id = 0;
    std::uint16_t size = 0;
    const char *data = nullptr; // valid until the next record is read
    qint64 offset = 0;          // of the record header in the stream
};

// The stream's bytes at a given offset: straight from memory when the stream lies there in
// one piece, else through a buffer refilled from the file, so a big workbook is read once
// in small pieces and never held whole.
class Window {
public:
    explicit Window(const CompoundFile::Stream &s) : m_stream(s), m_size(s.size()), m_view(s.view())
    {
        if (m_view.isEmpty() && m_size > 0)
            m_buf.resize(qsizetype(std::min<qint64>(m_size, Capacity)));
    }
    qint64 size() const { return m_size; }
    // n bytes at off (n at most a record's size), valid until the next call; null when
    // they run past the end of the stream.
    const char *at(qint64 off, qsizetype n)
    {
        if (off < 0 || off + n > m_size)
            return nullptr;
        if (!m_view.isEmpty())
            return m_view.data() + off;
        if (off < m_bufOff || off + n > m_bufOff + m_bufLen) {
            m_bufOff = off;
            m_bufLen = m_stream.read(off, m_buf.data(), qsizetype(std::min<qint64>(m_buf.size(), m_size - off)));
            if (m_bufLen < n)
                return nullptr;
        }
        return m_buf.constData() + (off - m_bufOff);
    }
    // Whether at(off, n) would answer without reading.
    bool has(qint64 off, qsizetype n) const
    {
        if (!m_view.isEmpty())
            return off + n <= m_size;
        return off >= m_bufOff && off + n <= m_bufOff + m_bufLen;
    }
    // Two bytes at off without moving the buffer (pointers from at() stay valid).
    bool peek16(qint64 off, std::uint16_t &v) const
    {
        if (off < 0 || off + 2 > m_size)
            return false;
        char b[2];
        if (!m_view.isEmpty())
            std::memcpy(b, m_view.data() + off, 2);
        else if (off >= m_bufOff && off + 2 <= m_bufOff + m_bufLen)
            std::memcpy(b, m_buf.constData() + (off - m_bufOff), 2);
        else if (m_stream.read(off, b, 2) != 2)
            return false;
        v = u16(b);
        return true;
    }

private:
    static constexpr qint64 Capacity = 256 * 1024;
    const CompoundFile::Stream &m_stream;
    qint64 m_size;
    QByteArrayView m_view;
    QByteArray m_buf;
    qint64 m_bufOff = 0;
    qsizetype m_bufLen = 0;
};

// Walks the records of the stream; a record whose body runs past the stream's end ends
// the walk with `cut` set.
class Records {
public:
    Records(Window &w, qint64 pos) : m_w(w), m_pos(pos) {}
    Q_ALWAYS_INLINE bool next(Record &r)
    {
        const char *h = m_w.at(m_pos, 4);
        if (Q_UNLIKELY(!h)) {
            m_cut = m_pos < m_w.size();
            return false;
        }
        r.id = u16(h);
        r.size = u16(h + 2);
        // The body usually lies in the same piece as the header.
        r.data = m_w.has(m_pos + 4, r.size) ? h + 4 : m_w.at(m_pos + 4, r.size);
        if (!r.data) {
            m_cut = true;
            return false;
        }
        r.offset = m_pos;
        m_pos += 4 + r.size;
        return true;
    }
    // Identifier of the record that follows, without reading it.
    bool peekId(std::uint16_t &id) const { return m_pos + 4 <= m_w.size() && m_w.peek16(m_pos, id); }
    bool cut() const { return m_cut; }
    qint64 pos() const { return m_pos; }
    qint64 size() const { return m_w.size(); }

private:
    Window &m_w;
    qint64 m_pos;
    bool m_cut = false;
};

// A record body followed by its CONTINUE records, read as one byte sequence; the next
// CONTINUE is read only when the bytes run into it. Strings have their own rule at a
// boundary: character data resumes after a fresh option byte.
class Continued {
public:
    // `recs` null: the record stands alone.
    Continued(const char *p, qsizetype n, Records *recs = nullptr) : m_p(p), m_n(n), m_recs(recs) {}

    bool atEnd()
    {
        while (m_pos >= m_n)
            if (!nextSegment())
                return true;
        return false;
    }
    bool readBytes(char *out, qsizetype n)
    {
        while (n > 0) {
            if (atEnd())
                return false;
            const qsizetype k = std::min(n, m_n - m_pos);
            std::memcpy(out, m_p + m_pos, size_t(k));
            out += k;
            m_pos += k;
            n -= k;
        }
        return true;
    }
    bool skip(qsizetype n)
    {
        while (n > 0) {
            if (atEnd())
                return false;
            const qsizetype k = std::min(n, m_n - m_pos);
            m_pos += k;
            n -= k;
        }
        return true;
    }
    bool u8(std::uint8_t &v)
    {
        if (m_pos < m_n) {
            v = std::uint8_t(m_p[m_pos++]);
            return true;
        }
        return readBytes(reinterpret_cast<char *>(&v), 1);
    }
    bool u16(std::uint16_t &v)
    {
        if (m_pos + 2 <= m_n) {
            v = biff::u16(m_p + m_pos);
            m_pos += 2;
            return true;
        }
        char b[2];
        if (!readBytes(b, 2))
            return false;
        v = biff::u16(b);
        return true;
    }
    bool u32(std::uint32_t &v)
    {
        if (m_pos + 4 <= m_n) {
            v = biff::u32(m_p + m_pos);
            m_pos += 4;
            return true;
        }
        char b[4];
        if (!readBytes(b, 4))
            return false;
        v = biff::u32(b);
        return true;
    }

    // Unicode string body: `cch` characters, starting 8-bit or 16-bit by `high`. When the
    // characters reach the end of a record, the next record opens with an option byte that
    // sets the width of the rest.
    bool chars(QString &out, std::uint32_t cch, bool high)
    {
        if (!high && m_pos + qsizetype(cch) <= m_n) { // 8-bit, whole in this record: the usual case
            out = QString::fromLatin1(m_p + m_pos, qsizetype(cch));
            m_pos += cch;
            return true;
        }
        out = QString(qsizetype(cch), Qt::Uninitialized);
        return charsInto(out.data(), cch, high);
    }

    // The bytes left in the current record, without reading on.
    qsizetype available() const { return m_n - m_pos; }
    const char *here() const { return m_p + m_pos; }
    void advance(qsizetype n) { m_pos += n; } // n <= available()
    // Where reading stands: the CONTINUE record being read (-1: still the first record)
    // and the position in it.
    qint64 segment() const { return m_segment; }
    qsizetype position() const { return m_pos; }

    // `d` null: the characters are only stepped over, along the same path.
    bool charsInto(QChar *d, std::uint32_t cch, bool high)
    {
        std::uint32_t done = 0;
        while (done < cch) {
            if (m_pos >= m_n) {
                if (!nextSegment() || m_n < 1)
                    return false;
                high = m_p[0] & 1;
                m_pos = 1;
            }
            const std::uint32_t n = std::uint32_t(std::min<qsizetype>((m_n - m_pos) >> (high ? 1 : 0), cch - done));
            if (n == 0) { // half a 16-bit character before the boundary: malformed, drop the byte
                m_pos = m_n;
                continue;
            }
            if (d)
                decode(d + done, m_p + m_pos, n, high);
            m_pos += qsizetype(n) << (high ? 1 : 0);
            done += n;
        }
        return true;
    }

    static void decode(QChar *d, const char *p, std::uint32_t n, bool high)
    {
        if (high) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            std::memcpy(static_cast<void *>(d), p, size_t(n) * 2);
#else
            for (std::uint32_t i = 0; i < n; ++i)
                d[i] = QChar(biff::u16(p + 2 * i));
#endif
        } else {
            const auto *b = reinterpret_cast<const unsigned char *>(p);
            std::uint32_t i = 0;
#ifdef __SSE2__
            // Most text of a price list is 8-bit: widened 16 characters at a time, the hottest
            // loop of a read (and, as a byte loop, at the mercy of where the linker puts it).
            const __m128i zero = _mm_setzero_si128();
            for (; i + 16 <= n; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i + 8), _mm_unpackhi_epi8(v, zero));
            }
#endif
            for (; i < n; ++i)
                d[i] = QChar(char16_t(b[i]));
        }
    }

private:
    bool nextSegment()
    {
        std::uint16_t id;
        Record r;
        if (!m_recs || !m_recs->peekId(id) || id != rec::Continue || !m_recs->next(r))
            return false;
        m_p = r.data;
        m_n = r.size;
        m_pos = 0;
        m_segment = r.offset;
        return true;
    }

    const char *m_p;
    qsizetype m_n;
    qsizetype m_pos = 0;
    Records *m_recs;
    qint64 m_segment = -1;
};

// XLUnicodeRichExtendedString (SST entries): cch, options, [runs], [ext size], characters,
// rich-text runs (4 bytes each), phonetic block. Only the characters are kept; with no
// pool the string is stepped over, with the same checks.
inline bool readSstString(Continued &in, StringPool *pool, QString &out)
{
    if (!pool && in.available() >= 9) {
        // Stepping over: a string that ends inside this record goes in one step.
        const char *p = in.here();
        const std::uint8_t opt = std::uint8_t(p[2]);
        const qsizetype runs = (opt & 0x08) ? biff::u16(p + 3) : 0;
        const qsizetype ext = (opt & 0x04) ? biff::u32(p + ((opt & 0x08) ? 5 : 3)) : 0;
        const qsizetype total = 3 + ((opt & 0x08) ? 2 : 0) + ((opt & 0x04) ? 4 : 0)
                                + (qsizetype(biff::u16(p)) << (opt & 0x01)) + runs * 4 + ext;
        if (total <= in.available()) {
            in.advance(total);
            return true;
        }
    }
    std::uint16_t cch;
    std::uint8_t opt;
    if (!in.u16(cch) || !in.u8(opt))
        return false;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if ((opt & 0x08) && !in.u16(runs))
        return false;
    if ((opt & 0x04) && !in.u32(ext))
        return false;
    if (!in.charsInto(pool ? pool->reserve(cch) : nullptr, cch, opt & 0x01))
        return false;
    if (pool)
        out = pool->commit(cch);
    return in.skip(qsizetype(runs) * 4 + qsizetype(ext));
}

// XLUnicodeString (LABEL, STRING, FORMAT): 16-bit cch, options, characters; rich-text and
// phonetic parts may follow in some writers' output. `out` null: stepped over.
inline bool readUnicodeString(Continued &in, QString *out, bool shortCount = false)
{
    std::uint16_t cch = 0;
    if (shortCount) {
        std::uint8_t c8;
        if (!in.u8(c8))
            return false;
        cch = c8;
    } else if (!in.u16(cch)) {
        return false;
    }
    std::uint8_t opt;
    if (!in.u8(opt))
        return false;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if ((opt & 0x08) && !in.u16(runs))
        return false;
    if ((opt & 0x04) && !in.u32(ext))
        return false;
    return out ? in.chars(*out, cch, opt & 0x01) : in.charsInto(nullptr, cch, opt & 0x01);
}

inline bool readUnicodeString(Continued &in, QString &out, bool shortCount = false)
{
    return readUnicodeString(in, &out, shortCount);
}

// Same, from a plain buffer (records that never continue).
inline bool readUnicodeString(const char *p, qsizetype n, QString &out, bool shortCount = false)
{
    Continued in(p, n);
    return readUnicodeString(in, out, shortCount);
}

} // namespace xls::biff
