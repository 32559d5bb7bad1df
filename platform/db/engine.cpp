/*
 * Runs SQL queries over a workbook's tables in an in-memory SQLite database and hands back the
 * rows as columns. The constructor declares the store's tables as virtual tables while m_setup is
 * set; after that, authorize lets only reading statements be prepared. A run binds the parameters,
 * traces output columns back to table columns and asks streams whether row numbers can stand for
 * the rows. If they can, the result refers to the table's own columns and copies just the computed
 * ones; otherwise Collected gathers the values and makeColumn picks a kind for them. Failures
 * leave as a KindError.
 */
#include "engine.h"
#include "sheettable.h"
#include "sqltext.h"
#include "sqlvalue.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <sqlite3.h>

#include <cmath>

namespace db {

namespace {

const QString kOle = QStringLiteral("EOleException");

// SQLite calls this while it prepares a statement, once for each action the statement would take.
// A refusal makes the prepare fail, and m_denied lets fail() tell it from an ordinary SQL error.
int authorize(void *p, int action, const char *, const char *, const char *, const char *)
{
    auto *e = static_cast<Engine *>(p);
    // The constructor's own ATTACH and CREATE VIRTUAL TABLE statements would be refused below, so
    // everything passes until it clears m_setup.
    if (e->m_setup)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        e->m_denied = true;
        return SQLITE_DENY;
    }
}

// ---- Collecting values of computed columns --------------------------------------------------

struct Collected {
    // The three vectors run in step, one entry per row: add() pushes to each of them whatever the
    // type, so that makeColumn can use one row index for all.
    std::vector<int> types;
    std::vector<double> num;
    std::vector<QString> text;
    void add(sqlite3_stmt *st, int i)
    {
        // The type is read before any value, because fetching a value in another form may convert
        // it and leave the reported type undefined.
        const int t = sqlite3_column_type(st, i);
        types.push_back(t);
        if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
            num.push_back(sqlite3_column_double(st, i));
            text.emplace_back();
        } else if (t == SQLITE_NULL) {
            num.push_back(kNoNumber);
            text.emplace_back();
        } else {
            // The text is fetched before its length, so that the byte count is that of the UTF-16
            // form; half of it is the number of QChars. An empty blob comes as a null pointer and
            // is kept as "", not as an empty cell.
            const void *p = sqlite3_column_text16(st, i);
            const int n = sqlite3_column_bytes16(st, i) / 2;
            num.push_back(kNoNumber);
            text.push_back(p ? QString(static_cast<const QChar *>(p), n) : QStringLiteral(""));
        }
    }
};

