#pragma once
// Memory for the model's big arrays. On a large list the kernel's page faults for them cost
// more than the parsing itself: huge pages and one call to populate the rest cut them to a
// few. Linux only; elsewhere these are plain allocations.

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xls {

constexpr std::uintptr_t HugePage = 2u << 20;

// Asks for huge pages for the whole huge pages inside [p, p + bytes).
void adviseHugePages(void *p, std::size_t bytes);

// Gives the whole huge pages inside [p, p + bytes) back to the system: they read as zeros
// afterwards. For a block whose front has been read and is needed no more.
void releaseHugePages(void *p, std::size_t bytes);

// Fills in the pages of [p, p + bytes) that lie outside whole huge pages (the head, and
// with `tail` also the end) in one call rather than one fault per page.
void populate(void *p, std::size_t bytes, bool tail);

// Reserves room for n elements that are about to be filled in order; `exact`: all n will be.
template <typename T>
void reserveLarge(std::vector<T> &v, std::size_t n, bool exact)
{
    v.reserve(n);
    if (v.capacity() * sizeof(T) >= HugePage) {
        adviseHugePages(v.data(), v.capacity() * sizeof(T));
        populate(v.data(), n * sizeof(T), exact);
    }
}

// The shared strings are many and mostly short. Instead of one heap block each, their
// characters go one after another into large blocks, and each QString holds a reference
// to its block: the block lives as long as any of its strings, and changing a string
// copies it first, as for any shared QString. On a big list this saves some 200,000
// allocations and a quarter of the strings' memory.
class StringPool {
public:
    // `expected`: a guess at the characters to come, which sizes the first block.
    explicit StringPool(qsizetype expected)
        : m_next(std::clamp(expected, FirstBlockChars, MaxBlockChars) / 2) {}
    StringPool(const StringPool &) = delete;
    StringPool &operator=(const StringPool &) = delete;
    ~StringPool() { release(); }

    // Room for n characters; write them there, then commit(n).
    QChar *reserve(qsizetype n)
    {
        if (!m_block || m_used + n + 1 > m_capacity)
            newBlock(n + 1);
        return reinterpret_cast<QChar *>(m_base + m_used);
    }
    QString commit(qsizetype n)
    {
        char16_t *p = m_base + m_used;
        p[n] = 0; // QString's data is always terminated
        m_used += n + 1;
        m_block->ref();
        return QString(QString::DataPointer(m_block, p, n));
    }

private:
    // Blocks grow from small (a small workbook stays small) to 8 MiB.
    static constexpr qsizetype FirstBlockChars = 16 << 10;
    static constexpr qsizetype MaxBlockChars = 4 << 20;

    void newBlock(qsizetype need);
    void release();

    QTypedArrayData<char16_t> *m_block = nullptr;
    char16_t *m_base = nullptr;
    qsizetype m_capacity = 0;
    qsizetype m_used = 0;
    qsizetype m_next;
};

} // namespace xls
