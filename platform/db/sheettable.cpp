#include "sheettable.h"
#include "engine.h"
#include "sqlvalue.h"

namespace db {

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

int sheetFilter(sqlite3_vtab_cursor *p, int idxNum, const char *idxStr, int argc, sqlite3_value **argv)
{
    auto *c = static_cast<SheetCursor *>(p);
    auto *vt = static_cast<SheetVTab *>(c->pVtab);
    c->n = vt->table->rows;
    c->pos = 0;
    c->desc = idxNum & 1;
    const int col = idxNum / 2 - 1;
    c->order = col >= 0 ? &vt->table->columns[std::size_t(col)].orderIndex() : nullptr;
    c->notEqual.clear();
    int arg = 0;
    for (const QByteArray &n : QByteArray(idxStr ? idxStr : "").split(',')) {
        if (n.isEmpty() || arg >= argc)
            continue;
        sqlite3_value *v = argv[arg++];
        SheetCursor::NotEqual ne{&vt->table->columns[std::size_t(n.toInt())], false, false, QString()};
        if (sqlite3_value_type(v) == SQLITE_NULL) {
            ne.never = true;
        } else {
            const void *t = sqlite3_value_text16(v);
            ne.value = QString(static_cast<const QChar *>(t), sqlite3_value_bytes16(v) / 2);
            ne.blank = ne.value.isEmpty();
        }
        c->notEqual.push_back(std::move(ne));
    }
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

} // namespace

const sqlite3_module &sheetModule()
{
    return kSheetModule;
}

} // namespace db