// Tries the kinds in order: date, number with some text cells, pure number or bool, and text for
// whatever is left. The origin, when there is one, is the table column the values came from and
// keeps its kind and type where the values allow it. Takes over the vectors in v.
ColumnData makeColumn(const QString &name, const ColumnData *origin, Collected &&v)
{
    ColumnData c;
    c.name = name;
    const std::size_t n = v.types.size();
    bool anyText = false, anyFloat = false, anyInt = false, bigInt = false;
    std::uint64_t numbers = 0, cells = 0;
    for (std::size_t i = 0; i < n; ++i) {
        switch (v.types[i]) {
        case SQLITE_INTEGER:
            anyInt = true;
            // The bound is symmetric: 2147483647 still fits ftInteger, while -2147483648 already
            // makes the column ftLargeint.
            if (std::fabs(v.num[i]) > 2147483647.0)
                bigInt = true;
            break;
        case SQLITE_FLOAT: anyFloat = true; break;
        case SQLITE_NULL: break;
        default: anyText = true; break;
        }
        numbers += v.types[i] == SQLITE_INTEGER || v.types[i] == SQLITE_FLOAT;
        cells += v.types[i] != SQLITE_NULL;
    }
    // Applies only while all values are text or null, which includes a column of nulls alone. A
    // date column that yields any number is typed by its values further down.
    if (origin && origin->kind == Kind::Date && !anyFloat && !anyInt) {
        c.kind = Kind::Date;
        c.type = origin->type;
        c.num.assign(n, kNoNumber);
        // Day 0 of the day numbers: 1900-01-01 00:00 becomes 2.0 and 1899-12-31 12:00 becomes 1.5.
        static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
        for (std::size_t i = 0; i < n; ++i) {
            if (v.types[i] == SQLITE_NULL)
                continue;
            QDateTime t = QDateTime::fromString(v.text[i], Qt::ISODate);
            if (!t.isValid())
                t = QDateTime::fromString(v.text[i], QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            // One unreadable text gives up the date kind for the whole column. Dropping origin as
            // well lets the steps below judge by the values alone; v.text has not been moved from
            // yet, so they still find every string.
            if (!t.isValid()) { // not a date after all: keep the text
                c = ColumnData();
                origin = nullptr;
                break;
            }
            // Relabels the parsed clock time as UTC without shifting it. Otherwise the local
            // zone's offset from the UTC epoch would end up in the day fraction.
            t.setTimeSpec(Qt::UTC);
            c.num[i] = double(epoch.msecsTo(t)) / 86400000.0;
        }
        if (c.kind == Kind::Date)
            return c;
        // Resetting c wiped its name too.
        c.name = name;
    }
    // Three numbers and two texts give 6 > 5, a number column; two of each give 4 > 4, which
    // fails, and the column becomes text. Nulls do not count.
    if (anyText && (anyInt || anyFloat) && mostlyNumbers(numbers, cells)) {
        // Mostly numbers, as a sheet's number column with a few text cells.
        c.kind = Kind::Number;
        c.type = origin && origin->kind == Kind::Number ? origin->type
                                                        : (anyFloat ? ftFloat : (bigInt ? ftLargeint : ftInteger));
        auto pool = std::make_shared<StringPool>();
        for (std::size_t i = 0; i < n; ++i) {
            if (v.types[i] != SQLITE_TEXT && v.types[i] != SQLITE_BLOB)
                continue;
            // Rows are visited in ascending order, as textRows requires. The pool starts without
            // shared strings, so its indexes run 0, 1, 2 in step with the text cells.
            c.textRows.push_back(quint32(i));
            c.textIdx.push_back(pool->add(std::move(v.text[i])));
        }
        c.pool = std::move(pool);
        // Text cells and nulls are both NaN here; only an entry in textRows tells them apart.
        c.num = std::move(v.num);
        return c;
    }
    // A column of nulls alone has no values to judge by, so it stays numeric if its origin was;
    // without such an origin it becomes an empty text column.
    if (!anyText && (anyInt || anyFloat || (origin && origin->kind != Kind::Text))) {
        c.kind = Kind::Number;
        if (origin && origin->kind == Kind::Bool && !anyFloat)
            c.kind = Kind::Bool;
        // A date origin is left out because its values are plain numbers by now, and its date type
        // would misdescribe them.
        if (origin && origin->kind != Kind::Text && origin->kind != Kind::Date)
            c.type = c.kind == Kind::Bool ? ftBoolean : origin->type;
        else
            c.type = anyFloat ? ftFloat : (bigInt ? ftLargeint : ftInteger);
        c.num = std::move(v.num);
        return c;
    }
    c.kind = Kind::Text;
    c.type = ftWideString;
    c.idx.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        QString &t = v.text[i];
        if (v.types[i] == SQLITE_NULL)
            continue;
        // Numbers that are not in the majority are written out as text, so that one column can
        // hold all its cells.
        if (v.types[i] == SQLITE_INTEGER)
            t = QString::number(qint64(v.num[i]));
        else if (v.types[i] == SQLITE_FLOAT)
            t = numberText(v.num[i]);
        if (t.isNull())
            t = QStringLiteral("");
        // The whole text vector becomes the pool below, so a cell's index is its row number. Null
        // rows keep -1 and leave an unused string in the pool.
        c.idx[i] = std::int32_t(i);
        // A single text of 256 characters makes the whole column a memo; 255 still fits a plain
        // string column.
        if (t.size() > 255)
            c.type = ftWideMemo;
    }
    auto pool = std::make_shared<StringPool>(std::make_shared<const StringPool::Strings>(std::move(v.text)));
    c.pool = std::move(pool);
    // A memo column stays one even when the rows of this result happen to hold only short texts,
    // so the type does not vary with the filter.
    if (origin && origin->kind == Kind::Text && origin->type == ftWideMemo)
        c.type = ftWideMemo;
    return c;
}

