/*
 * Gives SQLite the text rules of the column store: a Unicode case-insensitive order, a LIKE that
 * ignores case in the same way, and the spelling of numbers and dates. Everything rests on one
 * table that folds single UTF-16 units, so comparing, sort keys and LIKE agree on which letters
 * are equal. registerTextFunctions installs the collation and LIKE on a connection and has to run
 * before SQL there relies on them. The same matcher and comparison can be called directly, without
 * SQLite.
 */
#include "sqltext.h"

#include <QChar>
#include <QDateTime>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <memory>

namespace db {

// SQL that names this collation works only on connections that went through registerTextFunctions.
const char *const kTextCollation = "NOCASEU";

namespace {

// One entry for each UTF-16 unit, 128 KiB in all. Surrogates map to themselves, so characters
// beyond U+FFFF are compared with their case.
struct FoldTable {
    std::array<char16_t, 0x10000> map;
    FoldTable()
    {
        // The counter is wider than a unit, since a 16-bit one would wrap to 0 and never reach the
        // limit.
        for (char32_t c = 0; c < 0x10000; ++c) {
            const char32_t f = (c >= 0xD800 && c < 0xE000) ? c : QChar::toCaseFolded(c);
            map[c] = f < 0x10000 ? char16_t(f) : char16_t(c);
        }
    }
};

const FoldTable &foldTable()
{
    // Built on first use and shared from then on; C++ guarantees a single initialization even with
    // several threads.
    static const FoldTable table;
    return table;
}

// Both markers lie above the last Unicode code point, so no folded unit in a token list can be
// mistaken for a wildcard.
constexpr std::uint32_t kAnyRun = 0x110000;
constexpr std::uint32_t kOneChar = 0x110001;

// A surrogate pair is one character of two units; a surrogate without its partner counts as one
// unit.
inline qsizetype unitsOfChar(const char16_t *s, qsizetype i, qsizetype n)
{
    return (QChar::isHighSurrogate(s[i]) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) ? 2 : 1;
}

} // namespace

char16_t foldUnit(char16_t c)
{
    // Gives what the table would, without touching it for ASCII.
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return foldTable().map[c];
}

// Orders by folded units, then by length, then by the raw units. The last step makes 0 mean
// identical texts: "abc" and "ABC" stand next to each other, yet "abc" comes second because 97 is
// greater than 65.
int compareText(const char16_t *a, qsizetype na, const char16_t *b, qsizetype nb)
{
    const auto &map = foldTable().map;
    const qsizetype n = std::min(na, nb);
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        const char16_t fa = map[a[i]], fb = map[b[i]];
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    if (na != nb)
        return na < nb ? -1 : 1;
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Packs the first 16 folded units into two numbers, first unit in the highest byte, so that
// comparing first and then second follows the folded order. Equal keys decide nothing and need
// compareText. Each unit is stored plus 1, which keeps a zero unit apart from the end of the text:
// "Ab" gives 0x6263000000000000 and 0.
void foldedKeys(const char16_t *s, qsizetype n, std::uint64_t &first, std::uint64_t &second)
{
    const auto &map = foldTable().map;
    std::uint64_t key[2] = {0, 0};
    const qsizetype m = n < 16 ? n : 16;
    qsizetype i = 0;
    for (; i < m; ++i) {
        const char16_t f = map[s[i]];
        if (f >= 0x7F)
            break;
        key[i >> 3] = (key[i >> 3] << 8) | (f + 1u);
    }
    // Also reached with 16 plain units, when both keys are full and need no shift.
    if (i == m) { // the text ended: zero bytes after it
        if (i > 0 && i < 8) // (a shift by 64 would be undefined; nothing to move then)
            key[0] <<= 8 * (8 - i);
        else if (i > 8 && i < 16)
            key[1] <<= 8 * (16 - i);
        i = 16;
    }
    if (i < 16) { // every byte from a unit at or past 0x7F on is 0xFF
        // "Aé" stops at i = 1 with 7 bytes left, giving 0x62FFFFFFFFFFFFFF and then all ones.
        // Plain units reach 0x7F at most, so such a text sorts after them, as its folded unit
        // demands. A left of 8 is handled apart because shifting by 64 is undefined.
        const int left = int(8 - i % 8);
        key[i / 8] = left == 8 ? ~std::uint64_t(0) : (key[i / 8] << 8 * left) | (~std::uint64_t(0) >> 8 * (8 - left));
        if (i < 8)
            key[1] = ~std::uint64_t(0);
    }
    first = key[0];
    second = key[1];
}

// Turns the pattern into folded units and wildcard markers, so 'A%%_b' becomes a, any run, one
// character, b. The tokens are copies; the pattern's memory is not needed afterwards.
LikePattern::LikePattern(const char16_t *p, qsizetype n, char32_t escape)
{
    m_tokens.reserve(std::size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = p[i];
        // The unit after the escape becomes an ordinary token, even % or _. An escape at the very
        // end stands for itself.
        if (escape && c == escape && i + 1 < n) {
            m_tokens.push_back(foldUnit(p[++i]));
            continue;
        }
        if (c == u'%') {
            // Runs of % collapse into one, so the token after a % is never another %.
            if (m_tokens.empty() || m_tokens.back() != kAnyRun)
                m_tokens.push_back(kAnyRun);
        } else if (c == u'_') {
            m_tokens.push_back(kOneChar);
        } else {
            m_tokens.push_back(foldUnit(c));
        }
    }
}

// Greedy match with one backtrack point per '%': linear for the usual '%key%' patterns.
bool LikePattern::matches(const char16_t *s, qsizetype n) const
{
    const auto &map = foldTable().map;
    const std::size_t m = m_tokens.size();
    // starP is the token after the latest % and starI the place in the text where that token is
    // being tried; -1 means no % so far. For '%ab' on "aab", the try at 0 fails on the second a,
    // and the next one at 1 matches.
    std::size_t p = 0, starP = std::size_t(-1);
    qsizetype i = 0, starI = 0;
    while (i < n) {
        if (p < m) {
            const std::uint32_t t = m_tokens[p];
            if (t == kAnyRun) {
                starP = ++p;
                starI = i;
                continue;
            }
            if (t == kOneChar) {
                i += unitsOfChar(s, i, n);
                ++p;
                continue;
            }
            const char16_t c = s[i];
            if (t == (c < 0x80 ? ((c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c) : map[c])) {
                ++i;
                ++p;
                continue;
            }
        }
        // Reached on a mismatch or when text is left after the last token. Without a % there is no
        // other start to try.
        if (starP == std::size_t(-1))
            return false;
        starI += unitsOfChar(s, starI, n);
        // Where a plain ASCII letter follows the '%', no ASCII unit folding to another one can
        // start the match: skip those without the fold table.
        if (starP < m && m_tokens[starP] < 0x80) {
            const std::uint32_t t = m_tokens[starP];
            // Stops at any unit outside ASCII, as some of those fold to ASCII letters: the Kelvin
            // sign U+212A becomes k.
            while (starI < n && s[starI] < 0x80
                   && ((s[starI] >= u'A' && s[starI] <= u'Z') ? s[starI] + 32u : std::uint32_t(s[starI])) != t)
                ++starI;
        }
        i = starI;
        p = starP;
    }
    // The text is used up, so only a % may remain: 'ab%' matches "ab".
    while (p < m && m_tokens[p] == kAnyRun)
        ++p;
    return p == m;
}

QString numberText(double v)
{
    // 5.0 becomes "5" and 2.5 stays "2.5". The bound keeps the conversion to qint64 in range; from
    // 1e15 on the shortest exact form is used, as in "1e+15".
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString dateText(double days)
{
    // Day 0 is 1899-12-30, so 2 gives "1900-01-01" and 2.5 gives "1900-01-01 12:00:00". UTC keeps
    // clock changes out of the sum.
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    // Rounds to the millisecond before the midnight test, so a tiny error in the fraction does not
    // turn a plain date into a date with a time.
    const qint64 ms = qint64(std::llround(days * 86400000.0));
    const QDateTime t = epoch.addMSecs(ms);
    if (t.time() == QTime(0, 0))
        return t.date().toString(Qt::ISODate);
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

namespace {

// SQLite passes lengths in bytes, two to each unit.
int collate(void *, int na, const void *a, int nb, const void *b)
{
    return compareText(static_cast<const char16_t *>(a), na / 2,
                       static_cast<const char16_t *>(b), nb / 2);
}

// Text of a LIKE operand; numbers as the sheet shows them, not SQLite's "5.0".
const char16_t *operandText(sqlite3_value *v, qsizetype *n, QString *keep)
{
    // The returned pointer leads into keep here and into SQLite's value below, so it is valid only
    // while its source is unchanged.
    if (sqlite3_value_type(v) == SQLITE_FLOAT) {
        *keep = numberText(sqlite3_value_double(v));
        *n = keep->size();
        return reinterpret_cast<const char16_t *>(keep->constData());
    }
    const void *t = sqlite3_value_text16(v);
    *n = sqlite3_value_bytes16(v) / 2;
    return t ? static_cast<const char16_t *>(t) : u"";
}

// "x LIKE y" reaches this as like(y, x): the pattern is argument 0 and the text argument 1.
void likeFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return; // NULL result
    char32_t escape = 0;
    if (argc == 3) {
        QString keep;
        qsizetype n = 0;
        const char16_t *e = operandText(argv[2], &n, &keep);
        const QString esc = QString::fromUtf16(e, n);
        // Counts code points, so a character made of a surrogate pair passes as one.
        if (esc.toUcs4().size() != 1) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = esc.toUcs4().front();
    }
    auto *pattern = static_cast<LikePattern *>(sqlite3_get_auxdata(ctx, 0));
    std::unique_ptr<LikePattern> local;
    if (!pattern) {
        QString keep;
        qsizetype n = 0;
        const char16_t *p = operandText(argv[0], &n, &keep);
        local = std::make_unique<LikePattern>(p, n, escape);
        pattern = local.get();
        // Kept for the following rows while the pattern is a constant or a bound value.
        sqlite3_set_auxdata(ctx, 0, local.release(), [](void *x) { delete static_cast<LikePattern *>(x); });
        // After the release the pattern belongs to SQLite, which may already have deleted it. The
        // old pointer must not be used, so it is asked for again.
        pattern = static_cast<LikePattern *>(sqlite3_get_auxdata(ctx, 0));
        if (!pattern) { // SQLite dropped it at once: fold again for this row only
            local = std::make_unique<LikePattern>(p, n, escape);
            pattern = local.get();
        }
    }
    QString keep;
    qsizetype n = 0;
    const char16_t *s = operandText(argv[1], &n, &keep);
    sqlite3_result_int(ctx, pattern->matches(s, n) ? 1 : 0);
}

} // namespace

// Replaces SQLite's own LIKE on this connection. The forms with and without ESCAPE are separate
// functions to SQLite, so both are registered. The first failure is returned and stops the rest.
int registerTextFunctions(sqlite3 *db)
{
    int rc = sqlite3_create_collation(db, kTextCollation, SQLITE_UTF16, nullptr, collate);
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "like", 2, flags, nullptr, likeFunction, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "like", 3, flags, nullptr, likeFunction, nullptr, nullptr);
    return rc;
}

// Turns off SQLite's habit of reading an unknown name in double quotes as a text, for queries and
// for schema statements alike, so a misspelled column becomes an error.
int noQuotedStrings(sqlite3 *db)
{
    int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    return rc;
}

} // namespace db
