/*
 * Turns category values such as Tools\Saws\Hand into the children of one tree node.
 * CategoryStatement builds the query for the values below a node; MergeCategories walks its rows,
 * takes the segment at the node's level and adds it unless a child with the same text is there.
 * Equality folds ASCII letters only, and CategoryKey must keep to the same rule as
 * SameCategoryText.
 */
#include "categorymerge.h"

#include "adodb.h"

#include <QSet>

namespace {
inline char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// The key under which SameCategoryText finds texts equal.
QString CategoryKey(const QString &s)
{
    QString key = s;
    for (QChar &c : key)
        c = QChar(AsciiLower(c.unicode()));
    return key;
}
} // namespace

bool SameCategoryText(const QString &a, const QString &b)
{
    // Folding never changes the length, so texts of different length cannot match.
    if (a.size() != b.size())
        return false;
    const char16_t *x = reinterpret_cast<const char16_t *>(a.utf16());
    const char16_t *y = reinterpret_cast<const char16_t *>(b.utf16());
    for (qsizetype i = 0; i < a.size(); ++i)
        if (x[i] != y[i] && AsciiLower(x[i]) != AsciiLower(y[i]))
            return false;
    return true;
}

bool CategoryLessThan(const QString &a, const QString &b)
{
    // This comparison folds letters beyond ASCII too, so É and é tie here and the exact text
    // orders them, though SameCategoryText holds them apart.
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

QString TrimBlanks(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

QString CategoryStatement(const QString &databaseName, const QString &rootText, const QString &nodeText,
                          const QString &path)
{
    const QString table = SheetTableRef(databaseName, rootText);
    if (nodeText == rootText)
        return QStringLiteral("Select distinct ProductCategory from ") + table + QStringLiteral(" order by ProductCategory");
    // The path Tools\Saws gives the pattern Tools\Saws\%, which leaves out the value Tools\Saws
    // itself.
    return QStringLiteral("Select distinct  ProductCategory from ") + table
           + QStringLiteral(" where ProductCategory like ") + QLatin1Char('\'') + EscapeSQLText(path)
           + QStringLiteral("\\%") + QLatin1Char('\'') + QStringLiteral(" order by ProductCategory");
}

int FindChild(const TCategoryChildren &children, const QString &text)
{
    const int n = children.ChildCount();
    for (int i = 0; i < n; ++i)
        if (SameCategoryText(children.ChildText(i), text))
            return i;
    return -1;
}

void MergeCategories(TADOQuery &query, int level, const QString &nodeText, TCategoryChildren &children,
                     TCategoryMerge &state)
{
    if (query.RecordCount() == 0)
        return;
    const int n = query.RecordCount();
    const TField category = query.FieldByName(QStringLiteral("ProductCategory"));
    // The children so far by key: a merge of many thousand values must not compare each with all.
    QSet<QString> present;
    for (int c = 0; c < children.ChildCount(); ++c)
        present.insert(CategoryKey(children.ChildText(c)));
    query.First();
    for (int i = 1; !query.Eof(); ++i, query.Next()) {
        state.SplitArray = SplitText(TrimBlanks(category.AsString()), QStringLiteral("\\"));
        // A node at level 1 needs two segments: Tools\Saws yields Saws, while Tools alone is
        // passed over.
        if (state.SplitArray.size() <= level)
            continue;
        if (state.RowMerged)
            state.RowMerged(i, n);
        const QString candidate = TrimBlanks(state.SplitArray.at(level));
        // Recorded before the child is added, so a caller that catches a failure can name the
        // value concerned.
        state.LastCandidate = candidate;
        state.HaveCandidate = true;
        // A segment that repeats the node's own text adds no child.
        if (!SameCategoryText(candidate, nodeText) && !present.contains(CategoryKey(candidate))) {
            children.AddChild(candidate);
            // Tools\Saws\Hand and Tools\Saws\Power both yield Saws at level 1; the key stops the
            // second.
            present.insert(CategoryKey(candidate));
        }
    }
}
