#include "engine.h"
#include "sqltext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <sqlite3.h>

#include <cmath>

namespace db {

namespace {

const QString kOle = QStringLiteral("EOleException");

const void *u16(const QString &s) { return static_cast<const void *>(s.constData()); }
int bytes16(const QString &s) { return int(s.size() * 2); }

QString dq(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString columnDecl(const ColumnData &c, const QString &name)
{
    switch (c.kind) {
    case Kind::Text: return dq(name) + QStringLiteral(" TEXT COLLATE ") + QLatin1String(kTextCollation);
    case Kind::Number: return dq(name) + QStringLiteral(" REAL");
    case Kind::Date: return dq(name) + QStringLiteral(" TEXT");
    case Kind::Bool: return dq(name) + QStringLiteral(" INTEGER");
    }
    return dq(name);
}

// Values reach SQLite without copies: text points into the column store, which outlives
// every statement run on it.
void emitValue(sqlite3_context *ctx, const ColumnData &c, std::size_t r)
{
    if (c.isNull(r)) {
        sqlite3_result_null(ctx);
        return;
    }
    switch (c.kind) {
    case Kind::Text: {
        const QString &t = c.text(r);
        sqlite3_result_text16(ctx, t.isNull() ? static_cast<const void *>(u"") : u16(t), bytes16(t), SQLITE_STATIC);
        break;
    }
    case Kind::Number: sqlite3_result_double(ctx, c.num[r]); break;
    case Kind::Date: {
        const QString s = dateText(c.num[r]);
        sqlite3_result_text16(ctx, u16(s), bytes16(s), SQLITE_TRANSIENT);
        break;
    }
    case Kind::Bool: sqlite3_result_int(ctx, c.num[r] != 0 ? 1 : 0); break;
    }
}

QString fromUtf16(const void *p)
{
    return p ? QString::fromUtf16(static_cast<const char16_t *>(p)) : QString();
}

int authorize(void *p, int action, const char *, const char *, const char *, const char *)
{
    auto *e = static_cast<Engine *>(p);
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

} // namespace

// ---- Virtual table over a sheet ------------------------------------------------------------

struct SheetCursor;

struct SheetVTab : sqlite3_vtab {
    Engine *engine = nullptr;
    QString key;
    std::shared_ptr<const Table> table;
    SheetCursor *lastCursor = nullptr; // the cursor a streaming statement reads
};

struct SheetCursor : sqlite3_vtab_cursor {
    const std::vector<quint32> *order = nullptr;
    std::vector<const ColumnData *> nonBlank; // "<> ''" conditions the cursor applies itself
    bool desc = false;
    quint32 pos = 0;
    quint32 n = 0;
    bool skip() const
    {
        const quint32 r = row();
        for (const ColumnData *c : nonBlank)
            if (c->isBlankText(r))
                return true;
        return false;
    }
    quint32 row() const
    {
        if (!order)
            return desc ? n - 1 - pos : pos;
        return desc ? (*order)[n - 1 - pos] : (*order)[pos];
    }
};

namespace {

int sheetConnect(sqlite3 *db, void *aux, int argc, const char *const *argv, sqlite3_vtab **out, char **err)
{
    auto *engine = static_cast<Engine *>(aux);
    if (argc < 4) {
        *err = sqlite3_mprintf("table index missing");
        return SQLITE_ERROR;
    }
    const int idx = atoi(argv[3]);
    if (idx < 0 || std::size_t(idx) >= engine->store().tables.size()) {
        *err = sqlite3_mprintf("no such workbook table");
        return SQLITE_ERROR;
    }
    auto table = engine->store().tables[std::size_t(idx)];
    QStringList decls;
    for (const ColumnData &c : table->columns)
        decls << columnDecl(c, c.name);
    const QString schema = QStringLiteral("CREATE TABLE x(") + decls.join(QLatin1Char(',')) + QLatin1Char(')');
    const int rc = sqlite3_declare_vtab(db, schema.toUtf8().constData());
    if (rc != SQLITE_OK)
        return rc;
    auto *vt = new SheetVTab;
    vt->engine = engine;
    vt->table = table;
    vt->key = QString::fromUtf8(argv[1]).toLower() + QChar(0x1f) + QString::fromUtf8(argv[2]).toLower();
    engine->m_vtabs.insert(vt->key, vt);
    *out = vt;
    return SQLITE_OK;
}

int sheetDisconnect(sqlite3_vtab *p)
{
    auto *vt = static_cast<SheetVTab *>(p);
    vt->engine->m_vtabs.remove(vt->key);
    delete vt;
    return SQLITE_OK;
}

// A one-column ORDER BY is delivered from the column's order index, so SQLite needs no sorter.
// "text column <> ''" is answered from the column's indexes, without reading any text.
int sheetBestIndex(sqlite3_vtab *p, sqlite3_index_info *info)
{
    auto *vt = static_cast<SheetVTab *>(p);
    const int ncols = int(vt->table->columns.size());
    info->estimatedCost = double(vt->table->rows) + 10;
    info->estimatedRows = vt->table->rows;
    info->idxNum = 0;
    QByteArray nonBlank;
    int argv = 0;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_NE || c.iColumn < 0 || c.iColumn >= ncols
            || vt->table->columns[std::size_t(c.iColumn)].kind != Kind::Text)
            continue;
        sqlite3_value *rhs = nullptr;
        if (sqlite3_vtab_rhs_value(info, i, &rhs) != SQLITE_OK || !rhs
            || sqlite3_value_type(rhs) != SQLITE_TEXT || sqlite3_value_bytes(rhs) != 0)
            continue;
        info->aConstraintUsage[i].argvIndex = ++argv;
        info->aConstraintUsage[i].omit = 1;
        nonBlank += QByteArray::number(c.iColumn) + ',';
    }
    if (!nonBlank.isEmpty()) {
        info->idxStr = sqlite3_mprintf("%s", nonBlank.constData());
        info->needToFreeIdxStr = 1;
        info->estimatedCost = double(vt->table->rows) * 0.9 + 10;
    }
    if (info->nOrderBy == 1) {
        const int col = info->aOrderBy[0].iColumn;
        const bool desc = info->aOrderBy[0].desc;
        if (col >= 0 && col < ncols) {
            info->idxNum = (col + 1) * 2 + (desc ? 1 : 0);
            info->orderByConsumed = 1;
        } else if (col < 0) {
            info->idxNum = desc ? 1 : 0;
            info->orderByConsumed = 1;
        }
    }
    return SQLITE_OK;
}

int sheetOpen(sqlite3_vtab *p, sqlite3_vtab_cursor **out)
{
    auto *vt = static_cast<SheetVTab *>(p);
    auto *c = new SheetCursor;
    vt->lastCursor = c;
    *out = c;
    return SQLITE_OK;
}

int sheetClose(sqlite3_vtab_cursor *p)
{
    auto *c = static_cast<SheetCursor *>(p);
    auto *vt = static_cast<SheetVTab *>(c->pVtab);
    if (vt->lastCursor == c)
        vt->lastCursor = nullptr;
    delete c;
    return SQLITE_OK;
}

int sheetFilter(sqlite3_vtab_cursor *p, int idxNum, const char *idxStr, int, sqlite3_value **)
{
    auto *c = static_cast<SheetCursor *>(p);
    auto *vt = static_cast<SheetVTab *>(c->pVtab);
    c->n = vt->table->rows;
    c->pos = 0;
    c->desc = idxNum & 1;
    const int col = idxNum / 2 - 1;
    c->order = col >= 0 ? &vt->table->columns[std::size_t(col)].orderIndex() : nullptr;
    c->nonBlank.clear();
    for (const QByteArray &n : QByteArray(idxStr ? idxStr : "").split(','))
        if (!n.isEmpty())
            c->nonBlank.push_back(&vt->table->columns[std::size_t(n.toInt())]);
    while (c->pos < c->n && c->skip())
        ++c->pos;
    return SQLITE_OK;
}

int sheetNext(sqlite3_vtab_cursor *p)
{
    auto *c = static_cast<SheetCursor *>(p);
    do
        ++c->pos;
    while (c->pos < c->n && c->skip());
    return SQLITE_OK;
}

int sheetEof(sqlite3_vtab_cursor *p)
{
    auto *c = static_cast<SheetCursor *>(p);
    return c->pos >= c->n;
}

int sheetColumn(sqlite3_vtab_cursor *p, sqlite3_context *ctx, int i)
{
    auto *c = static_cast<SheetCursor *>(p);
    auto *vt = static_cast<SheetVTab *>(c->pVtab);
    emitValue(ctx, vt->table->columns[std::size_t(i)], c->row());
    return SQLITE_OK;
}

int sheetRowid(sqlite3_vtab_cursor *p, sqlite3_int64 *rowid)
{
    *rowid = static_cast<SheetCursor *>(p)->row();
    return SQLITE_OK;
}

sqlite3_module makeSheetModule()
{
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = sheetConnect;
    m.xConnect = sheetConnect;
    m.xBestIndex = sheetBestIndex;
    m.xDisconnect = sheetDisconnect;
    m.xDestroy = sheetDisconnect;
    m.xOpen = sheetOpen;
    m.xClose = sheetClose;
    m.xFilter = sheetFilter;
    m.xNext = sheetNext;
    m.xEof = sheetEof;
    m.xColumn = sheetColumn;
    m.xRowid = sheetRowid;
    return m;
}

const sqlite3_module kSheetModule = makeSheetModule();

// ---- Collecting values of computed columns --------------------------------------------------

struct Collected {
    std::vector<int> types;
    std::vector<double> num;
    std::vector<QString> text;
    void add(sqlite3_stmt *st, int i)
    {
        const int t = sqlite3_column_type(st, i);
        types.push_back(t);
        if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
            num.push_back(sqlite3_column_double(st, i));
            text.emplace_back();
        } else if (t == SQLITE_NULL) {
            num.push_back(kNoNumber);
            text.emplace_back();
        } else {
            const void *p = sqlite3_column_text16(st, i);
            const int n = sqlite3_column_bytes16(st, i) / 2;
            num.push_back(kNoNumber);
            text.push_back(p ? QString(static_cast<const QChar *>(p), n) : QStringLiteral(""));
        }
    }
};

ColumnData makeColumn(const QString &name, const ColumnData *origin, Collected &&v)
{
    ColumnData c;
    c.name = name;
    const std::size_t n = v.types.size();
    bool anyText = false, anyFloat = false, anyInt = false, bigInt = false;
    for (std::size_t i = 0; i < n; ++i) {
        switch (v.types[i]) {
        case SQLITE_INTEGER:
            anyInt = true;
            if (std::fabs(v.num[i]) > 2147483647.0)
                bigInt = true;
            break;
        case SQLITE_FLOAT: anyFloat = true; break;
        case SQLITE_NULL: break;
        default: anyText = true; break;
        }
    }
    if (origin && origin->kind == Kind::Date && !anyFloat && !anyInt) {
        c.kind = Kind::Date;
        c.type = origin->type;
        c.num.assign(n, kNoNumber);
        static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
        for (std::size_t i = 0; i < n; ++i) {
            if (v.types[i] == SQLITE_NULL)
                continue;
            QDateTime t = QDateTime::fromString(v.text[i], Qt::ISODate);
            if (!t.isValid())
                t = QDateTime::fromString(v.text[i], QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            if (!t.isValid()) { // not a date after all: keep the text
                c = ColumnData();
                origin = nullptr;
                break;
            }
            t.setTimeSpec(Qt::UTC);
            c.num[i] = double(epoch.msecsTo(t)) / 86400000.0;
        }
        if (c.kind == Kind::Date)
            return c;
        c.name = name;
    }
    if (!anyText && (anyInt || anyFloat || (origin && origin->kind != Kind::Text))) {
        c.kind = Kind::Number;
        if (origin && origin->kind == Kind::Bool && !anyFloat)
            c.kind = Kind::Bool;
        if (origin && origin->kind != Kind::Text && origin->kind != Kind::Date)
            c.type = c.kind == Kind::Bool ? ftBoolean : origin->type;
        else
            c.type = anyFloat ? ftFloat : (bigInt ? ftLargeint : ftInteger);
        c.num = std::move(v.num);
        return c;
    }
    c.kind = Kind::Text;
    c.type = ftWideString;
    auto pool = std::make_shared<StringPool>();
    pool->base = std::move(v.text);
    c.idx.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        QString &t = pool->base[i];
        if (v.types[i] == SQLITE_NULL)
            continue;
        if (v.types[i] == SQLITE_INTEGER)
            t = QString::number(qint64(v.num[i]));
        else if (v.types[i] == SQLITE_FLOAT)
            t = numberText(v.num[i]);
        if (t.isNull())
            t = QStringLiteral("");
        c.idx[i] = std::int32_t(i);
        if (t.size() > 255)
            c.type = ftWideMemo;
    }
    c.pool = std::move(pool);
    if (origin && origin->kind == Kind::Text && origin->type == ftWideMemo)
        c.type = ftWideMemo;
    return c;
}

struct Deadline {
    QElapsedTimer timer;
    qint64 limitMs = 0;
};

int progress(void *p)
{
    auto *d = static_cast<Deadline *>(p);
    return d->limitMs > 0 && d->timer.elapsed() > d->limitMs ? 1 : 0;
}

struct Statement {
    sqlite3_stmt *st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

} // namespace

// ---- Engine --------------------------------------------------------------------------------

Engine::Engine(std::shared_ptr<const Store> store, const QString &schema)
    : m_store(std::move(store))
{
    if (sqlite3_open16(u":memory:", &m_db) != SQLITE_OK) // UTF-16: text passes without conversion
        fail(QStringLiteral("Cannot start the query engine"));
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (registerTextFunctions(m_db) != SQLITE_OK
        || sqlite3_create_module(m_db, "workbook", &kSheetModule, this) != SQLITE_OK)
        fail();
    sqlite3_set_authorizer(m_db, authorize, this);

    auto exec = [this](const QString &sql, const QString &bindText = QString()) {
        Statement s;
        if (sqlite3_prepare16_v2(m_db, u16(sql), bytes16(sql), &s.st, nullptr) != SQLITE_OK)
            fail();
        if (!bindText.isNull())
            sqlite3_bind_text16(s.st, 1, u16(bindText), bytes16(bindText), SQLITE_TRANSIENT);
        if (sqlite3_step(s.st) != SQLITE_DONE)
            fail();
    };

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
    m_setup = false;
}

Engine::~Engine()
{
    sqlite3_close_v2(m_db);
}

void Engine::fail(const QString &fallback)
{
    QString text = m_db ? fromUtf16(sqlite3_errmsg16(m_db)) : QString();
    if (m_denied)
        text = QStringLiteral("Only queries can run on a workbook: the statement would change it or the engine");
    else if (!fallback.isEmpty() && (text.isEmpty() || text == QLatin1String("not an error")))
        text = fallback;
    m_denied = false;
    throw KindError(kOle, text);
}

// A statement streams when its rows come straight from one scan of one table (no sorter,
// no temporary table, no aggregate, no subquery): then the table's cursor is on the row that
// sqlite3_step just returned, and the result can keep row numbers instead of copies.
bool Engine::streams(const QString &sql)
{
    const QString text = QStringLiteral("EXPLAIN ") + sql;
    Statement s;
    if (sqlite3_prepare16_v2(m_db, u16(text), bytes16(text), &s.st, nullptr) != SQLITE_OK || !s.st) {
        m_denied = false;
        return false;
    }
    static const char *const buffering[] = {
        "Sort", "Sorter", "OpenEphemeral", "OpenAutoindex", "OpenDup", "OpenPseudo", "OpenRead",
        "OpenWrite", "InitCoroutine", "Yield", "EndCoroutine", "Agg", "RowSet", "Gosub", "Return"};
    int vopens = 0;
    while (sqlite3_step(s.st) == SQLITE_ROW) {
        const char *op = reinterpret_cast<const char *>(sqlite3_column_text(s.st, 1));
        if (!op)
            continue;
        if (!strcmp(op, "VOpen"))
            ++vopens;
        for (const char *b : buffering)
            if (!strncmp(op, b, strlen(b)))
                return false;
    }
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
            p = &params[std::size_t(i - 1)];
        }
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
                rc = sqlite3_bind_text16(st, i, u16(t), bytes16(t), SQLITE_TRANSIENT);
            }
        }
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
    static const QRegularExpression head(QStringLiteral("^(\\s*select\\s*)\\*(\\s*from\\b)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression orderBy(QStringLiteral("\\border\\s+by\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = head.match(sql);
    if (!m.hasMatch())
        return {};
    const QRegularExpressionMatch o = orderBy.match(sql, m.capturedEnd(0));
    if (o.hasMatch()) {
        const QString tail = sql.mid(o.capturedEnd(0));
        for (QChar c : tail)
            if (c.isDigit())
                return {};
    }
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
    if (!s.st)
        throw KindError(kOle, QStringLiteral("Command text was not set for the command object."));
    {   // Only one statement runs: whatever follows must be blanks, comments or semicolons.
        const qsizetype used = (static_cast<const QChar *>(tail) - sql.constData());
        const QString rest = sql.mid(used);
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
        if (!originTab[std::size_t(i)])
            continue;
        if (single && single != vt)
            oneTable = false;
        single = vt;
    }
    const bool streaming = single && oneTable && streams(sql);

    // Every column of the table, in order, straight from the table: the row-id form can run.
    Statement rowIds;
    if (streaming && std::size_t(ncols) == single->table->columns.size()) {
        bool whole = true;
        for (int i = 0; i < ncols; ++i)
            whole = whole && originTab[std::size_t(i)] == single && originCol[std::size_t(i)] == i;
        const QString form = whole ? rowIdForm(sql, *single->table) : QString();
        int rc = SQLITE_OK;
        if (!form.isEmpty()
            && sqlite3_prepare16_v2(m_db, u16(form), bytes16(form), &rowIds.st, nullptr) == SQLITE_OK
            && rowIds.st && sqlite3_column_count(rowIds.st) == 1
            && bindParameters(rowIds.st, params, &rc) && rc == SQLITE_OK && streams(form)) {
            // runs below
        } else {
            sqlite3_finalize(rowIds.st);
            rowIds.st = nullptr;
        }
        m_denied = false;
    }

    Deadline deadline;
    deadline.limitMs = qint64(timeoutSeconds) * 1000;
    deadline.timer.start();
    sqlite3_progress_handler(m_db, 4000, progress, &deadline);
    struct ClearProgress {
        sqlite3 *db;
        ~ClearProgress() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    } clearProgress{m_db};

    std::vector<Collected> values;
    values.resize(std::size_t(ncols));
    std::vector<int> collect; // output columns whose values are copied
    for (int i = 0; i < ncols; ++i)
        if (!streaming || originTab[std::size_t(i)] != single)
            collect.push_back(i);
    int rc;
    quint32 rows = 0;
    if (rowIds.st) {
        while ((rc = sqlite3_step(rowIds.st)) == SQLITE_ROW) {
            result->srcRows.push_back(quint32(sqlite3_column_int64(rowIds.st, 0)));
            ++rows;
        }
    } else {
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            if (streaming) {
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
    result->owned.reserve(collect.size());
    result->cols.resize(std::size_t(ncols));
    for (int i = 0; i < ncols; ++i) {
        Result::Col &col = result->cols[std::size_t(i)];
        col.name = fromUtf16(sqlite3_column_name16(s.st, i));
        const SheetVTab *vt = originTab[std::size_t(i)];
        const ColumnData *origin = vt ? &vt->table->columns[std::size_t(originCol[std::size_t(i)])] : nullptr;
        if (streaming && vt == single) {
            col.data = origin;
            col.referenced = true;
        } else {
            result->owned.push_back(makeColumn(col.name, origin, std::move(values[std::size_t(i)])));
            col.data = &result->owned.back();
        }
    }
    return result;
}

// ---- Filters: SQL over a result --------------------------------------------------------------

namespace {

struct ResultVTab : sqlite3_vtab {
    const Result *result = nullptr;
    const std::vector<quint32> *visit = nullptr;
};

// Visits the result's rows in their order in the sheet, which is the order of the text in
// memory, rather than in the result's order.
struct ResultCursor : sqlite3_vtab_cursor {
    quint32 pos = 0;
    quint32 row() const
    {
        const auto *vt = static_cast<const ResultVTab *>(pVtab);
        return vt->visit ? (*vt->visit)[pos] : pos;
    }
};

struct FilterInput {
    const Result *result;
    std::vector<quint32> visit;
};

int resultConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    auto *input = static_cast<const FilterInput *>(aux);
    const Result *result = input->result;
    std::vector<QString> names;
    for (const Result::Col &c : result->cols)
        names.push_back(c.name);
    makeUniqueNames(names);
    QStringList decls;
    for (std::size_t i = 0; i < names.size(); ++i)
        decls << columnDecl(*result->cols[i].data, names[i]);
    if (decls.isEmpty())
        decls << QStringLiteral("\"F1\"");
    const QString schema = QStringLiteral("CREATE TABLE x(") + decls.join(QLatin1Char(',')) + QLatin1Char(')');
    const int rc = sqlite3_declare_vtab(db, schema.toUtf8().constData());
    if (rc != SQLITE_OK)
        return rc;
    auto *vt = new ResultVTab;
    vt->result = result;
    vt->visit = input->visit.empty() ? nullptr : &input->visit;
    *out = vt;
    return SQLITE_OK;
}

int resultDisconnect(sqlite3_vtab *p)
{
    delete static_cast<ResultVTab *>(p);
    return SQLITE_OK;
}

int resultBestIndex(sqlite3_vtab *p, sqlite3_index_info *info)
{
    info->estimatedCost = double(static_cast<ResultVTab *>(p)->result->rows) + 10;
    return SQLITE_OK;
}

int resultOpen(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    *out = new ResultCursor;
    return SQLITE_OK;
}

int resultClose(sqlite3_vtab_cursor *p)
{
    delete static_cast<ResultCursor *>(p);
    return SQLITE_OK;
}

int resultFilter(sqlite3_vtab_cursor *p, int, const char *, int, sqlite3_value **)
{
    static_cast<ResultCursor *>(p)->pos = 0;
    return SQLITE_OK;
}

int resultNext(sqlite3_vtab_cursor *p)
{
    ++static_cast<ResultCursor *>(p)->pos;
    return SQLITE_OK;
}

int resultEof(sqlite3_vtab_cursor *p)
{
    auto *c = static_cast<ResultCursor *>(p);
    return c->pos >= static_cast<ResultVTab *>(c->pVtab)->result->rows;
}

int resultColumn(sqlite3_vtab_cursor *p, sqlite3_context *ctx, int i)
{
    auto *c = static_cast<ResultCursor *>(p);
    const Result *r = static_cast<ResultVTab *>(c->pVtab)->result;
    if (std::size_t(i) >= r->cols.size()) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    emitValue(ctx, r->column(i), r->index(c->row(), i));
    return SQLITE_OK;
}

int resultRowid(sqlite3_vtab_cursor *p, sqlite3_int64 *rowid)
{
    *rowid = static_cast<ResultCursor *>(p)->row();
    return SQLITE_OK;
}

sqlite3_module makeResultModule()
{
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = resultConnect;
    m.xConnect = resultConnect;
    m.xBestIndex = resultBestIndex;
    m.xDisconnect = resultDisconnect;
    m.xDestroy = resultDisconnect;
    m.xOpen = resultOpen;
    m.xClose = resultClose;
    m.xFilter = resultFilter;
    m.xNext = resultNext;
    m.xEof = resultEof;
    m.xColumn = resultColumn;
    m.xRowid = resultRowid;
    return m;
}

const sqlite3_module kResultModule = makeResultModule();

struct FilterAuth {
    bool setup = true;
};

int filterAuthorize(void *p, int action, const char *, const char *, const char *, const char *)
{
    if (static_cast<FilterAuth *>(p)->setup)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

} // namespace

std::vector<bool> filterRows(const Result &result, const QString &filter)
{
    const QString kDbError = QStringLiteral("EDatabaseError");
    sqlite3 *db = nullptr;
    struct Closer {
        sqlite3 *&db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    FilterAuth auth;
    FilterInput input{&result, {}};
    if (result.table && result.srcRows.size() > 1) {
        std::vector<qint32> at(result.table->rows, -1);
        for (quint32 r = 0; r < result.rows; ++r)
            at[result.srcRows[r]] = qint32(r);
        input.visit.reserve(result.rows);
        for (qint32 r : at)
            if (r >= 0)
                input.visit.push_back(quint32(r));
    }
    auto error = [&](const QString &why) {
        return KindError(kDbError, QStringLiteral("Cannot apply the filter \"%1\": %2").arg(filter, why));
    };
    if (sqlite3_open16(u":memory:", &db) != SQLITE_OK || registerTextFunctions(db) != SQLITE_OK
        || sqlite3_create_module(db, "result", &kResultModule, &input) != SQLITE_OK
        || sqlite3_exec(db, "CREATE VIRTUAL TABLE r USING result", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw error(db ? fromUtf16(sqlite3_errmsg16(db)) : QStringLiteral("no engine"));
    sqlite3_set_authorizer(db, filterAuthorize, &auth);
    auth.setup = false;

    // The expression stands alone in the WHERE clause; a text that would end it early
    // (a second statement) is refused, and the authorizer allows nothing but reading.
    const QString sql = QStringLiteral("SELECT rowid FROM r WHERE (\n") + filter + QStringLiteral("\n)");
    Statement s;
    const void *tail = nullptr;
    if (sqlite3_prepare16_v2(db, u16(sql), bytes16(sql), &s.st, &tail) != SQLITE_OK)
        throw error(fromUtf16(sqlite3_errmsg16(db)));
    if (!s.st || static_cast<const QChar *>(tail) - sql.constData() != sql.size())
        throw error(QStringLiteral("not a single expression"));
    if (sqlite3_bind_parameter_count(s.st) > 0)
        throw error(QStringLiteral("parameters are not allowed in a filter"));
    std::vector<bool> pass(result.rows, false);
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        const sqlite3_int64 r = sqlite3_column_int64(s.st, 0);
        if (r >= 0 && quint64(r) < result.rows)
            pass[std::size_t(r)] = true;
    }
    if (rc != SQLITE_DONE)
        throw error(fromUtf16(sqlite3_errmsg16(db)));
    return pass;
}

} // namespace db
