/*
 * Cuts strings at a delimiter and prepares text for a quoted query literal.
 */
#include "splittext.h"

TSplitArray SplitText(const QString &Text, const QString &Delimiter)
{
    TSplitArray result;
    // An empty delimiter would be found at the same place forever, so it is dealt with before the
    // loop.
    if (Delimiter.isEmpty()) {
        if (!Text.isEmpty())
            result << Text;
        return result;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = Text.indexOf(Delimiter, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        result << Text.mid(from, at - from);
        from = at + Delimiter.size();
    }
    if (from < Text.size())
        result << Text.mid(from);
    return result;
}

QString EscapeSQLText(const QString &Text)
{
    // Undo an earlier doubling first, so already escaped text comes out the same.
    QString s = Text;
    // Triples go before pairs: the pair step would turn a triple into two apostrophes, and the
    // last step would then make four of them.
    s.replace(QStringLiteral("'''"), QStringLiteral("'"));
    s.replace(QStringLiteral("''"), QStringLiteral("'"));
    s.replace(QStringLiteral("'"), QStringLiteral("''"));
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}
