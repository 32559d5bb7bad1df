#pragma once
// Text rules shared by the engine, the order indexes and the filters: case folding for all
// letters, the text collation, the LIKE matcher and the sheet's display of numbers.

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

struct sqlite3;

namespace db {

// Simple (one to one) case folding of a UTF-16 code unit; surrogates fold to themselves.
char16_t foldUnit(char16_t c);

// Case-insensitive order for all letters; strings that differ only in case are ordered by
// their code units, so only identical strings compare equal (DISTINCT and "=" stay exact).
int compareText(const char16_t *a, qsizetype na, const char16_t *b, qsizetype nb);
inline int compareText(const QString &a, const QString &b)
{
    return compareText(reinterpret_cast<const char16_t *>(a.constData()), a.size(),
                       reinterpret_cast<const char16_t *>(b.constData()), b.size());
}

// The first sixteen folded code units, one byte each in two words, packed so that comparing
// keys as numbers agrees with compareText wherever the keys differ: a unit folded below 0x7F
// is itself plus one, a missing unit 0, and from the first other unit on every byte is 0xFF.
// Sorting by keys first leaves compareText only the ties.
void foldedKeys(const char16_t *s, qsizetype n, std::uint64_t &first, std::uint64_t &second);

// A LIKE pattern folded once: '%' any run, '_' one character, everything else literal
// (backslash included) unless an escape character is given.
class LikePattern {
public:
    LikePattern(const char16_t *p, qsizetype n, char32_t escape = 0);
    bool matches(const char16_t *s, qsizetype n) const;
private:
    std::vector<std::uint32_t> m_tokens;
};

// A LIKE pattern over a column's pooled texts. Rows share their texts (a description repeats on
// many rows of a big list), so each text is matched once and its verdict kept by pool index.
class PooledLike {
public:
    PooledLike(LikePattern pattern, std::size_t poolSize) : m_pattern(std::move(pattern)), m_verdict(poolSize, 0) {}
    bool matches(const QString &text, std::int32_t poolIndex) const
    {
        std::uint8_t &known = m_verdict[std::size_t(poolIndex)];
        if (!known)
            known = m_pattern.matches(reinterpret_cast<const char16_t *>(text.constData()), text.size()) ? 1 : 2;
        return known == 1;
    }
private:
    LikePattern m_pattern;
    mutable std::vector<std::uint8_t> m_verdict; // 0 not yet, 1 match, 2 not
};

// Numbers as the sheet shows them in General format: integral values without ".0".
QString numberText(double v);
// Workbook day serial (days since 1899-12-30) as "yyyy-MM-dd" or "yyyy-MM-dd hh:mm:ss".
QString dateText(double days);

// A double-quoted name that names no column is an error, not a string literal.
int noQuotedStrings(sqlite3 *db);

// Installs the collation "NOCASEU" and the LIKE override on a connection.
int registerTextFunctions(sqlite3 *db);
extern const char *const kTextCollation;

} // namespace db
