#pragma once
// The rules by which the category tree grows, apart from any window: which statement lists
// the categories below a node, which segment of a category value a node of a given level
// stands for, and when two segments count as the same node. The window and the command-line
// companion both merge through MergeCategories.

#include "splittext.h"

#include <QString>
#include <functional>

class TADOQuery;

// Category nodes occupy levels 1 to 6; only the root and levels 1 to 5 grow children.
constexpr int kDeepestCategoryLevel = 6;

// Equal when only the letters a-z and A-Z differ in case; every other character must match.
bool SameCategoryText(const QString &a, const QString &b);

// Display order of sibling nodes: alphabetical ignoring case, exact text breaking ties.
bool CategoryLessThan(const QString &a, const QString &b);

// Removes every character up to U+0020 from both ends.
QString TrimBlanks(const QString &s);

// The distinct categories below a node: all of them for the root (nodeText == rootText),
// else those under the node's path followed by a backslash.
QString CategoryStatement(const QString &databaseName, const QString &rootText, const QString &nodeText,
                          const QString &path);

// The children of one node, as the merge sees and grows them.
class TCategoryChildren {
public:
    virtual ~TCategoryChildren() = default;
    virtual int ChildCount() const = 0;
    virtual QString ChildText(int i) const = 0;
    virtual void AddChild(const QString &text) = 0;
};

// Index of the first child whose text is the same as text (SameCategoryText), or -1.
int FindChild(const TCategoryChildren &children, const QString &text);

struct TCategoryMerge {
    TSplitArray SplitArray;   // segments of the value being merged
    QString LastCandidate;    // the last candidate taken from a row
    bool HaveCandidate = false;
    // Runs for every row that reaches the node's level: row number (from 1) and row count.
    std::function<void(int, int)> RowMerged;
};

// Adds under a node of the given level and text the children that the rows of query (open,
// one column ProductCategory) call for and that it lacks.
void MergeCategories(TADOQuery &query, int level, const QString &nodeText, TCategoryChildren &children,
                     TCategoryMerge &state);
