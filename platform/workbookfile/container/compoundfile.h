#pragma once
// Read side of the compound file container (the OLE2 structured storage that holds a legacy
// workbook): header, FAT with its DIFAT extension, mini FAT and mini stream, directory.
// Every sector number, chain and size is checked against the file's length, so a damaged
// or hostile file ends in xls::Error, never in a crash, a hang or an unbounded allocation.
// The raw layout (header fields, FAT, directory entries) stays accessible for a writer that
// has to lay out the same streams and storages again.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QFile;

namespace xls {

// Where the container's bytes come from: memory, or an open file read piece by piece so
// that a big workbook never has to be in memory twice.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Copies up to n bytes from offset; fewer only at the end. Throws xls::Error (Io).
    virtual qsizetype readAt(qint64 offset, char *dst, qsizetype n) const = 0;
    // All bytes, when they are in memory; empty otherwise.
    virtual QByteArrayView memory() const { return {}; }
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(QByteArrayView data) : m_data(data) {}
    qint64 size() const override { return m_data.size(); }
    qsizetype readAt(qint64 offset, char *dst, qsizetype n) const override;
    QByteArrayView memory() const override { return m_data; }
private:
    std::shared_ptr<const ByteSource> m_source;
    QByteArrayView m_data;              // the source's memory, when it has one
    mutable QByteArray m_sectorBuf;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(QFile &file); // an open file; must outlive the source
    qint64 size() const override { return m_size; }
    qsizetype readAt(qint64 offset, char *dst, qsizetype n) const override;
private:
    QFile *m_file;
    qint64 m_size;
    mutable std::mutex m_lock; // a position and a read: one reader at a time
};

class CompoundFile {
public:
    static constexpr std::uint32_t FreeSect = 0xFFFFFFFF;
    static constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
    static constexpr std::uint32_t FatSect = 0xFFFFFFFD;
    static constexpr std::uint32_t DifSect = 0xFFFFFFFC;
    static constexpr std::uint32_t NoStream = 0xFFFFFFFF;

    enum class EntryType : std::uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 5 };

    struct Entry {
        QString name;
        EntryType type = EntryType::Empty;
        std::uint8_t color = 0;
        std::uint32_t left = NoStream, right = NoStream, child = NoStream;
        QByteArray clsid;                  // 16 bytes
        std::uint32_t stateBits = 0;
        std::uint64_t created = 0, modified = 0;
        std::uint32_t start = EndOfChain;
        std::uint64_t size = 0;
    };

    // One stream, read in pieces or, when it lies in memory in one run, as a view.
    class Stream {
    public:
        qint64 size() const { return m_size; }
        // The container held less than the directory entry promised.
        bool truncated() const { return m_truncated; }
        // The whole stream when it lies in memory in one piece; empty otherwise.
        QByteArrayView view() const { return m_view; }
        // Copies up to n bytes from offset; fewer only at the stream's end.
        qsizetype read(qint64 offset, char *dst, qsizetype n) const;
        // A stream held in memory, such as a decrypted copy of one read from the file.
        static Stream inMemory(QByteArray bytes, bool truncated);
    private:
        friend class CompoundFile;
        const CompoundFile *m_cf = nullptr;
        std::vector<std::uint32_t> m_chain; // regular sectors that lie in the file
        qint64 m_size = 0;
        bool m_truncated = false;
        QByteArray m_small;                 // mini streams are copied whole
        QByteArrayView m_view;
    };

    // Parses the container. The source (and for the view form, `data`) must outlive this
    // object: streams are read from it on demand.
    explicit CompoundFile(QByteArrayView data);
    explicit CompoundFile(std::shared_ptr<const ByteSource> source);

    std::uint16_t majorVersion() const { return m_major; }
    std::uint16_t minorVersion() const { return m_minor; }
    std::uint32_t sectorSize() const { return m_sectorSize; }
    std::uint32_t miniSectorSize() const { return m_miniSectorSize; }
    std::uint32_t miniStreamCutoff() const { return m_cutoff; }
    const std::vector<std::uint32_t> &fat() const { return m_fat; }
    const std::vector<std::uint32_t> &miniFat() const { return m_miniFat; }
    const std::vector<std::uint32_t> &fatSectors() const { return m_fatSectors; } // from the DIFAT
    const std::vector<std::uint32_t> &difatSectors() const { return m_difatSectors; }
    const std::vector<std::uint32_t> &directorySectors() const { return m_dirSectors; }
    const std::vector<Entry> &entries() const { return m_entries; }

    // Entries directly below a storage (0 = root), in directory-tree order. Broken links
    // and cycles in the sibling tree are skipped, never followed twice.
    std::vector<std::uint32_t> children(std::uint32_t storage) const;

    // Sector chain of a stream (regular or mini, by its size), checked for loops and range.
    std::vector<std::uint32_t> chain(std::uint32_t start, bool mini) const;
    bool inMiniStream(const Entry &e) const;

    // A stream's bytes. When its sectors lie one after another in the file the result is a
    // view into the file's data and `storage` stays untouched; otherwise they are copied
    // into `storage`. A chain shorter than the size in the directory yields what the chain
    // holds (`truncated` tells); the reader above decides whether that is enough.
    QByteArrayView stream(std::uint32_t entry, QByteArray &storage, bool *truncated = nullptr) const;
    // `limit` >= 0: only the stream's first `limit` bytes are wanted.
    Stream openStream(std::uint32_t entry, qint64 limit = -1) const;

private:
    void parse();
    // Valid until the next call; may be shorter than a sector at the file's end.
    QByteArrayView sector(std::uint32_t s) const;
    std::vector<std::uint32_t> followChain(const std::vector<std::uint32_t> &table, std::uint32_t start,
                                           std::uint32_t limit, const char *what) const;

    std::shared_ptr<const ByteSource> m_source;
    QByteArrayView m_data;              // the source's memory, when it has one
    mutable QByteArray m_sectorBuf;
    std::uint16_t m_major = 3, m_minor = 0x3E;
    std::uint32_t m_sectorSize = 512, m_miniSectorSize = 64, m_cutoff = 4096;
    std::uint32_t m_sectorCount = 0; // sectors that start inside the file
    std::vector<std::uint32_t> m_fat, m_miniFat, m_fatSectors, m_difatSectors, m_dirSectors;
    std::vector<std::uint32_t> m_miniStreamChain;
    std::vector<Entry> m_entries;
};

// Describes what a file that is not a compound file seems to be ("a text file", "a PNG
// image", ...), for the error message, from its first few kilobytes.
QString describeNonCompound(QByteArrayView data);

} // namespace xls
