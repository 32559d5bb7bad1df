/*
 * Serves one table of the column store to SQLite as a read-only virtual table. Planning and
 * scanning are split: sheetBestIndex packs the chosen order into idxNum and the conditions it
 * takes over into idxStr, and sheetFilter unpacks both into a SheetCursor. From then on the
 * cursor's skip() decides which rows come out, while takeRestOfScan finishes a started scan in one
 * go. Cursors hold plain pointers into the columns and their order indexes, so the table kept by
 * SheetVTab has to outlive them.
 */
#include "sheettable.h"
#include "engine.h"
#include "sqlvalue.h"

namespace db {

namespace {

// Serves as both xCreate and xConnect. SQLite passes the module, database and table names in
// argv[0] to argv[2], so the position in the store's table list is argv[3]. Messages come from
// sqlite3_mprintf because SQLite releases *err with sqlite3_free.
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
    if (table->columns.size() > std::size_t(sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1))) {
        *err = sqlite3_mprintf("%s holds cells in %d columns, more than the %d a table can have",
                               table->name.toUtf8().constData(), int(table->columns.size()),
                               sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1));
        return SQLITE_ERROR;
    }
    QStringList decls;
    for (const ColumnData &c : table->columns)
        decls << columnDecl(c, c.name);
    const QString schema = QStringLiteral("CREATE TABLE x(") + decls.join(QLatin1Char(',')) + QLatin1Char(')');
    const int rc = sqlite3_declare_vtab(db, schema.toUtf8().constData());
    if (rc != SQLITE_OK)
        return rc;
    auto *vt = new SheetVTab;
    vt->engine = engine;
    // The shared pointer keeps the table alive while SQLite holds this virtual table, even if the
    // store's list changes.
    vt->table = table;
    // Both names in lower case, parted by a control character so that different pairs do not run
    // together into one key.
    vt->key = QString::fromUtf8(argv[1]).toLower() + QChar(0x1f) + QString::fromUtf8(argv[2]).toLower();
    engine->m_vtabs.insert(vt->key, vt);
    *out = vt;
    return SQLITE_OK;
}

int sheetDisconnect(sqlite3_vtab *p)
{
    auto *vt = static_cast<SheetVTab *>(p);
    // The entry goes first, since its key is stored in the object deleted next.
    vt->engine->m_vtabs.remove(vt->key);
    delete vt;
    return SQLITE_OK;
}

// Compares the folded start of a cell's text with a folded prefix: 0 when the text begins
// with it. The column's order index sorts by folded text, so the matches lie together.
int comparePrefix(const ColumnData &c, quint32 r, const std::vector<char16_t> &prefix)
{
    // Empty cells count as before any prefix, which suits the binary searches only while they lead
    // the order index.
    if (c.isNull(r))
        return -1;
    const QString &t = c.text(r);
    const char16_t *s = reinterpret_cast<const char16_t *>(t.constData());
    const std::size_t n = std::min<std::size_t>(std::size_t(t.size()), prefix.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t f = foldUnit(s[i]);
        if (f != prefix[i])
            return f < prefix[i] ? -1 : 1;
    }
    // The shared units agree, so length decides: with the prefix "bol", the text "bo" gives -1 and
    // "Bolt" gives 0, while "cap" has already returned 1 from the loop.
    return std::size_t(t.size()) < prefix.size() ? -1 : 0;
}

// Marks the rows whose text begins with the pattern's literal start (before any wildcard).
// False when the pattern starts with a wildcard, so nothing can be ruled out.
bool likeCandidates(const ColumnData &c, const QString &pattern, std::vector<bool> &marks, bool first)
{
    // For "bol%t" the prefix becomes "bol". The marks may hold too many rows, as the cursor's
    // matcher still applies the whole pattern, but they must not miss one.
    std::vector<char16_t> prefix;
    for (QChar ch : pattern) {
        if (ch == QLatin1Char('%') || ch == QLatin1Char('_'))
            break;
        prefix.push_back(foldUnit(ch.unicode()));
    }
    if (prefix.empty())
        return false;
    const std::vector<quint32> &order = c.orderIndex();
    // Two binary searches: the first finds where texts stop sorting before the prefix, the second
    // where they stop beginning with it. comparePrefix must agree with the index's own order, or
    // the ranges are not cleanly divided.
    const auto lo = std::partition_point(order.begin(), order.end(),
                                         [&](quint32 r) { return comparePrefix(c, r, prefix) < 0; });
    const auto hi = std::partition_point(lo, order.end(),
                                         [&](quint32 r) { return comparePrefix(c, r, prefix) == 0; });
    // Marked by row number, not by place in the order, because skip() looks them up with row().
    std::vector<bool> range(c.size(), false);
    for (auto it = lo; it != hi; ++it)
        range[*it] = true;
    if (first) {
        marks = std::move(range);
    } else {
        for (std::size_t r = 0; r < marks.size(); ++r)
            marks[r] = marks[r] && range[r];
    }
    return true;
}