struct Deadline {
    QElapsedTimer timer;
    qint64 limitMs = 0;
};

// A non-zero return makes SQLite abandon the running step with SQLITE_INTERRUPT, which run reports
// as a timeout. A limit of zero or less means no deadline.
int progress(void *p)
{
    auto *d = static_cast<Deadline *>(p);
    return d->limitMs > 0 && d->timer.elapsed() > d->limitMs ? 1 : 0;
}


} // namespace

// ---- Engine --------------------------------------------------------------------------------

Engine::Engine(std::shared_ptr<const Store> store, const QString &schema)
    : m_store(std::move(store))
{
    // One thread uses an engine, so SQLite's per-call locking is left out; the database is
    // UTF-16 so that text passes without conversion.
    if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK
        || sqlite3_exec(m_db, "PRAGMA encoding = 'UTF-16'", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("Cannot start the query engine"));
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (noQuotedStrings(m_db) != SQLITE_OK || registerTextFunctions(m_db) != SQLITE_OK
        || sqlite3_create_module(m_db, "workbook", &sheetModule(), this) != SQLITE_OK)
        fail();
    sqlite3_set_authorizer(m_db, authorize, this);

    // Runs one set-up statement that must return no rows; anything but SQLITE_DONE throws. A null
    // bindText means that there is no parameter, while an empty one would still be bound.
    auto exec = [this](const QString &sql, const QString &bindText = QString()) {
        Statement s;
        if (sqlite3_prepare16_v2(m_db, u16(sql), bytes16(sql), &s.st, nullptr) != SQLITE_OK)
            fail();
        if (!bindText.isNull())
            sqlite3_bind_text16(s.st, 1, u16(bindText), bytes16(bindText), SQLITE_TRANSIENT);
        if (sqlite3_step(s.st) != SQLITE_DONE)
            fail();
    };

    // Every table is declared in main and, when another name is given, in that schema too. With
    // "Book1" both T and Book1.T can be queried. The temp schema exists on every connection and
    // needs no ATTACH.
    QStringList schemas{QStringLiteral("main")};
    const QString lower = schema.toLower();
    if (lower == QLatin1String("temp")) {
        schemas << QStringLiteral("temp");
    } else if (!schema.isEmpty() && lower != QLatin1String("main")) {
        // The schema name is bound, so any workbook name attaches as itself.
        exec(QStringLiteral("ATTACH DATABASE ':memory:' AS ?"), schema);
        schemas << schema;
    }
    for (const QString &s : schemas)
        for (std::size_t i = 0; i < m_store->tables.size(); ++i)
            exec(QStringLiteral("CREATE VIRTUAL TABLE %1.%2 USING workbook(%3)")
                     .arg(dq(s), dq(m_store->tables[i]->name)).arg(i));
    // Must follow the last CREATE: from here on authorize refuses everything but reading.
    m_setup = false;
}

Engine::~Engine()
{
    sqlite3_close_v2(m_db);
}

