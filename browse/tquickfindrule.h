#pragma once
// The quick find's rule, without a window: which fields it filters and how, the filter text for
// a search text, the literal row test, and one pass of applying it to a product list. The find
// box runs ApplyQuickFind when its pause ends; `pricelist find` runs the same function.

#include "adodb.h"
#include "tvolgafindedit.h"

#include <QLocale>
#include <QString>
#include <optional>

enum class TQuickFindKind { Text, Number, Other };

TQuickFindKind QuickFindKindOf(TFieldType type);
// The field types a cell click may nominate.
bool QuickFindNominates(TFieldType type);

// "(F like '%k%')" for each key of the search text, joined by " AND " (from the left: no
// leading "%"). Apostrophes doubled; the field name goes through QuoteField.
QString QuickFindTextFilter(const QString &field, const QString &searchText, TVolgaFindMode mode);

// "(F op V)", or nothing when the search text holds no number (empty, not numeric, or with a
// bar). V is the number the locale reads, written with a "." point and no grouping, so the
// filter compares with that number and no typed text reaches it.
std::optional<QString> QuickFindNumberFilter(const QString &field, const QString &searchText,
                                             const QLocale &locale = QLocale());

// The literal test that a text value passes while the search text holds no bar: the value,
// upper-cased, contains (or, from the left, begins with) the upper-cased search text.
bool QuickFindRowTest(const QString &value, const QString &searchText, TVolgaFindMode mode,
                      const QLocale &locale = QLocale());

struct TQuickFindPass {
    enum Outcome { Cleared, Filtered, Refused, Unchanged, Ignored };
    Outcome outcome = Ignored;  // Unchanged: a number text without a number; Ignored: nothing to do
    QString filter;             // the filter text set, when one was
    bool rowTest = false;       // the literal row test is in force
    QString singleValue;        // the field's value when exactly one row passes a text search
    // True when the owner should raise its change notification (count refresh).
    bool changed() const { return outcome == Cleared || outcome == Filtered || outcome == Refused; }
};

// Removes the quick find's filter and row test from the query.
void ClearQuickFind(TADOQuery &query);

// One pass of the quick find over the query: clears for an empty search text, filters a text or
// number field, leaves the query alone otherwise. A filter the query refuses leaves it
// unfiltered, without a word.
TQuickFindPass ApplyQuickFind(TADOQuery &query, const QString &field, const QString &searchText,
                              TVolgaFindMode mode, const QLocale &locale = QLocale());
