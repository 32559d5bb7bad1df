#pragma once
// Builds small workbooks byte by byte, so a test can hold exactly the records (or the
// container damage) it is about.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtEndian>
#include <cstdint>
#include <cstring>

namespace build {

inline void put16(QByteArray &b, std::uint16_t v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
inline void put32(QByteArray &b, std::uint32_t v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
inline void putF64(QByteArray &b, double v)
{
    char c[8];
    std::memcpy(c, &v, 8);
    b.append(c, 8);
}
inline void set32(QByteArray &b, qsizetype at, std::uint32_t v) { qToLittleEndian(v, b.data() + at); }
inline void set16(QByteArray &b, qsizetype at, std::uint16_t v) { qToLittleEndian(v, b.data() + at); }

inline QByteArray record(std::uint16_t id, const QByteArray &body)
{
    QByteArray r;
    put16(r, id);
    put16(r, std::uint16_t(body.size()));
    return r + body;
}

// Characters of a string, 8-bit when every character fits, else UTF-16.
inline QByteArray chars(const QString &s, bool wide)
{
    QByteArray b;
    for (QChar c : s) {
        if (wide)
            put16(b, c.unicode());
        else
            b.append(char(c.unicode()));
    }
    return b;
}
inline bool needsWide(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return true;
    return false;
}
// XLUnicodeString: u16 count, option byte, characters.
inline QByteArray ustring(const QString &s)
{
    QByteArray b;
    const bool wide = needsWide(s);
    put16(b, std::uint16_t(s.size()));
    b.append(char(wide ? 1 : 0));
    return b + chars(s, wide);
}

inline QByteArray bof(std::uint16_t version, std::uint16_t type)
{
    QByteArray b;
    put16(b, version);
    put16(b, type);
    put16(b, 0x0DBB);
    put16(b, 0x07CC);
    put32(b, 0);
    put32(b, 0x0006);
    return record(0x0809, b);
}
inline QByteArray eof() { return record(0x000A, {}); }
inline QByteArray cellHead(std::uint16_t row, std::uint16_t col, std::uint16_t xf)
{
    QByteArray b;
    put16(b, row);
    put16(b, col);
    put16(b, xf);
    return b;
}
inline QByteArray number(std::uint16_t row, std::uint16_t col, double v, std::uint16_t xf = 0)
{
    QByteArray b = cellHead(row, col, xf);
    putF64(b, v);
    return record(0x0203, b);
}
inline QByteArray labelSst(std::uint16_t row, std::uint16_t col, std::uint32_t index)
{
    QByteArray b = cellHead(row, col, 0);
    put32(b, index);
    return record(0x00FD, b);
}
inline QByteArray xf(std::uint16_t format)
{
    QByteArray b;
    put16(b, 0);
    put16(b, format);
    b.append(16, '\0');
    return record(0x00E0, b);
}

// A BIFF8 workbook stream: globals (with `globals` records before the sheet entries and
// `tail` after them), then one worksheet substream per entry of `sheets`.
struct SheetSpec {
    QString name;
    QByteArray records; // cell records between the sheet's BOF and EOF
    std::uint8_t type = 0;
    std::uint8_t visibility = 0;
};
inline QByteArray workbook(const QByteArray &globals, const QList<SheetSpec> &sheets, const QByteArray &tail = {})
{
    QByteArray head = bof(0x0600, 0x0005) + globals;
    QList<qsizetype> offsetAt;
    QByteArray entries;
    for (const SheetSpec &s : sheets) {
        QByteArray b;
        put32(b, 0);
        b.append(char(s.visibility));
        b.append(char(s.type));
        const bool wide = needsWide(s.name);
        b.append(char(s.name.size()));
        b.append(char(wide ? 1 : 0));
        b += chars(s.name, wide);
        offsetAt.append(head.size() + entries.size() + 4);
        entries += record(0x0085, b);
    }
    QByteArray out = head + entries + tail + eof();
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        set32(out, offsetAt[i], std::uint32_t(out.size()));
        out += bof(0x0600, 0x0010) + sheets[i].records + eof();
    }
    return out;
}

// A version-3 compound file (512-byte sectors) holding the given streams below the root.
// Streams are padded to 4096 bytes so that none lands in the mini stream. Layout: the FAT
// sectors first, then the directory sector, then each stream's sectors in a row, or, when
// `fragmented`, with each stream's sectors pairwise swapped so that no run is longer than
// one sector.
inline QByteArray compound(const QList<QPair<QString, QByteArray>> &streams, bool fragmented = false)
{
    const std::uint32_t EndOfChain = 0xFFFFFFFE, Free = 0xFFFFFFFF;
    QList<QByteArray> padded;
    std::uint32_t dataSectors = 0;
    for (const auto &s : streams) {
        QByteArray d = s.second;
        if (d.size() < 4096)
            d.append(4096 - d.size(), '\0');
        d.append((512 - d.size() % 512) % 512, '\0');
        dataSectors += std::uint32_t(d.size() / 512);
        padded.append(d);
    }
    std::uint32_t fatSectors = 1;
    while (fatSectors * 128 < fatSectors + 1 + dataSectors)
        ++fatSectors;
    Q_ASSERT(fatSectors <= 109 && streams.size() <= 3);
    const std::uint32_t dirSector = fatSectors;

    QByteArray header;
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0');
    put16(header, 0x003E);
    put16(header, 3);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(6, '\0');
    put32(header, 0);          // directory sectors (v3: 0)
    put32(header, fatSectors);
    put32(header, dirSector);
    put32(header, 0);
    put32(header, 4096);
    put32(header, EndOfChain); // mini FAT
    put32(header, 0);
    put32(header, EndOfChain); // DIFAT
    put32(header, 0);
    for (std::uint32_t i = 0; i < 109; ++i)
        put32(header, i < fatSectors ? i : Free);

    std::vector<std::uint32_t> fat(fatSectors, 0xFFFFFFFD);
    fat.push_back(EndOfChain); // directory
    QList<std::uint32_t> starts;
    QByteArray body;
    for (const QByteArray &d : padded) {
        const std::uint32_t first = std::uint32_t(fat.size());
        const std::uint32_t n = std::uint32_t(d.size() / 512);
        // Logical sector k of the stream lies at physical sector place(k).
        auto place = [&](std::uint32_t k) {
            if (!fragmented || (k ^ 1) >= n)
                return first + k;
            return first + (k ^ 1);
        };
        fat.resize(first + n);
        for (std::uint32_t k = 0; k < n; ++k)
            fat[place(k)] = k + 1 < n ? place(k + 1) : EndOfChain;
        starts.append(place(0));
        QByteArray laid(d.size(), '\0');
        for (std::uint32_t k = 0; k < n; ++k)
            std::memcpy(laid.data() + (place(k) - first) * 512, d.constData() + k * 512, 512);
        body += laid;
    }
    QByteArray fatBytes;
    for (std::uint32_t v : fat)
        put32(fatBytes, v);
    while (fatBytes.size() < qsizetype(fatSectors) * 512)
        put32(fatBytes, Free);

    auto entry = [](const QString &name, std::uint8_t type, std::uint32_t child, std::uint32_t right,
                    std::uint32_t start, std::uint32_t size) {
        QByteArray e;
        for (QChar c : name)
            put16(e, c.unicode());
        put16(e, 0);
        e.append(64 - e.size(), '\0');
        put16(e, std::uint16_t((name.size() + 1) * 2));
        e.append(char(type));
        e.append(char(1));
        put32(e, 0xFFFFFFFF);
        put32(e, right);
        put32(e, child);
        e.append(16, '\0');
        put32(e, 0);
        e.append(16, '\0');
        put32(e, start);
        put32(e, size);
        put32(e, 0);
        return e;
    };
    QByteArray dir = entry(QStringLiteral("Root Entry"), 5, streams.isEmpty() ? 0xFFFFFFFF : 1, 0xFFFFFFFF,
                           EndOfChain, 0);
    for (qsizetype i = 0; i < streams.size(); ++i)
        dir += entry(streams[i].first, 2, 0xFFFFFFFF, i + 1 < streams.size() ? std::uint32_t(i + 2) : 0xFFFFFFFF,
                     starts[i], std::uint32_t(streams[i].second.size() < 4096 ? 4096 : streams[i].second.size()));
    while (dir.size() < 512)
        dir += entry(QString(), 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0);

    return header + fatBytes + dir + body;
}

// SST with its CONTINUE records, split as Excel splits them: a string's header never
// straddles a record, its characters may, and the next record then starts with an option
// byte. With `widen`, the characters after a split are written as UTF-16 even when they
// began 8-bit.
inline QByteArray sstRecords(const QStringList &strings, bool widen = false)
{
    constexpr qsizetype Max = 8224;
    QList<QByteArray> recs;
    QByteArray cur;
    put32(cur, std::uint32_t(strings.size()));
    put32(cur, std::uint32_t(strings.size()));
    for (const QString &s : strings) {
        bool wide = needsWide(s);
        if (cur.size() + 3 > Max) {
            recs.append(cur);
            cur.clear();
        }
        put16(cur, std::uint16_t(s.size()));
        cur.append(char(wide ? 1 : 0));
        qsizetype pos = 0;
        while (pos < s.size()) {
            const qsizetype room = (Max - cur.size()) / (wide ? 2 : 1);
            if (room == 0) {
                recs.append(cur);
                cur.clear();
                wide = wide || widen;
                cur.append(char(wide ? 1 : 0));
                continue;
            }
            const qsizetype n = std::min(room, s.size() - pos);
            cur += chars(s.mid(pos, n), wide);
            pos += n;
        }
    }
    recs.append(cur);
    QByteArray out;
    for (qsizetype i = 0; i < recs.size(); ++i)
        out += record(i == 0 ? 0x00FC : 0x003C, recs[i]);
    return out;
}

inline QByteArray xlsFile(const QByteArray &workbookStream, const QString &name = QStringLiteral("Workbook"))
{
    return compound({{name, workbookStream}});
}

} // namespace build