// Always throws, so callers need no return after it. A refusal takes precedence over SQLite's own
// message, and the fallback is used only when SQLite has nothing to say.
void Engine::fail(const QString &fallback)
{
    QString text = m_db ? fromUtf16(sqlite3_errmsg16(m_db)) : QString();
    if (m_denied)
        text = QStringLiteral("Only queries can run on a workbook: the statement would change it or the engine");
    else if (!fallback.isEmpty() && (text.isEmpty() || text == QLatin1String("not an error")))
        text = fallback;
    // Cleared before the throw, or the next unrelated error would be reported as a refusal.
    m_denied = false;
    throw KindError(kOle, text);
}

// A statement streams when its rows come straight from one scan of one table (no sorter,
// no temporary table, no aggregate, no subquery): then the table's cursor is on the row that
// sqlite3_step just returned, and the result can keep row numbers instead of copies.
// *bare tells whether the loop does nothing but hand out the row id of every row the cursor
// yields: no condition checked per row, no limit, no other value read.
bool Engine::streams(const QString &sql, bool *bare)
{
    if (bare)
        *bare = false;
    // EXPLAIN lists the compiled program without running it, one instruction per row: column 1 is
    // the opcode and column 3 its second operand, which for ResultRow is the number of output
    // columns.
    const QString text = QStringLiteral("EXPLAIN ") + sql;
    Statement s;
    // A failure here is not an error for the caller: answering false just makes run copy the
    // values.
    if (sqlite3_prepare16_v2(m_db, u16(text), bytes16(text), &s.st, nullptr) != SQLITE_OK || !s.st) {
        m_denied = false;
        return false;
    }
    // Compared as prefixes, so "Agg" also catches AggStep and AggFinal. OpenRead is listed because
    // it reads a stored table, not a workbook one.
    static const char *const buffering[] = {
        "Sort", "Sorter", "OpenEphemeral", "OpenAutoindex", "OpenDup", "OpenPseudo", "OpenRead",
        "OpenWrite", "InitCoroutine", "Yield", "EndCoroutine", "Agg", "RowSet", "Gosub", "Return"};
    // The opcodes of a loop that only reads row ids, and of its set-up and ending.
    static const char *const plain[] = {
        "Init", "Noop", "Goto", "Halt", "Transaction", "Integer", "Int64", "String8", "Null",
        "Variable", "Real", "VOpen", "VFilter", "VNext", "Rowid", "VRowid", "ResultRow"};
    // A ResultRow of one column adds 1 to results and a wider one adds 2, so a total of 1 means
    // exactly one ResultRow with a single column.
    int vopens = 0, rowids = 0, results = 0;
    bool onlyPlain = true;
    while (sqlite3_step(s.st) == SQLITE_ROW) {
        const char *op = reinterpret_cast<const char *>(sqlite3_column_text(s.st, 1));
        if (!op)
            continue;
        if (!strcmp(op, "VOpen"))
            ++vopens;
        else if (!strcmp(op, "Rowid") || !strcmp(op, "VRowid"))
            ++rowids;
        else if (!strcmp(op, "ResultRow"))
            results += sqlite3_column_int(s.st, 3) == 1 ? 1 : 2;
        for (const char *b : buffering)
            if (!strncmp(op, b, strlen(b)))
                return false;
        bool known = false;
        for (const char *k : plain)
            known = known || !strcmp(op, k);
        // Whole names are compared, and one opcode outside the list is enough: a comparison or a
        // limit counter may skip rows or stop early, and then the cursor's remaining rows are not
        // the result's.
        onlyPlain = onlyPlain && known;
    }
    if (bare)
        *bare = vopens == 1 && onlyPlain && rowids == 1 && results == 1;
    // A join opens a cursor for each table, also when a table is joined to itself, so two VOpens
    // rule streaming out.
    return vopens == 1;
}

