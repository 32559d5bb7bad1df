/*
 * Advises the kernel about page ranges and manages the blocks behind StringPool. Range ends are
 * rounded to huge-page boundaries: inwards where whole huge pages are meant, while populate takes
 * the edges left over. Results of madvise are ignored, so refused advice raises no error.
 */
#include "largememory.h"

#include <new>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace xls {

namespace {
// The advice for the whole huge pages inside [p, p + bytes).
void adviseWholeHugePages(void *p, std::size_t bytes, int advice)
{
#if defined(__linux__)
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(HugePage - 1);
    // A range shorter than two huge pages may hold no whole one; begin can then lie past end.
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, advice);
#else
    (void)p;
    (void)bytes;
    (void)advice;
#endif
}
} // namespace

void adviseHugePages(void *p, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    adviseWholeHugePages(p, bytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void releaseHugePages(void *p, std::size_t bytes)
{
#if defined(__linux__)
    adviseWholeHugePages(p, bytes, MADV_DONTNEED);
#else
    (void)p;
    (void)bytes;
#endif
}

void populate(void *p, std::size_t bytes, bool tail)
{
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    constexpr std::uintptr_t Page = 4096;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = a + bytes;
    const std::uintptr_t hugeBegin = (a + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t hugeEnd = end & ~(HugePage - 1);
    auto fill = [](std::uintptr_t from, std::uintptr_t to) {
        // madvise needs a page-aligned start, so the page holding the first byte is included.
        from &= ~(Page - 1);
        if (to > from)
            madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE); // advice only
    };
    if (hugeEnd > hugeBegin) {
        fill(a, hugeBegin);
        if (tail)
            fill(hugeEnd, end);
    } else if (tail) {
        fill(a, end);
    }
#else
    (void)p;
    (void)bytes;
    (void)tail;
#endif
}

void StringPool::newBlock(qsizetype need)
{
    // Gives up only the pool's own reference; strings already committed keep the old block alive.
    release();
    // The constructor halved its guess, so the first doubling restores it: 100,000 becomes 50,000,
    // then 100,000 again. A single longer string still gets its room through need.
    m_next = std::min(m_next * 2, MaxBlockChars);
    const qsizetype want = std::max(need, m_next);
    // Large blocks: the characters start at a huge-page boundary inside the block, so
    // that every page they fill can be a huge one; the skipped head is never touched.
    const bool huge = want * qsizetype(sizeof(char16_t)) >= qsizetype(2 * HugePage);
    // Aligning skips less than one huge page, so with this surplus at least want characters
    // remain.
    const qsizetype cap = want + (huge ? qsizetype(HugePage / sizeof(char16_t)) : 0);
    auto [d, p] = QTypedArrayData<char16_t>::allocate(cap);
    if (!d)
        throw std::bad_alloc();
    qsizetype offset = 0;
    if (huge) {
        const auto addr = reinterpret_cast<std::uintptr_t>(p);
        offset = qsizetype(((addr + HugePage - 1) & ~(HugePage - 1)) - addr) / qsizetype(sizeof(char16_t));
    }
    m_block = d;
    m_base = p + offset;
    m_capacity = cap - offset;
    m_used = 0;
    if (huge)
        adviseHugePages(m_base, std::size_t(m_capacity) * sizeof(char16_t));
}

void StringPool::release()
{
    // deref() returns false once the last reference is gone; only then is the block freed here.
    if (m_block && !m_block->deref())
        QTypedArrayData<char16_t>::deallocate(m_block);
    m_block = nullptr;
}

} // namespace xls
