#pragma once
// A zip package (.xlsx) opened for reading its parts, with the limits that keep a hostile
// package from filling memory or the machine's time: a part read in pieces is counted as it
// comes, never trusting the sizes the package declares; a part read whole is checked on its
// declared size before any memory is taken, and must then inflate to exactly that size with
// the checksum the package gives.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

struct zip;
struct zip_stat;
struct zip_file;

namespace xls::zip {

// Whether bytes start like a zip package (a local file header or an empty archive's end record).
// Inline: telling the format needs no libzip.
inline bool looksLikeZip(QByteArrayView head)
{
    return head.size() >= 4 && head[0] == 'P' && head[1] == 'K'
           && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

struct Limits {
    qint64 maxPartSize = qint64(1) << 30;   // unpacked bytes of one part
    // Unpacked bytes per packed byte above which a part is taken for a bomb, once it has
    // passed minRatioCheck bytes. Real sheets pack 5-30 to one; deflate allows ~1000.
    double maxRatio = 250;
    qint64 minRatioCheck = qint64(4) << 20;
    // All parts read together may unpack to at most this many bytes per byte of the file
    // (plus a floor), so that parts sharing their packed data cannot multiply it.
    double maxTotalRatio = 250;
    qint64 totalFloor = qint64(64) << 20;
};

// A part's bytes in one block of their own.
class PartData {
public:
    PartData() = default;
    PartData(PartData &&other) noexcept { swap(other); }
    PartData &operator=(PartData &&other) noexcept
    {
        swap(other);
        return *this;
    }
    ~PartData();
    const char *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    // Gives back the memory of the bytes before `offset`, which are read and needed no more
    // (they read as zeros afterwards): a sheet of a million rows need not be held whole.
    void releaseBefore(qsizetype offset);

private:
    friend class Package;
    void allocate(qsizetype size); // keeps the block when it is large enough
    void swap(PartData &o) noexcept
    {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
        std::swap(m_capacity, o.m_capacity);
    }
    char *m_data = nullptr;
    qsizetype m_size = 0, m_capacity = 0;
};

class Package {
public:
    // Throws xls::Error (Io when the file cannot be read, Damaged when it is no sound zip).
    explicit Package(const QString &path, const Limits &limits = {});
    explicit Package(const QByteArray &data, const Limits &limits = {}); // data must outlive the package
    ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    bool contains(const QString &name) const;
    // What the package says the part unpacks to, within the part limit (0 when it does not say).
    qint64 declaredSize(const QString &name) const;
    // The part whole; throws xls::Error when it is missing or breaks a limit.
    QByteArray read(const QString &name) const;
    // The part whole in a block of its own, inflated in one go: for the big parts, where
    // inflating in pieces costs more. Throws xls::Error as read() does, and when the part
    // does not inflate to exactly its declared size or its checksum is wrong.
    // `reuse`: a block no longer needed (the part read before), taken when large enough.
    PartData readWhole(const QString &name, PartData &&reuse = {}) const;
    // The part in pieces of up to `chunk` bytes; `sink` returns false to stop early.
    void stream(const QString &name, const std::function<bool(const char *, qsizetype)> &sink,
                qsizetype chunk = 256 * 1024) const;

    QString description() const { return m_what; }

private:
    std::int64_t index(const QString &name) const;
    // The part's index and what the package says of it; throws when it is missing.
    std::int64_t statPart(const QString &name, struct zip_stat &st) const;
    // The part at index i opened for reading (flags as zip_fopen_index takes them); closed
    // when the handle goes. Throws when it cannot be opened.
    struct CloseFile {
        void operator()(::zip_file *f) const;
    };
    using PartFile = std::unique_ptr<::zip_file, CloseFile>;
    PartFile openPart(const QString &name, std::int64_t i, int flags) const;
    void checkDeclared(const QString &name, qint64 size, qint64 packed) const;
    qint64 totalLimit() const;
    [[noreturn]] void fail(const QString &why) const;

    ::zip *m_zip = nullptr;
    QString m_what;             // for messages: the file name
    Limits m_limits;
    qint64 m_packageSize = 0;
    mutable qint64 m_totalRead = 0;
};

} // namespace xls::zip