namespace {

// Markers are bound by name (":1" is parameter "1"); "?" markers take parameters in order.
// Returns false when a marker has no value.
bool bindParameters(sqlite3_stmt *st, const std::vector<TParameter> &params, int *rcOut)
{
    *rcOut = SQLITE_OK;
    const int nparams = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= nparams; ++i) {
        const char *raw = sqlite3_bind_parameter_name(st, i);
        const TParameter *p = nullptr;
        if (raw) {
            const QString name = QString::fromUtf8(raw + 1);
            for (const TParameter &q : params)
                if (q.Name().compare(name, Qt::CaseInsensitive) == 0) { p = &q; break; }
        } else if (std::size_t(i - 1) < params.size()) {
            // The position counts named markers too: in "a = :x and b = ?" the second marker is
            // parameter 2 and takes params[1].
            p = &params[std::size_t(i - 1)];
        }
        // An invalid QVariant counts as no value given.
        if (!p || !p->Value().isValid())
            return false;
        const QVariant v = p->Value();
        int rc;
        switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: rc = sqlite3_bind_double(st, i, v.toDouble()); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Bool: rc = sqlite3_bind_int64(st, i, v.toLongLong()); break;
        default:
            if (v.isNull()) {
                rc = sqlite3_bind_null(st, i);
            } else {
                const QString t = v.toString();
                // SQLite must copy the text, because t is gone before the statement is stepped.
                rc = sqlite3_bind_text16(st, i, u16(t), bytes16(t), SQLITE_TRANSIENT);
            }
        }
        // Returning true with a code in rcOut keeps SQLite's binding errors apart from a missing
        // value, for which the caller has its own message.
        if (rc != SQLITE_OK) {
            *rcOut = rc;
            return true;
        }
    }
    return true;
}

