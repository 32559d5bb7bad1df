/*
 * Decides from a built-in id or a format string whether a number format means a date, stripping
 * the string of literals and brackets before counting what is left.
 */
#include "numberformat.h"

namespace xls {

bool isBuiltinDateFormat(std::uint16_t id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58)
           || (id >= 71 && id <= 81);
}

bool isDateFormat(const QString &format)
{
    QString kept;
    kept.reserve(format.size());
    // A backslash, _ or * hides just the one character after it, while a quote hides everything up
    // to the next quote.
    enum { Plain, Quoted, Escaped } state = Plain;
    for (QChar c : format) {
        switch (state) {
        case Plain:
            if (c == u'"')
                state = Quoted;
            else if (c == u'\\' || c == u'_' || c == u'*')
                state = Escaped;
            else if (!QStringView(u"$-+/(): ").contains(c))
                kept.append(c);
            break;
        case Quoted:
            if (c == u'"')
                state = Plain;
            break;
        case Escaped:
            state = Plain;
            break;
        }
    }
    // Drop [Red], [$-409], [h] and the like.
    QString s;
    s.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept[i] == u'[') {
            // A bracket that is never closed stays in the text, so the letters after it still
            // count.
            const qsizetype close = kept.indexOf(u']', i + 1);
            if (close >= 0) {
                i = close;
                continue;
            }
        }
        s.append(kept[i]);
    }
    if (s.compare(u"General", Qt::CaseInsensitive) == 0 || s == u"@" || s == u"0.00E+00" || s == u"##0.0E+0")
        return false;
    int dates = 0, digits = 0;
    for (QChar c : s) {
        if (QStringView(u"ymdhsYMDHS").contains(c))
            ++dates;
        else if (c == u'0' || c == u'#' || c == u'?')
            ++digits;
    }
    if (dates && !digits)
        return true;
    if (digits && !dates)
        return false;
    // Both kinds present: mm:ss.0 has four letters against one digit, so it is a date; a tie is
    // not.
    return dates > digits;
}

} // namespace xls
