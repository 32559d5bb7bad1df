/*
 * Runs a query's SQL on its connection and presents the result as a dataset with a current row,
 * fields, sorting and filtering. The result itself stays as the engine returned it: sorting
 * permutes a list of result row numbers, filtering marks result rows as passing, and the visible
 * list combines the two. Navigation and cell access take positions in that visible order and
 * translate them to result rows before reading a column. Editing the SQL text closes the dataset
 * and rebuilds the parameter list, so parameters are filled after the text and before opening.
 * Each open or close advances a generation number, by which field objects notice that their cached
 * column index is stale.
 */
#include "adodb.h"
#include "engine.h"
#include "resultfilter.h"
#include "sqltext.h"

#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace {

const QString kDbError = QStringLiteral("EDatabaseError");

// Parameter markers (":name") outside literals, quoted names and comments, in order.
QStringList markerNames(const QString &sql)
{
    // Names keep their first spelling and order, and a repeat in another case is dropped: "SELECT
    // ':a', :Id, :id" gives just "Id", since the quoted part is skipped whole and ":id" matches
    // "Id".
    QStringList names;
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[') || c == QLatin1Char('`')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            // A doubled quote needs no special case: in 'it''s' the first inner quote ends the
            // literal and the second opens a new one at once. An unclosed literal runs to the end
            // of the text, so nothing after it counts as a marker.
            for (++i; i < n && sql[i] != close; ++i) {}
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            for (; i < n && sql[i] != QLatin1Char('\n'); ++i) {}
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            // Stops on the closing slash, which the loop's own increment then passes. An unclosed
            // comment swallows the rest.
            i = end < 0 ? n : end + 1;
        } else if (c == QLatin1Char(':')) {
            qsizetype j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_')))
                ++j;
            if (j > i + 1) {
                const QString name = sql.mid(i + 1, j - i - 1);
                if (!names.contains(name, Qt::CaseInsensitive))
                    names << name;
            }
            i = j - 1;
        }
    }
    return names;
}

// SetSort uses this to find where one value ends and the next begins in a column's collation
// order, so it has to agree with ColumnData::orderIndex: empty cells first and equal to each
// other, then numbers, then text.
int compareCells(const db::ColumnData &c, std::size_t a, std::size_t b)
{
    const bool na = c.isNull(a), nb = c.isNull(b);
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    const bool ta = c.isText(a), tb = c.isText(b);
    if (ta && tb)
        return db::compareText(c.text(a), c.text(b));
    // Has to be settled before the numbers are read, because a text cell in a number column
    // carries no usable number.
    if (ta || tb) // text after every number, as in the column's order
        return ta ? 1 : -1;
    const double x = c.number(a), y = c.number(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

// ---- TStrings, TParameters -------------------------------------------------------------------

void TStrings::Clear()
{
    m_lines.clear();
    if (m_owner)
        m_owner->sqlChanged();
}

void TStrings::Add(const QString &line)
{
    m_lines << line;
    if (m_owner)
        m_owner->sqlChanged();
}

void TStrings::SetText(const QString &text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Empty text becomes no lines at all, where split would give one empty line. A final line
    // break does leave an empty last line: "a\n" is stored as "a" and "".
    m_lines = t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
    if (m_owner)
        m_owner->sqlChanged();
}

TParameter *TParameters::FindParam(const QString &name)
{
    for (TParameter &p : m_items)
        if (p.Name().compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

TParameter &TParameters::ParamByName(const QString &name)
{
    if (TParameter *p = FindParam(name))
        return *p;
    throw KindError(kDbError, QStringLiteral("Parameter '%1' not found").arg(name));
}

// ---- TField ----------------------------------------------------------------------------------

int TField::resolve() const
{
    if (!m_query)
        return -1;
    // The name is looked up again just once per open or close. Since Close also advances the
    // generation, a field kept from an earlier result resolves to -1 on a closed query, which
    // keeps DataType from touching a released result.
    if (m_generation != m_query->m_generation) {
        m_index = m_query->FieldIndex(m_name);
        m_generation = m_query->m_generation;
    }
    return m_index;
}

TFieldType TField::DataType() const
{
    const int i = resolve();
    return i < 0 ? ftUnknown : m_query->m_result->column(i).type;
}

int TField::Index() const { return resolve(); }

int TField::Size() const
{
    const TFieldType t = DataType();
    // A column with texts longer than 255 characters is typed ftWideMemo when its table is built,
    // and so reports 0 here like the number columns.
    return (t == ftWideString || t == ftString) ? 255 : 0;
}

QVariant TField::Value() const
{
    if (!m_query)
        throw KindError(kDbError, QStringLiteral("Field '%1' is not bound to a dataset").arg(m_name));
    m_query->ensureActive("read a field");
    const int i = resolve();
    if (i < 0)
        throw KindError(kDbError, QStringLiteral("%1: Field '%2' not found").arg(m_query->Name(), m_name));
    // An open dataset without a current row, such as one whose filter lets nothing through, reads
    // as null and raises no error.
    return m_query->m_current < 0 ? QVariant() : m_query->value(m_query->m_current, i);
}

QString TField::AsString() const
{
    const QVariant v = Value(); // checks the state
    if (v.isNull())
        return QString();
    return m_query->displayText(m_query->m_current, resolve());
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    bool ok = false;
    // Text is read with a point as the decimal sign whatever the system locale is. A null cell has
    // already returned 0, but text that is no number raises EConvertError.
    const double d = v.typeId() == QMetaType::QString ? QLocale::c().toDouble(v.toString().trimmed(), &ok)
                                                      : v.toDouble(&ok);
    if (!ok)
        throw KindError(QStringLiteral("EConvertError"),
                        QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
    return d;
}

int TField::AsInteger() const
{
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    bool ok = false;
    // Text must be a whole number: "12" converts, while "12.5" raises EConvertError.
    const int i = v.typeId() == QMetaType::QString ? v.toString().trimmed().toInt(&ok) : v.toInt(&ok);
    if (!ok)
        throw KindError(QStringLiteral("EConvertError"),
                        QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
    return i;
}

bool TField::IsNull() const { return Value().isNull(); }

// ---- TADOQuery -------------------------------------------------------------------------------

TADOQuery::TADOQuery(QObject *parent) : QObject(parent)
{
    m_sql.m_owner = this;
}

TADOQuery::~TADOQuery()
{
    if (m_connection)
        m_connection->detachQuery(this);
}

TADOConnection *TADOQuery::Connection() const { return m_connection; }

void TADOQuery::SetConnection(TADOConnection *connection)
{
    if (connection == m_connection)
        return;
    Close();
    if (m_connection)
        m_connection->detachQuery(this);
    m_connection = connection;
    if (m_connection)
        m_connection->attachQuery(this);
}

// Runs on each change to the lines, so building a statement with several Add calls rebuilds the
// parameters each time. Values set before the last change are lost, and a TParameter reference
// obtained earlier no longer refers to a live object.
void TADOQuery::sqlChanged()
{
    Close();
    m_params.m_items.clear();
    for (const QString &name : markerNames(m_sql.Text()))
        m_params.m_items.emplace_back(name);
}

void TADOQuery::ensureActive(const char *what) const
{
    if (!Active())
        throw KindError(kDbError, QStringLiteral("%1: Cannot %2 on a closed dataset")
                                      .arg(Name(), QString::fromLatin1(what)));
}

void TADOQuery::Open()
{
    if (Active())
        return;
    if (!m_connection)
        throw KindError(kDbError, QStringLiteral("%1: Missing Connection or ConnectionString").arg(Name()));
    if (!m_connection->Connected())
        m_connection->Open();
    QElapsedTimer timer;
    timer.start();
    const QString sql = m_sql.Text();
    m_connection->awaitTables();
    m_result = m_connection->takeRunAhead(sql);
    m_lastOpenAhead = m_result != nullptr;
    if (!m_result)
        m_result = m_connection->liveEngine().run(sql, m_params.m_items, m_commandTimeout);
    m_order.resize(m_result->rows);
    std::iota(m_order.begin(), m_order.end(), 0u);
    m_filterApplied = false;
    // Set before the filter runs and before emitReset, because RecordCount gives 0 while the
    // dataset is inactive and the current row would then come out as -1.
    m_state = dsBrowse;
    ++m_generation;
    if (filterWanted()) {
        try {
            computePass();
            m_filterApplied = true;
            rebuildVisible();
        } catch (const KindError &) {
            // A filter that no longer fits the new rows is dropped, not the rows.
            m_filtered = false;
        }
    }
    m_lastOpenNs = timer.nsecsElapsed();
    emit stateChanged();
    emitReset();
}

// The sort is forgotten, but the filter text, the filter event and the filtered flag stay, so the
// next Open applies them to the new rows. The signals come last, when listeners already see a
// closed, empty dataset.
void TADOQuery::Close()
{
    if (!Active())
        return;
    m_state = dsInactive;
    m_result.reset();
    m_order.clear();
    m_visible.clear();
    m_pass.clear();
    m_filterApplied = false;
    m_sort.clear();
    ++m_generation;
    m_current = -1;
    m_bof = m_eof = true;
    emit stateChanged();
    emit dataChanged();
    emit currentRowChanged(-1);
}

bool TADOQuery::Active() const { return m_state != dsInactive; }

void TADOQuery::SetActive(bool value)
{
    if (value)
        Open();
    else
        Close();
}

int TADOQuery::RecordCount() const
{
    if (!Active())
        return 0;
    return int(m_filterApplied ? m_visible.size() : m_order.size());
}

// Called after the visible rows change as a set. The cursor returns to the first row, or to -1
// when there is none, and is not kept on the record it was on.
void TADOQuery::emitReset()
{
    const int n = RecordCount();
    m_current = n > 0 ? 0 : -1;
    m_bof = true;
    m_eof = n == 0;
    emit dataChanged();
    emit currentRowChanged(m_current);
}

// Any move ends a pending edit, even one that lands on the same row. The target is clamped to the
// existing rows, and the begin and end flags are left to the callers, which know whether the
// request overshot.
void TADOQuery::moveTo(int row)
{
    endEdit();
    const int n = RecordCount();
    const int target = n == 0 ? -1 : std::clamp(row, 0, n - 1);
    const bool changed = target != m_current;
    m_current = target;
    if (changed)
        emit currentRowChanged(m_current);
}

void TADOQuery::First()
{
    moveTo(0);
    m_bof = true;
    m_eof = RecordCount() == 0;
}

void TADOQuery::Last()
{
    moveTo(RecordCount() - 1);
    m_eof = true;
    m_bof = RecordCount() == 0;
}

void TADOQuery::Next() { MoveBy(1); }
void TADOQuery::Prior() { MoveBy(-1); }

void TADOQuery::MoveBy(int distance)
{
    const int n = RecordCount();
    if (n == 0) {
        m_bof = m_eof = true;
        return;
    }
    const int target = m_current + distance;
    moveTo(target);
    // The unclamped target decides the flags. With 3 rows and the cursor on row 2, Next asks for
    // 3: moveTo stays on row 2, and 3 > 2 sets the end flag, which is what ends a loop that runs
    // until Eof.
    m_eof = target > n - 1;
    m_bof = target < 0;
}

bool TADOQuery::Eof() const { return !Active() || m_eof; }
bool TADOQuery::Bof() const { return !Active() || m_bof; }
int TADOQuery::RecNo() const { return m_current + 1; }
void TADOQuery::SetRecNo(int recNo) { setCurrentRow(recNo - 1); }

void TADOQuery::setCurrentRow(int row)
{
    moveTo(row);
    const int n = RecordCount();
    // A direct jump clears both flags when there are rows, even if it lands on the first or last
    // one.
    m_bof = n == 0;
    m_eof = n == 0;
}

int TADOQuery::FieldCount() const { return m_result ? int(m_result->cols.size()) : 0; }

TField TADOQuery::Field(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw KindError(kDbError, QStringLiteral("%1: List index out of bounds (%2)").arg(Name()).arg(index));
    return TField(this, index, m_result->cols[std::size_t(index)].name, m_generation);
}

QList<TField> TADOQuery::Fields() const
{
    QList<TField> list;
    for (int i = 0; i < FieldCount(); ++i)
        list << Field(i);
    return list;
}

// Case is ignored and the first match wins, so of two columns with the same name this finds the
// left one. A closed query gives -1.
int TADOQuery::FieldIndex(const QString &name) const
{
    if (!m_result)
        return -1;
    for (std::size_t i = 0; i < m_result->cols.size(); ++i)
        if (m_result->cols[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

TField TADOQuery::FindField(const QString &name) const
{
    const int i = FieldIndex(name);
    // A missing name yields an unbound field whose Index is -1 and whose Value throws, whereas
    // FieldByName throws right away.
    return i < 0 ? TField() : Field(i);
}

TField TADOQuery::FieldByName(const QString &name) const
{
    const int i = FieldIndex(name);
    if (i < 0)
        throw KindError(kDbError, QStringLiteral("%1: Field '%2' not found").arg(Name(), name));
    return Field(i);
}

namespace {

// The field a sort term names: plain, bracketed or double-quoted, with an optional ASC or
// DESC after it. -1 when it names none.
int sortTermField(const TADOQuery &q, QString term, bool *desc)
{
    term = term.trimmed();
    *desc = false;
    const qsizetype space = term.lastIndexOf(QLatin1Char(' '));
    if (space > 0) {
        const QString dir = term.mid(space + 1);
        const bool isDesc = dir.compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
        if (isDesc || dir.compare(QLatin1String("ASC"), Qt::CaseInsensitive) == 0) {
            // The last word counts as a direction if what stands before it names a field. For a
            // field called "Last Desc" with no field "Last", this lookup fails and the whole term
            // is tried as a name further down.
            const int col = sortTermField(q, term.left(space), desc);
            if (col >= 0) {
                *desc = isDesc;
                return col;
            }
        }
    }
    if (term.size() >= 2 && term.startsWith(QLatin1Char('[')) && term.endsWith(QLatin1Char(']'))) {
        const int col = q.FieldIndex(term.mid(1, term.size() - 2));
        if (col >= 0)
            return col;
    }
    if (term.size() >= 2 && term.startsWith(QLatin1Char('"')) && term.endsWith(QLatin1Char('"'))) {
        const int col = q.FieldIndex(term.mid(1, term.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\"")));
        if (col >= 0)
            return col;
    }
    return q.FieldIndex(term);
}

} // namespace

void TADOQuery::SetSort(const QString &sort)
{
    // The whole sort text is resolved to keys before anything changes, so an unknown field throws
    // with the current order, sort text and edit state intact. An empty text gives no keys and
    // restores the result's own order.
    ensureActive("sort");
    struct Key { int col; bool desc; };
    std::vector<Key> keys;
    // A field name may hold a comma, so the terms are the longest runs of comma-separated
    // pieces that name a field, not simply the pieces.
    const QStringList pieces = sort.split(QLatin1Char(','));
    for (qsizetype i = 0; i < pieces.size();) {
        if (pieces[i].trimmed().isEmpty()) {
            ++i;
            continue;
        }
        qsizetype end = pieces.size();
        int col = -1;
        bool desc = false;
        // With a field "Price, net", the text "Price, net DESC,Name" has three pieces. All three
        // together name nothing, the first two name the field with DESC, and "Name" is left for
        // the next round.
        for (; end > i && col < 0; --end)
            col = sortTermField(*this, pieces.mid(i, end - i).join(QLatin1Char(',')), &desc);
        if (col < 0) {
            QString name = pieces[i].trimmed();
            const qsizetype space = name.lastIndexOf(QLatin1Char(' '));
            if (space > 0 && QStringList{QStringLiteral("ASC"), QStringLiteral("DESC")}.contains(name.mid(space + 1), Qt::CaseInsensitive))
                name = name.left(space).trimmed();
            throw KindError(kDbError, QStringLiteral("%1: Field '%2' not found").arg(Name(), name));
        }
        keys.push_back({col, desc});
        // The loop lowered end once more after the match, so end + 1 is the first piece not yet
        // used: a match on pieces 0 and 1 leaves end at 1 and continues at 2.
        i = end + 1;
    }
    endEdit();
    m_sort = sort;
    std::iota(m_order.begin(), m_order.end(), 0u);
    // A column without a value leaves every row where it is.
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const Key &k) {
        const db::ColumnData &c = m_result->column(k.col);
        return c.sparse && c.at.empty();
    }), keys.end());
    if (!keys.empty()) {
        const db::Result &r = *m_result;
        // Each key column's rows ranked once through its collation order (kept with the
        // column), equal values sharing a rank; then one stable counting pass per key, the
        // last key first, puts the rows in order in time linear in their number.
        std::vector<quint32> next(m_order.size());
        for (std::size_t i = keys.size(); i-- > 0;) {
            const db::ColumnData &c = r.column(keys[i].col);
            const std::vector<quint32> &order = c.orderIndex();
            // Indexed by the column's own row numbers, which r.index finds from a result row.
            // Sorted values A, A, B get ranks 0, 0, 1 and leave top at 1.
            std::vector<quint32> rank(c.size(), 0);
            quint32 top = 0;
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (k > 0 && compareCells(c, order[k - 1], order[k]) != 0)
                    ++top;
                rank[order[k]] = top;
            }
            const bool desc = keys[i].desc;
            const int col = keys[i].col;
            auto key = [&](quint32 a) {
                const quint32 v = rank[r.index(a, col)];
                // Turning the rank round, not the finished list, keeps equal rows in their
                // previous order when descending too. Empty cells share the lowest rank, so they
                // lead ascending and trail descending.
                return desc ? top - v : v;
            };
            // One slot more than there are ranks, as counts go one place up. Keys 0, 0, 1 count as
            // 0, 2, 1 and sum to 0, 2, 3, so rows with key 0 start at place 0 and those with key 1
            // at place 2.
            std::vector<quint32> start(std::size_t(top) + 2, 0);
            for (quint32 a : m_order)
                ++start[key(a) + 1];
            for (std::size_t k = 1; k < start.size(); ++k)
                start[k] += start[k - 1];
            for (quint32 a : m_order)
                next[start[key(a)]++] = a;
            // The next pass reads this pass's order. The old contents left in the spare list do no
            // harm, since a pass writes every slot.
            m_order.swap(next);
        }
    }
    rebuildVisible();
    emitReset();
}

// m_pass is indexed by result row, not by position, so it survives a sort and the filter need not
// run again. Order 2, 0, 1 with rows 0 and 2 passing shows 2, 0.
void TADOQuery::rebuildVisible()
{
    m_visible.clear();
    if (!m_filterApplied)
        return;
    for (quint32 r : m_order)
        if (m_pass[r])
            m_visible.push_back(r);
}

void TADOQuery::SetFilter(const QString &filter)
{
    m_filter = filter;
    if (m_filtered && Active())
        applyFilter();
}

void TADOQuery::SetFiltered(bool value)
{
    m_filtered = value;
    if (Active())
        applyFilter();
}

void TADOQuery::SetOnFilterRecord(FilterRecordEvent event)
{
    m_onFilterRecord = std::move(event);
    if (m_filtered && Active())
        applyFilter();
}

bool TADOQuery::filterWanted() const
{
    return m_filtered && (!m_filter.trimmed().isEmpty() || m_onFilterRecord);
}

// Fills one mark per result row. The event likewise receives a result row number, the kind valueAt
// and textAt take, not a position in the visible order.
void TADOQuery::computePass()
{
    if (m_filter.trimmed().isEmpty())
        m_pass.assign(m_result->rows, true);
    else
        m_pass = db::filterRows(*m_result, m_filter);
    // The row test only sees rows the filter text let through, so a narrow filter keeps it cheap.
    if (m_onFilterRecord)
        for (std::size_t r = 0; r < m_pass.size(); ++r)
            if (m_pass[r] && !m_onFilterRecord(*this, int(r)))
                m_pass[r] = false;
}

void TADOQuery::applyFilter()
{
    endEdit();
    if (!filterWanted()) {
        m_filterApplied = false;
        m_pass.clear();
        rebuildVisible();
        emitReset();
        return;
    }
    try {
        computePass();
    } catch (const KindError &) {
        // A failing filter is switched off and all rows are shown before the error goes on to the
        // caller. The filter text is kept, so turning the filter on again retries it. Open handles
        // the same failure without throwing.
        m_filtered = false;
        m_filterApplied = false;
        m_pass.clear();
        rebuildVisible();
        emitReset();
        throw;
    }
    m_filterApplied = true;
    rebuildVisible();
    emitReset();
}

void TADOQuery::Edit()
{
    ensureActive("edit");
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    if (!CanModify())
        throw KindError(kDbError, QStringLiteral("%1: Cannot modify a read-only dataset").arg(Name()));
    // An empty dataset has no row to edit, so it goes to the insert state.
    m_state = RecordCount() == 0 ? dsInsert : dsEdit;
    emit stateChanged();
}

void TADOQuery::Cancel() { endEdit(); }

// Changes the state and announces it, but touches no cell values. Sorting, filtering and moving
// call it first, so an edit does not carry over to another row.
void TADOQuery::endEdit()
{
    if (m_state == dsEdit || m_state == dsInsert) {
        m_state = dsBrowse;
        emit stateChanged();
    }
}

bool TADOQuery::CanModify() const { return Active() && m_lockType != ltReadOnly; }

// Turns a visible position into a result row without a range check; value and displayText check
// the position before calling it.
int TADOQuery::resultRow(int row) const
{
    return int(m_filterApplied ? m_visible[std::size_t(row)] : m_order[std::size_t(row)]);
}

QVariant TADOQuery::value(int row, int col) const
{
    if (row < 0 || row >= RecordCount() || col < 0 || col >= FieldCount())
        return {};
    return valueAt(resultRow(row), col);
}

QString TADOQuery::displayText(int row, int col) const
{
    if (row < 0 || row >= RecordCount() || col < 0 || col >= FieldCount())
        return {};
    return textAt(resultRow(row), col);
}

// Takes a result row, so sort and filter play no part. The second step, through index, finds the
// row within the column, as result and column rows are numbered separately.
QVariant TADOQuery::valueAt(int resultRow, int col) const
{
    return m_result->column(col).value(m_result->index(quint32(resultRow), col));
}

QString TADOQuery::textAt(int resultRow, int col) const
{
    return m_result->column(col).display(m_result->index(quint32(resultRow), col));
}