// "Select * from T ..." as "Select rowid from T ...": the same rows in the same order, without
// SQLite fetching every cell only for us to ignore it. Only for the plain star form, and not
// when anything after ORDER BY holds a digit (a column position would change meaning).
QString rowIdForm(const QString &sql, const Table &table)
{
    // "select * from T" becomes "select  rowid  from T": the first group keeps its trailing blank,
    // and the text after the star is appended unchanged. Anything between select and the star,
    // such as distinct, prevents a match.
    static const QRegularExpression head(QStringLiteral("^(\\s*select\\s*)\\*(\\s*from\\b)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression orderBy(QStringLiteral("\\border\\s+by\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = head.match(sql);
    if (!m.hasMatch())
        return {};
    const QRegularExpressionMatch o = orderBy.match(sql, m.capturedEnd(0));
    if (o.hasMatch()) {
        // "order by 2" means the second of the star's columns, but the row-id form has only one. A
        // digit inside a column name such as F2 is turned down as well, which costs only the
        // shortcut.
        const QString tail = sql.mid(o.capturedEnd(0));
        for (QChar c : tail)
            if (c.isDigit())
                return {};
    }
    // A real column of one of these names hides that alias of the row id, so the next one is
    // tried; with a column "RowID" the form uses _rowid_. With all three taken there is no row-id
    // form.
    for (const char *name : {"rowid", "_rowid_", "oid"}) {
        bool taken = false;
        for (const ColumnData &c : table.columns)
            if (c.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                taken = true;
        if (!taken)
            return m.captured(1) + QLatin1Char(' ') + QLatin1String(name) + QLatin1Char(' ')
                + sql.mid(m.capturedEnd(1) + 1);
    }
    return {};
}

} // namespace

std::shared_ptr<Result> Engine::run(const QString &sql, const std::vector<TParameter> &params,
                                    int timeoutSeconds)
{
    m_denied = false;
    Statement s;
    const void *tail = nullptr;
    if (sqlite3_prepare16_v2(m_db, u16(sql), bytes16(sql), &s.st, &tail) != SQLITE_OK)
        fail();
    // SQLite accepts blank or comment-only text and gives no statement for it.
    if (!s.st)
        throw KindError(kOle, QStringLiteral("Command text was not set for the command object."));
    {   // Only one statement runs: whatever follows must be blanks, comments or semicolons.
        // tail points into sql's own buffer, so the difference is the number of UTF-16 units used.
        const qsizetype used = (static_cast<const QChar *>(tail) - sql.constData());
        const QString rest = sql.mid(used);
        // Preparing the rest lets SQLite judge it: for "select 1; -- done" it yields no statement
        // and passes, for "select 1; select 2" it yields one and is turned down.
        sqlite3_stmt *extra = nullptr;
        if (!rest.trimmed().isEmpty()) {
            const int rc = sqlite3_prepare16_v2(m_db, u16(rest), bytes16(rest), &extra, nullptr);
            sqlite3_finalize(extra);
            m_denied = false;
            if (rc != SQLITE_OK || extra)
                throw KindError(kOle, QStringLiteral("Characters found after end of SQL statement."));
        }
    }
    int bindRc = SQLITE_OK;
    if (!bindParameters(s.st, params, &bindRc))
        throw KindError(kOle, QStringLiteral("No value given for one or more required parameters."));
    if (bindRc != SQLITE_OK)
        fail();

    auto result = std::make_shared<Result>();
    result->store = m_store;
    const int ncols = sqlite3_column_count(s.st);

    // Where each output column comes from, when it is a plain column of a workbook table.
    std::vector<const SheetVTab *> originTab(std::size_t(ncols), nullptr);
    std::vector<int> originCol(std::size_t(ncols), -1);
    const SheetVTab *single = nullptr;
    bool oneTable = true;
    for (int i = 0; i < ncols; ++i) {
        const QString dbName = fromUtf16(sqlite3_column_database_name16(s.st, i));
        const QString tab = fromUtf16(sqlite3_column_table_name16(s.st, i));
        const QString col = fromUtf16(sqlite3_column_origin_name16(s.st, i));
        // Computed columns have no origin names and get no table. The separator keeps schema "a"
        // with table "bc" apart from "ab" with "c".
        const SheetVTab *vt = (dbName.isEmpty() || tab.isEmpty())
            ? nullptr : m_vtabs.value(dbName.toLower() + QChar(0x1f) + tab.toLower());
        if (!vt)
            continue;
        for (std::size_t c = 0; c < vt->table->columns.size(); ++c)
            if (vt->table->columns[c].name.compare(col, Qt::CaseInsensitive) == 0) {
                originTab[std::size_t(i)] = vt;
                originCol[std::size_t(i)] = int(c);
                break;
            }
        // The table has no column of that name, as when the row id itself is selected; the output
        // column is then copied like a computed one.
        if (!originTab[std::size_t(i)])
            continue;
        if (single && single != vt)
            oneTable = false;
        single = vt;
    }
    // Needs at least one plain column, since single is how the scan's cursor is reached. A
    // self-join still passes oneTable, and streams turns it down.
    const bool streaming = single && oneTable && streams(sql);

    // Every column of the table, in order, straight from the table: the row-id form can run.
    Statement rowIds;
    bool bareScan = false;
    if (streaming && std::size_t(ncols) == single->table->columns.size()) {
        bool whole = true;
        for (int i = 0; i < ncols; ++i)
            whole = whole && originTab[std::size_t(i)] == single && originCol[std::size_t(i)] == i;
        const QString form = whole ? rowIdForm(sql, *single->table) : QString();
        int rc = SQLITE_OK;
        if (!form.isEmpty()
            && sqlite3_prepare16_v2(m_db, u16(form), bytes16(form), &rowIds.st, nullptr) == SQLITE_OK
            && rowIds.st && sqlite3_column_count(rowIds.st) == 1
            && bindParameters(rowIds.st, params, &rc) && rc == SQLITE_OK && streams(form, &bareScan)) {
            // runs below
        } else {
            // Clearing the handle sends the stepping below back to the original statement.
            sqlite3_finalize(rowIds.st);
            rowIds.st = nullptr;
        }
        // The trial prepares may have set the flag, and a later failure must not be taken for a
        // refusal.
        m_denied = false;
    }

    Deadline deadline;
    deadline.limitMs = qint64(timeoutSeconds) * 1000;
    deadline.timer.start();
    sqlite3_progress_handler(m_db, 4000, progress, &deadline);
    // The handler points at a local variable, so it has to be removed on every way out, throws
    // included. Declared after deadline, this is destroyed before it.
    struct ClearProgress {
        sqlite3 *db;
        ~ClearProgress() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    } clearProgress{m_db};

    std::vector<Collected> values;
    values.resize(std::size_t(ncols));
    // In a streamed "select F1, F1*2 from T" only the second column is listed; F1 is read from the
    // table through srcRows.
    std::vector<int> collect; // output columns whose values are copied
    for (int i = 0; i < ncols; ++i)
        if (!streaming || originTab[std::size_t(i)] != single)
            collect.push_back(i);
    int rc;
    quint32 rows = 0;
    if (streaming)
        result->srcRows.reserve(single->table->rows);
    if (rowIds.st) {
        bool drained = false;
        while ((rc = sqlite3_step(rowIds.st)) == SQLITE_ROW) {
            const quint32 row = quint32(sqlite3_column_int64(rowIds.st, 0));
            // Once the cursor has been drained, the next step must end the statement. Another row
            // would mean that rows were counted twice.
            if (drained)
                throw KindError(kOle, QStringLiteral("The query engine lost its place in the table"));
            result->srcRows.push_back(row);
            if (bareScan) {
                // Each further step would only fetch the cursor's next row id: take the rest
                // of the scan from the cursor, then let the statement finish.
                SheetCursor *cur = single->lastCursor;
                // The row id handed out must be the row the cursor stands on, or the rest of the
                // scan would be taken from a wrong place.
                if (!cur || cur->row() != row)
                    throw KindError(kOle, QStringLiteral("The query engine lost its place in the table"));
                takeRestOfScan(*cur, result->srcRows);
                drained = true;
            }
        }
        rows = quint32(result->srcRows.size());
    } else {
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            if (streaming) {
                // Read straight after the step, since the next one moves the cursor on.
                const SheetCursor *cur = single->lastCursor;
                if (!cur)
                    throw KindError(kOle, QStringLiteral("The query engine lost its place in the table"));
                result->srcRows.push_back(cur->row());
            }
            for (int i : collect)
                values[std::size_t(i)].add(s.st, i);
            ++rows;
        }
    }
    if (rc == SQLITE_INTERRUPT)
        throw KindError(kOle, QStringLiteral("Query timeout expired"));
    if (rc != SQLITE_DONE)
        fail();

    result->rows = rows;
    if (streaming)
        result->table = single->table;
    // The reserve is required: col.data points into owned, and growth would move its elements. The
    // count fits because the loop below adds a column in exactly the cases that collect lists.
    result->owned.reserve(collect.size());
    result->cols.resize(std::size_t(ncols));
    for (int i = 0; i < ncols; ++i) {
        Result::Col &col = result->cols[std::size_t(i)];
        // Names come from the original statement even when the row-id form ran, as that one has
        // just a single row-id column.
        col.name = fromUtf16(sqlite3_column_name16(s.st, i));
        const SheetVTab *vt = originTab[std::size_t(i)];
        const ColumnData *origin = vt ? &vt->table->columns[std::size_t(originCol[std::size_t(i)])] : nullptr;
        if (streaming && vt == single) {
            // Points at the whole table column, so row r of the result is found at row srcRows[r]
            // of it.
            col.data = origin;
            col.referenced = true;
        } else {
            result->owned.push_back(makeColumn(col.name, origin, std::move(values[std::size_t(i)])));
            col.data = &result->owned.back();
        }
    }
    return result;
}

} // namespace db