// A one-column ORDER BY is delivered from the column's order index, so SQLite needs no sorter.
// "text column <> ''" is answered from the column's indexes, without reading any text.
// "text column LIKE pattern" narrows the scan to the rows that start as the pattern does.
int sheetBestIndex(sqlite3_vtab *p, sqlite3_index_info *info)
{
    auto *vt = static_cast<SheetVTab *>(p);
    const int ncols = int(vt->table->columns.size());
    info->estimatedCost = double(vt->table->rows) + 10;
    info->estimatedRows = vt->table->rows;
    info->idxNum = 0;
    // Each condition taken adds one entry here and uses the next argvIndex, so entries and
    // arguments pair up in sheetFilter. "N3,L1,2," stands for a comparison on column 3 whose text
    // cells may have to fail, a LIKE on column 1 and a <> '' on column 2.
    QByteArray nonBlank;
    int argv = 0;
    bool narrowed = false;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (c.usable && textCellsPass(c.op) && c.iColumn >= 0 && c.iColumn < ncols
            && !vt->table->columns[std::size_t(c.iColumn)].textRows.empty()) {
            info->aConstraintUsage[i].argvIndex = ++argv;
            // The cursor only drops text cells here; SQLite still has to compare the numbers.
            info->aConstraintUsage[i].omit = 0;
            nonBlank += 'N' + QByteArray::number(c.iColumn) + ',';
            continue;
        }
        if (c.usable && c.op == SQLITE_INDEX_CONSTRAINT_LIKE && c.iColumn >= 0 && c.iColumn < ncols
            && vt->table->columns[std::size_t(c.iColumn)].kind == Kind::Text) {
            info->aConstraintUsage[i].argvIndex = ++argv;
            info->aConstraintUsage[i].omit = 1; // the cursor applies the whole pattern
            nonBlank += 'L' + QByteArray::number(c.iColumn) + ',';
            narrowed = true;
            continue;
        }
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
        // For 1000 rows this gives 110 with a LIKE and 910 with the other conditions, against 1010
        // with none, so the planner favours plans that use them.
        info->estimatedCost = double(vt->table->rows) * (narrowed ? 0.1 : 0.9) + 10;
    }
    if (info->nOrderBy == 1) {
        const int col = info->aOrderBy[0].iColumn;
        const bool desc = info->aOrderBy[0].desc;
        if (col >= 0 && col < ncols) {
            // The lowest bit is the direction, the rest the column plus one: column 2 descending
            // gives 3 * 2 + 1 = 7, and sheetFilter gets back 7 / 2 - 1 = 2. The values 0 and 1 are
            // left for row order.
            info->idxNum = (col + 1) * 2 + (desc ? 1 : 0);
            info->orderByConsumed = 1;
            // DISTINCT of this one column in its own order: the cursor leaves out repeats.
            const int distinct = sqlite3_vtab_distinct(info);
            // With 2 or 3 SQLite allows repeats to be left out. This column must be the only one
            // used, as rows equal here could differ in another. The top bit of colUsed stands for
            // column 63 and all after it, hence the limit.
            if ((distinct == 2 || distinct == 3) && col < 63 && info->colUsed == (sqlite3_uint64(1) << col))
                info->idxNum |= 1 << 20;
        } else if (col < 0) {
            // A negative column is the rowid, which is the row number, so counting up or down
            // already gives the order.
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
    // SQLite may filter the same cursor many times, as on the inner side of a join, so all scan
    // state is set afresh here.
    c->n = vt->table->rows;
    c->pos = 0;
    const bool distinct = idxNum & (1 << 20);
    idxNum &= ~(1 << 20);
    c->desc = idxNum & 1;
    const int col = idxNum / 2 - 1;
    c->orderColumn = col >= 0 ? &vt->table->columns[std::size_t(col)] : nullptr;
    c->order = c->orderColumn ? &c->orderColumn->orderIndex() : nullptr;
    c->distinct = distinct && col >= 0 && vt->table->columns[std::size_t(col)].kind == Kind::Text
        ? &vt->table->columns[std::size_t(col)] : nullptr;
    c->lastRow = -1;
    c->notEqual.clear();
    c->likes.clear();
    c->numbersOnly.clear();
    c->candidates.clear();
    bool narrowed = false;
    int arg = 0;
    for (const QByteArray &n : QByteArray(idxStr ? idxStr : "").split(',')) {
        if (n.isEmpty() || arg >= argc)
            continue;
        sqlite3_value *v = argv[arg++];
        if (n.startsWith('N')) {
            // Decided on each run, since a bound value can be a number one time and a text the
            // next.
            if (comparesAsNumber(v))
                c->numbersOnly.push_back(&vt->table->columns[std::size_t(n.mid(1).toInt())]);
            continue;
        }
        if (n.startsWith('L')) {
            const ColumnData &column = vt->table->columns[std::size_t(n.mid(1).toInt())];
            const int type = sqlite3_value_type(v);
            // The pattern's text as like() takes it: numbers as the sheet shows them.
            QString pattern;
            if (type == SQLITE_FLOAT) {
                pattern = numberText(sqlite3_value_double(v));
            } else if (type != SQLITE_NULL) {
                const void *t = sqlite3_value_text16(v);
                pattern = QString(static_cast<const QChar *>(t), sqlite3_value_bytes16(v) / 2);
            }
            c->likes.push_back({&column,
                                PooledLike(LikePattern(reinterpret_cast<const char16_t *>(pattern.constData()), pattern.size()),
                                           column.pool->size()),
                                type == SQLITE_NULL});
            if (type == SQLITE_TEXT && likeCandidates(column, pattern, c->candidates, !narrowed))
                narrowed = true;
            continue;
        }
        SheetCursor::NotEqual ne{&vt->table->columns[std::size_t(n.toInt())], false, false, QString()};
        // In SQL a comparison with NULL is NULL, which a WHERE does not count as true, so no row
        // passes.
        if (sqlite3_value_type(v) == SQLITE_NULL) {
            ne.never = true;
        } else {
            const void *t = sqlite3_value_text16(v);
            ne.value = QString(static_cast<const QChar *>(t), sqlite3_value_bytes16(v) / 2);
            ne.blank = ne.value.isEmpty();
        }
        c->notEqual.push_back(std::move(ne));
    }
    // Stops at the first row that passes, or at n, where sheetEof reports the end. The bound is
    // tested first because skip() reads the row at pos.
    while (c->pos < c->n && c->skip())
        ++c->pos;
    return SQLITE_OK;
}

int sheetNext(sqlite3_vtab_cursor *p)
{
    auto *c = static_cast<SheetCursor *>(p);
    // Taken before pos moves, so that skip() compares the coming rows with the one last handed
    // out.
    if (c->distinct && c->pos < c->n)
        c->lastRow = c->row();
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
    // Members left null are features not offered: without xUpdate the tables cannot be written. As
    // xCreate and xConnect are the same function, SQLite also accepts the module's own name as a
    // table, but then no index arrives and sheetConnect refuses.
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

void takeRestOfScan(SheetCursor &cursor, std::vector<quint32> &rows)
{
    if (cursor.distinct) { // each row is compared with the one before
        for (sheetNext(&cursor); cursor.pos < cursor.n; sheetNext(&cursor))
            rows.push_back(cursor.row());
        return;
    }
    // The row the cursor stands on is not appended; the rest begins one further.
    const quint32 from = cursor.pos + 1;
    // Plain means that the order index can be copied as it stands: ascending, with no test that
    // needs a look at single rows.
    const bool plain = cursor.order && !cursor.desc && cursor.candidates.empty() && cursor.likes.empty()
        && cursor.numbersOnly.empty();
    // "column <> ''" in the column's own order (the start-up list): empty and blank cells lead
    // that order, so past them every row passes.
    const bool pastBlanks = plain && cursor.notEqual.size() == 1 && cursor.notEqual[0].blank
        && !cursor.notEqual[0].never && cursor.notEqual[0].column == cursor.orderColumn
        && cursor.orderColumn->kind == Kind::Text;
    if (from < cursor.n && plain && (cursor.notEqual.empty() || pastBlanks)) {
        auto first = cursor.order->begin() + from;
        if (pastBlanks)
            first = std::partition_point(first, cursor.order->end(),
                                         [&](quint32 r) { return cursor.orderColumn->isBlankText(r); });
        rows.insert(rows.end(), first, cursor.order->end());
    } else {
        for (cursor.pos = from; cursor.pos < cursor.n; ++cursor.pos)
            if (!cursor.skip())
                rows.push_back(cursor.row());
    }
    // Leaves the cursor at its end, as stepping through the rows would have done.
    cursor.pos = cursor.n;
}

} // namespace db
