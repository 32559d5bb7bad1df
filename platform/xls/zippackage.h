#pragma once
// A zip package (.xlsx) opened for reading its parts, with the limits that keep a hostile
// package from filling memory or the machine's time: every part is inflated in pieces and
// counted as it comes, never trusting the sizes the package declares.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

struct zip;

namespace xls::zip {

// Whether bytes start like a zip package (a local file header or an empty archive's end record).
bool looksLikeZip(QByteArrayView head);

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
    // The part in pieces of up to `chunk` bytes; `sink` returns false to stop early.
    void stream(const QString &name, const std::function<bool(const char *, qsizetype)> &sink,
                qsizetype chunk = 256 * 1024) const;

    QString description() const { return m_what; }

private:
    std::int64_t index(const QString &name) const;
    [[noreturn]] void fail(const QString &why) const;

    ::zip *m_zip = nullptr;
    QString m_what;             // for messages: the file name
    Limits m_limits;
    qint64 m_packageSize = 0;
    mutable qint64 m_totalRead = 0;
};

} // namespace xls::zip
