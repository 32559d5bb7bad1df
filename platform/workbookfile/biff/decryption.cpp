#include "decryption.h"

#include "biffrecords.h"
#include "workbook.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <array>
#include <cstring>
#include <utility>

namespace xls::decryption {

namespace {

constexpr qint64 BlockSize = 1024; // the key changes every 1024 bytes of the stream

[[noreturn]] void passwordProtected()
{
    throw Error(Error::Kind::Encrypted, QStringLiteral("The workbook is password-protected"));
}

std::uint16_t u16(const char *p) { return qFromLittleEndian<std::uint16_t>(p); }
std::uint32_t u32(const char *p) { return qFromLittleEndian<std::uint32_t>(p); }

using Hash = QCryptographicHash::Algorithm;

QByteArray digest(Hash md, const QByteArray &data) { return QCryptographicHash::hash(data, md); }

// The RC4 stream cipher. Only these legacy files use it, so it is written out here rather than
// loading a cryptography library for every workbook.
class Rc4 {
public:
    void setKey(const QByteArray &key)
    {
        for (int i = 0; i < 256; ++i)
            m_s[i] = std::uint8_t(i);
        std::uint8_t j = 0;
        for (int i = 0; i < 256; ++i) {
            j = std::uint8_t(j + m_s[i] + std::uint8_t(key[i % key.size()]));
            std::swap(m_s[i], m_s[j]);
        }
        m_i = m_j = 0;
    }
    void apply(unsigned char *p, size_t n)
    {
        for (size_t k = 0; k < n; ++k) {
            m_i = std::uint8_t(m_i + 1);
            m_j = std::uint8_t(m_j + m_s[m_i]);
            std::swap(m_s[m_i], m_s[m_j]);
            p[k] ^= m_s[std::uint8_t(m_s[m_i] + m_s[m_j])];
        }
    }
private:
    std::array<std::uint8_t, 256> m_s{};
    std::uint8_t m_i = 0, m_j = 0;
};

QByteArray utf16le(const QString &s)
{
    QByteArray b;
    for (QChar c : s) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

QByteArray le32(std::uint32_t v)
{
    char c[4];
    qToLittleEndian(v, c);
    return QByteArray(c, 4);
}

// The key for one block of the stream, by the method the FILEPASS record names.
class KeyMaker {
public:
    virtual ~KeyMaker() = default;
    virtual QByteArray blockKey(std::uint32_t block) const = 0;
};

// RC4 with an MD5-derived 40-bit key.
class Rc4Key : public KeyMaker {
public:
    Rc4Key(const QString &password, const QByteArray &salt)
    {
        const QByteArray h0 = digest(Hash::Md5, utf16le(password)).left(5);
        QByteArray mixed;
        for (int i = 0; i < 16; ++i)
            mixed += h0 + salt;
        m_base = digest(Hash::Md5, mixed).left(5);
    }
    QByteArray blockKey(std::uint32_t block) const override { return digest(Hash::Md5, m_base + le32(block)); }
private:
    QByteArray m_base;
};

// CryptoAPI RC4 with a SHA-1-derived key of 40 to 128 bits.
class CryptoApiKey : public KeyMaker {
public:
    CryptoApiKey(const QString &password, const QByteArray &salt, int keyBits)
        : m_h0(digest(Hash::Sha1, salt + utf16le(password))), m_bytes(keyBits / 8) {}
    QByteArray blockKey(std::uint32_t block) const override
    {
        QByteArray key = digest(Hash::Sha1, m_h0 + le32(block)).left(m_bytes);
        if (m_bytes == 5)
            key.append(11, '\0'); // a 40-bit key is used as a 128-bit one, zero-padded
        return key;
    }
private:
    QByteArray m_h0;
    int m_bytes;
};

// The keystream at any stream position, rekeyed at each block boundary.
class Keystream {
public:
    explicit Keystream(const KeyMaker &keys) : m_keys(keys) {}
    // XORs n bytes at stream position pos (positions only ever grow).
    void apply(char *data, qint64 pos, qsizetype n)
    {
        while (n > 0) {
            const std::uint32_t block = std::uint32_t(pos / BlockSize);
            if (!m_started || block != m_block) {
                const QByteArray key = m_keys.blockKey(block);
                m_rc4.setKey(key);
                m_block = block;
                m_at = qint64(block) * BlockSize;
                m_started = true;
            }
            skipTo(pos);
            const qsizetype k = qsizetype(std::min<qint64>(n, (qint64(block) + 1) * BlockSize - pos));
            auto *p = reinterpret_cast<unsigned char *>(data);
            m_rc4.apply(p, size_t(k));
            m_at += k;
            data += k;
            pos += k;
            n -= k;
        }
    }
private:
    void skipTo(qint64 pos)
    {
        unsigned char scratch[256];
        while (m_at < pos) {
            const size_t k = size_t(std::min<qint64>(pos - m_at, sizeof scratch));
            std::memset(scratch, 0, k);
            m_rc4.apply(scratch, k);
            m_at += qint64(k);
        }
    }
    const KeyMaker &m_keys;
    Rc4 m_rc4;
    std::uint32_t m_block = 0;
    qint64 m_at = 0;
    bool m_started = false;
};

// Whether the password's block-0 key turns the encrypted verifier into the verifier whose
// hash is stored beside it.
bool verifies(const KeyMaker &keys, Hash md, const QByteArray &verifier, const QByteArray &verifierHash)
{
    QByteArray both = verifier + verifierHash;
    Keystream ks(keys);
    ks.apply(both.data(), 0, both.size());
    const QByteArray hash = digest(md, both.left(verifier.size()));
    return both.mid(verifier.size(), hash.size()) == hash;
}

// XOR obfuscation: the password's 16-bit key and verifier, and the 16-byte array every byte
// is XORed with.
struct XorObfuscation {
    std::uint16_t key = 0, verifier = 0;
    std::array<std::uint8_t, 16> bytes{};
};

XorObfuscation xorObfuscation(const QString &password)
{
    static const std::uint16_t initialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                                  0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
    static const std::uint16_t matrix[105] = {
        0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF,
        0x2BBF, 0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750,
        0x6EA0, 0xDD40, 0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B,
        0x9496, 0x390D, 0x721A, 0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D,
        0x1EDA, 0x3DB4, 0x7B68, 0xF6D0, 0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40,
        0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10, 0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4,
        0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C, 0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD,
        0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC, 0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462,
        0x48C4};
    static const std::uint8_t pad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                         0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};
    XorObfuscation x;
    const QByteArray pw = password.left(15).toLatin1(); // one byte a character
    if (pw.isEmpty())
        return x;
    const int n = int(pw.size());
    auto at = [&](int i) { return std::uint8_t(pw[i]); };

    x.key = initialCode[n - 1];
    int element = 104;
    for (int i = n - 1; i >= 0; --i) {
        std::uint8_t c = at(i);
        for (int bit = 0; bit < 7; ++bit, --element) {
            if (c & 0x40)
                x.key ^= matrix[element];
            c = std::uint8_t(c << 1);
        }
    }
    for (int i = n; i >= 0; --i) { // the length, then the characters, last first
        const std::uint8_t b = i == 0 ? std::uint8_t(n) : at(i - 1);
        const std::uint16_t carry = (x.verifier & 0x4000) ? 1 : 0;
        x.verifier = std::uint16_t((carry | ((x.verifier << 1) & 0x7FFF)) ^ b);
    }
    x.verifier ^= 0xCE4B;

    const std::uint8_t high = std::uint8_t(x.key >> 8), low = std::uint8_t(x.key & 0xFF);
    auto xorRor = [](std::uint8_t a, std::uint8_t b) {
        const std::uint8_t v = a ^ b;
        return std::uint8_t((v >> 1) | (v << 7));
    };
    int index = n;
    if (index % 2 == 1) {
        x.bytes[std::size_t(index)] = xorRor(pad[0], high);
        --index;
        x.bytes[std::size_t(index)] = xorRor(at(n - 1), low);
    }
    while (index > 0) {
        --index;
        x.bytes[std::size_t(index)] = xorRor(at(index), high);
        --index;
        x.bytes[std::size_t(index)] = xorRor(at(index), low);
    }
    index = 15;
    for (int p = 15 - n; p > 0; p -= 2, index -= 2) {
        x.bytes[std::size_t(index)] = xorRor(pad[p], high);
        x.bytes[std::size_t(index - 1)] = xorRor(pad[p - 1], low);
    }
    return x;
}

// The key maker for the FILEPASS body and the password, or an Encrypted error.
std::unique_ptr<KeyMaker> keysFor(const QByteArray &body, const QString &password)
{
    if (body.size() < 6 || u16(body.constData()) != 1)
        passwordProtected(); // XOR obfuscation is handled apart; anything else is unknown
    const std::uint16_t major = u16(body.constData() + 2), minor = u16(body.constData() + 4);
    if (major == 1 && minor == 1) {
        if (body.size() < 6 + 48)
            passwordProtected();
        auto keys = std::make_unique<Rc4Key>(password, body.mid(6, 16));
        if (!verifies(*keys, Hash::Md5, body.mid(22, 16), body.mid(38, 16)))
            passwordProtected();
        return keys;
    }
    if (major >= 2 && major <= 4 && minor == 2) {
        // u32 flags, u32 header size, the header (flags, size extra, AlgID, AlgIDHash,
        // KeySize, ...), then the verifier: u32 salt size, salt, verifier, u32 hash size, hash.
        if (body.size() < 14)
            passwordProtected();
        const std::uint32_t headerSize = u32(body.constData() + 10);
        const qsizetype header = 14, verifier = header + qsizetype(headerSize);
        if (headerSize < 20 || headerSize > 1024 || body.size() < verifier + 4 + 16 + 16 + 4 + 20)
            passwordProtected();
        const std::uint32_t algId = u32(body.constData() + header + 8);
        const std::uint32_t hashId = u32(body.constData() + header + 12);
        std::uint32_t keyBits = u32(body.constData() + header + 16);
        if (keyBits == 0)
            keyBits = 40;
        const std::uint32_t saltSize = u32(body.constData() + verifier);
        const std::uint32_t hashSize = u32(body.constData() + verifier + 4 + 16 + 16);
        if ((algId != 0x6801 && algId != 0) || (hashId != 0x8004 && hashId != 0) || keyBits < 40 || keyBits > 128
            || keyBits % 8 != 0 || saltSize != 16 || hashSize != 20)
            passwordProtected();
        auto keys = std::make_unique<CryptoApiKey>(password, body.mid(verifier + 4, 16), int(keyBits));
        if (!verifies(*keys, Hash::Sha1, body.mid(verifier + 20, 16), body.mid(verifier + 40, 20)))
            passwordProtected();
        return keys;
    }
    passwordProtected();
}

} // namespace

std::optional<CompoundFile::Stream> decryptedStream(const CompoundFile::Stream &stream, const QString &password)
{
    // FILEPASS comes among the first records of the globals, before any sheet entry.
    qint64 off = 0;
    QByteArray body;
    for (int n = 0; n < 64; ++n) {
        char head[4];
        if (stream.read(off, head, 4) != 4)
            return std::nullopt;
        const std::uint16_t id = u16(head), size = u16(head + 2);
        if (id == biff::rec::FilePass) {
            body.resize(size);
            if (stream.read(off + 4, body.data(), size) != size)
                passwordProtected();
            break;
        }
        if (id == biff::rec::BoundSheet || id == biff::rec::Eof || (n > 0 && id == biff::rec::Bof8))
            return std::nullopt;
        off += 4 + size;
    }
    if (body.isNull())
        return std::nullopt;
    // XOR obfuscation (type 0) or RC4 of one kind or the other (type 1).
    std::unique_ptr<KeyMaker> keys;
    XorObfuscation xorArray;
    const bool obfuscated = body.size() >= 6 && u16(body.constData()) == 0;
    if (obfuscated) {
        xorArray = xorObfuscation(password);
        if (password.isEmpty() || xorArray.key != u16(body.constData() + 2)
            || xorArray.verifier != u16(body.constData() + 4))
            passwordProtected();
    } else {
        keys = keysFor(body, password);
    }

    QByteArray data(qsizetype(stream.size()), Qt::Uninitialized);
    data.resize(stream.read(0, data.data(), data.size()));
    qToLittleEndian<std::uint16_t>(0x00E1, data.data() + off); // now a record the reader skips
    std::optional<Keystream> ks;
    if (keys)
        ks.emplace(*keys);
    // Record headers stay in the clear, and so do the records a reader needs before it can
    // decrypt (and the sheet offsets in the sheet entries); the keystream runs on over them.
    for (qint64 p = off + 4 + body.size(); p + 4 <= data.size();) {
        const std::uint16_t id = u16(data.constData() + p), size = u16(data.constData() + p + 2);
        const qint64 begin = p + 4, end = std::min<qint64>(begin + size, data.size());
        qint64 from = begin;
        switch (id) {
        case biff::rec::Bof8:
        case biff::rec::FilePass:
        case 0x0194: // USREXCL
        case 0x0195: // FILELOCK
        case 0x00E1: // INTERFACEHDR
        case 0x0196: // RRDINFO
        case 0x0138: // RRDHEAD
            from = end;
            break;
        case biff::rec::BoundSheet:
            from = std::min(begin + 4, end);
            break;
        default:
            break;
        }
        if (from < end && ks) {
            ks->apply(data.data() + from, from, qsizetype(end - from));
        } else if (from < end) {
            // Each byte is XORed with the array entry its stream position plus the record's
            // size picks, then rotated.
            for (qint64 q = from; q < end; ++q) {
                const auto v = std::uint8_t(std::uint8_t(data[q]) ^ xorArray.bytes[std::size_t((q + size) % 16)]);
                data[q] = char(std::uint8_t((v >> 5) | (v << 3)));
            }
        }
        p = begin + size;
    }
    return CompoundFile::Stream::inMemory(std::move(data), stream.truncated());
}

} // namespace xls::decryption
