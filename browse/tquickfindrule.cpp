/*
 * Turns the quick find text into a filter on the product query. The field's type decides the form:
 * text fields get "like" terms, number fields one comparison, and other types no filter.
 * ApplyQuickFind makes that choice, sets the filter and reports in a TQuickFindPass how it went,
 * which the caller uses to decide whether its own state must change.
 */
#include "tquickfindrule.h"

#include "splittext.h"

TQuickFindKind QuickFindKindOf(TFieldType type)
{
    switch (type) {
    case ftString: case ftMemo: case ftWideString: case ftWideMemo:
        return TQuickFindKind::Text;
    case ftSmallint: case ftInteger: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftSingle:
        return TQuickFindKind::Number;
    default:
        return TQuickFindKind::Other;
    }
}

bool QuickFindNominates(TFieldType type)
{
    // The last two types count as numbers but cannot be nominated by a cell click. If such a field
    // is set in another way, ApplyQuickFind still filters it as a number.
    return QuickFindKindOf(type) != TQuickFindKind::Other && type != ftAutoInc && type != ftSingle;
}

QString QuickFindTextFilter(const QString &field, const QString &searchText, TVolgaFindMode mode)
{
    QString k = searchText;
    // Quotes are doubled so that one in the typed text does not end the literal: 5'6 becomes 5''6.
    k.replace(QLatin1Char('\''), QLatin1String("''"));
    const QString f = QuoteField(field);
    const QString prefix = mode == vfmAnyPos ? QStringLiteral("%") : QString();
    auto term = [&](const QString &key) {
        return QLatin1Char('(') + f + QLatin1String(" like '") + prefix + key + QLatin1String("%')");
    };
    if (!k.contains(QLatin1Char('|')))
        return term(k);
    QStringList terms;
    // Each piece becomes its own term and a row must meet them all: "ab|c" in any position gives
    // like '%ab%' AND like '%c%'.
    for (const QString &piece : SplitText(k, QStringLiteral("|")))
        terms << term(piece);
    return terms.join(QLatin1String(" AND "));
}

std::optional<QString> QuickFindNumberFilter(const QString &field, const QString &searchText,
                                             const QLocale &locale)
{
    // Order matters because the first operator found wins: ">=5" also contains "=" and ">", and
    // "<>5" contains both "<" and ">", so the longer forms stand before the single characters they
    // would be mistaken for.
    static const char *const kOperators[] = {">=", "<=", "=", "<>", ">", "<"};
    QString op = QStringLiteral("=");
    for (const char *candidate : kOperators)
        if (searchText.contains(QLatin1String(candidate))) {
            op = QLatin1String(candidate);
            break;
        }
    QString v = searchText;
    v.remove(QLatin1Char('>')).remove(QLatin1Char('<')).remove(QLatin1Char('='));
    // An operator with no number yet, or a bar, gives no filter, as does text that is not a finite
    // number.
    if (v.isEmpty() || v.contains(QLatin1Char('|')))
        return std::nullopt;
    bool ok = false;
    const double number = locale.toDouble(v, &ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    // The filter compares with the number read, written in the filter's own notation: the
    // typed text may mean another number there ("1.000" is 1000 where "." groups digits).
    return QLatin1Char('(') + QuoteField(field) + QLatin1Char(' ') + op + QLatin1Char(' ')
        + QString::number(number, 'g', QLocale::FloatingPointShortest) + QLatin1Char(')');
}

bool QuickFindRowTest(const QString &value, const QString &searchText, TVolgaFindMode mode,
                      const QLocale &locale)
{
    // Both sides are put in upper case by the same locale, which makes the comparison ignore case.
    const QString v = locale.toUpper(value);
    const QString k = locale.toUpper(searchText);
    return mode == vfmAnyPos ? v.contains(k) : v.startsWith(k);
}

void ClearQuickFind(TADOQuery &query)
{
    // Filtering off first, so the list is rebuilt at most once, and not at all when it was
    // not filtered.
    if (query.Filtered())
        query.SetFiltered(false);
    query.SetOnFilterRecord({});
    query.SetFilter(QString());
}

namespace {

// Sets a filter the way the box does: off, new text, on. A refusal leaves the list unfiltered.
bool SetFilterText(TADOQuery &query, const QString &filter, TADOQuery::FilterRecordEvent rowTest)
{
    // Filtering stays off while the row test and text are swapped, so the new test never works
    // beside the old text.
    query.SetFiltered(false);
    query.SetOnFilterRecord(std::move(rowTest));
    query.SetFilter(filter);
    try {
        query.SetFiltered(true);
        return true;
    } catch (const KindError &) {
        // Only KindError counts as a refusal; other exceptions go on to the caller. The row test
        // is dropped so that it does not outlive the refused filter.
        query.SetOnFilterRecord({});
        query.SetFiltered(false);
        return false;
    }
}

} // namespace

TQuickFindPass ApplyQuickFind(TADOQuery &query, const QString &field, const QString &searchText,
                              TVolgaFindMode mode, const QLocale &locale)
{
    TQuickFindPass pass;
    // Empty text is handled before the Active check, so a filter can be removed from a closed
    // query too.
    if (searchText.isEmpty()) {
        ClearQuickFind(query);
        pass.outcome = TQuickFindPass::Cleared;
        return pass;
    }
    if (!query.Active())
        return pass;
    const TField f = query.FindField(field);
    if (!f.IsValid())
        return pass;
    switch (QuickFindKindOf(f.DataType())) {
    case TQuickFindKind::Text: {
        pass.filter = QuickFindTextFilter(field, searchText, mode);
        TADOQuery::FilterRecordEvent rowTest;
        // Only a single key gets a row test; with bars the filter text alone does the work.
        if (!searchText.contains(QLatin1Char('|'))) {
            pass.rowTest = true;
            const QString upperKey = locale.toUpper(searchText);
            // The query keeps this function after the call returns, so everything is captured by
            // value. The key is put in upper case once, outside, not again for each row.
            rowTest = [field, upperKey, mode, locale](const TADOQuery &q, int resultRow) {
                const QString v = locale.toUpper(q.ResultText(resultRow, q.FieldIndex(field)));
                return mode == vfmAnyPos ? v.contains(upperKey) : v.startsWith(upperKey);
            };
        }
        if (!SetFilterText(query, pass.filter, std::move(rowTest))) {
            pass.outcome = TQuickFindPass::Refused;
            pass.rowTest = false;
            return pass;
        }
        pass.outcome = TQuickFindPass::Filtered;
        // Counted with the new filter on, so row 0 is the only match; TimerExpired hands its value
        // to the box.
        if (query.RecordCount() == 1)
            pass.singleValue = query.displayText(0, query.FieldIndex(field));
        return pass;
    }
    case TQuickFindKind::Number: {
        const std::optional<QString> filter = QuickFindNumberFilter(field, searchText, locale);
        if (!filter) {
            // The query has not been touched, so an earlier filter stays in force while a number
            // is half typed.
            pass.outcome = TQuickFindPass::Unchanged;
            return pass;
        }
        pass.filter = *filter;
        pass.outcome = SetFilterText(query, pass.filter, {}) ? TQuickFindPass::Filtered
                                                               : TQuickFindPass::Refused;
        return pass;
    }
    // No filter is built for these types, and the query keeps whatever filter it had.
    case TQuickFindKind::Other:
        break;
    }
    return pass;
}
