/*
 * Decides for each row of a result whether it meets a filter expression, and returns the answers
 * indexed by the result's own row numbers. A filter made only of like terms over text columns is
 * parsed and matched here directly. Other text goes to a short-lived in-memory SQLite connection,
 * where a read-only virtual table exposes the result and the rowids of a SELECT mark the rows that
 * pass. Both paths can visit rows in sheet order, so position and row number must be kept apart
 * throughout. The table only points at the result and the visiting order, which must outlive the
 * connection.
 */
#include "resultfilter.h"
#include "sqltext.h"
#include "sqlvalue.h"

#include <sqlite3.h>

#include <optional>

namespace db {

namespace {

// Borrows both pointers and owns neither. A null visit means the result's order is used as it
// stands.
struct ResultVTab : sqlite3_vtab {
    const Result *result = nullptr;
    const std::vector<quint32> *visit = nullptr;
};

// Visits the result's rows in their order in the sheet, which is the order of the text in
// memory, rather than in the result's order.
struct ResultCursor : sqlite3_vtab_cursor {
    // A position in the visiting order, not a row number; row() converts it.
    quint32 pos = 0;
    std::vector<int> numbersOnly; // columns compared with a number: their text cells fail
    // With visit {1, 2, 0}, position 0 stands for result row 1. The position must be below the row
    // count, since visit is read unchecked.
    quint32 row() const
    {
        const auto *vt = static_cast<const ResultVTab *>(pVtab);
        return vt->visit ? (*vt->visit)[pos] : pos;
    }
    // True when any of the listed columns holds text in the current row. One such cell is enough
    // to drop the row.
    bool skip() const
    {
        const Result *r = static_cast<const ResultVTab *>(pVtab)->result;
        for (int c : numbersOnly)
            if (r->column(c).isText(r->index(row(), c)))
                return true;
        return false;
    }
    // Leaves pos on a row to report or at the row count, which resultEof takes as the end. The
    // bound is tested before skip(), because skip() reads the current row. Both resultFilter and
    // resultNext must finish with this call.
    void settle()
    {
        const quint32 n = static_cast<const ResultVTab *>(pVtab)->result->rows;
        while (pos < n && skip())
            ++pos;
    }
};

// Handed to SQLite as the module's aux pointer, so it has to stay in place until the connection is
// closed.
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
    // A table declaration with repeated column names is refused. likeTerms makes the names unique
    // in the same way, so a name means the same column on both paths.
    makeUniqueNames(names);
    QStringList decls;
    for (std::size_t i = 0; i < names.size(); ++i)
        decls << columnDecl(*result->cols[i].data, names[i]);
    // A table needs at least one column, so a result without any gets a placeholder, for which
    // resultColumn returns NULL.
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

// Tells resultFilter which columns need a look at their text cells. SQLite ranks text above
// numbers when it compares the two, so a text cell could otherwise pass a test such as > 5.
int resultBestIndex(sqlite3_vtab *p, sqlite3_index_info *info)
{
    const Result *result = static_cast<ResultVTab *>(p)->result;
    info->estimatedCost = double(result->rows) + 10;
    QByteArray plan;
    int argv = 0;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        // Left out are the rowid, whose column number is negative, the placeholder column, and
        // columns with no entries in textRows.
        if (!c.usable || !textCellsPass(c.op) || c.iColumn < 0 || std::size_t(c.iColumn) >= result->cols.size()
            || result->column(c.iColumn).textRows.empty())
            continue;
        // Arguments are numbered from 1 in the order the columns join the plan, so constraints on
        // columns 2 and 0 give "2,0," with their values in argv[0] and argv[1]. The omit flag
        // stays unset, so SQLite still tests the constraint on the rows it receives.
        info->aConstraintUsage[i].argvIndex = ++argv;
        plan += QByteArray::number(c.iColumn) + ',';
    }
    if (!plan.isEmpty()) {
        // The string must come from SQLite's allocator, because needToFreeIdxStr makes SQLite
        // release it.
        info->idxStr = sqlite3_mprintf("%s", plan.constData());
        info->needToFreeIdxStr = 1;
    }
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

// Starts a scan, possibly again on the same cursor, so the position and column list are reset
// first.
int resultFilter(sqlite3_vtab_cursor *p, int, const char *idxStr, int argc, sqlite3_value **argv)
{
    auto *c = static_cast<ResultCursor *>(p);
    c->pos = 0;
    c->numbersOnly.clear();
    int arg = 0;
    // Columns and arguments advance together: arg++ runs even when the value does not compare as a
    // number. The empty piece after the last comma is skipped before it can use up an argument.
    for (const QByteArray &n : QByteArray(idxStr ? idxStr : "").split(','))
        if (!n.isEmpty() && arg < argc && comparesAsNumber(argv[arg++]))
            c->numbersOnly.push_back(n.toInt());
    c->settle();
    return SQLITE_OK;
}

int resultNext(sqlite3_vtab_cursor *p)
{
    auto *c = static_cast<ResultCursor *>(p);
    ++c->pos;
    c->settle();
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

// Reports the row number in the result, not the scan position, which lets filterRows index its
// answer by rowid whatever the visiting order.
int resultRowid(sqlite3_vtab_cursor *p, sqlite3_int64 *rowid)
{
    *rowid = static_cast<ResultCursor *>(p)->row();
    return SQLITE_OK;
}

sqlite3_module makeResultModule()
{
    // Hooks not set here stay null; without xUpdate the table cannot be written to.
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

// Once setup is false, only selecting, reading columns and calling functions are allowed. A denied
// action makes the prepare fail, so the filter ends in an error.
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

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Folds only A to Z, as SQLite does for identifiers: "NAME" equals "name", but "Ä" and "ä" stay
// different.
bool sameAsciiNoCase(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// The column pointer refers into the result, so a term must not outlive it.
struct LikeTerm {
    const ColumnData *column;
    int col;
    LikePattern pattern;
};

// The filters the find box writes, "(Field like 'text')" joined by " AND ", over text
// columns. They are answered straight from the columns with the matcher SQLite would call,
// without the engine's work for every row; any other text goes to SQLite.
std::optional<std::vector<LikeTerm>> likeTerms(const Result &result, const QString &filter)
{
    // An empty optional does not mean that the filter is wrong, only that SQLite must judge it. An
    // empty filter ends up there too.
    std::vector<QString> names;
    for (const Result::Col &c : result.cols)
        names.push_back(c.name);
    makeUniqueNames(names);

    const qsizetype n = filter.size();
    qsizetype i = 0;
    // Skips blanks and tells whether there were any, so a caller can demand a separator or ignore
    // the answer.
    auto blanks = [&] {
        const qsizetype from = i;
        while (i < n && isBlank(filter[i]))
            ++i;
        return i > from;
    };
    // Moves on only after a match and does not check where the word ends; callers do that by
    // requiring a blank after it.
    auto word = [&](QLatin1StringView w) {
        if (filter.mid(i, w.size()).compare(w, Qt::CaseInsensitive) != 0)
            return false;
        i += w.size();
        return true;
    };
    std::vector<LikeTerm> terms;
    while (true) {
        blanks();
        if (i >= n || filter[i] != u'(')
            return std::nullopt;
        ++i;
        blanks();
        QString name;
        bool plain = false;
        if (i < n && (filter[i] == u'[' || filter[i] == u'"')) {
            const QChar close = filter[i] == u'[' ? QChar(u']') : QChar(u'"');
            for (++i;; ++i) {
                if (i >= n)
                    return std::nullopt;
                if (filter[i] == close) {
                    // Only the double-quoted form has an escape, so "a""b" gives a"b, while a
                    // bracketed name ends at its first "]". This matches what QuoteIdent writes.
                    if (close == u'"' && i + 1 < n && filter[i + 1] == u'"') {
                        name += close;
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += filter[i];
            }
        } else {
            while (i < n && filter[i].unicode() < 0x80 && (filter[i].isLetterOrNumber() || filter[i] == u'_'))
                name += filter[i++];
            // A keyword is no name to SQLite: leave such text to SQLite's own verdict.
            if (name.isEmpty() || QuoteField(name) != name)
                return std::nullopt;
            plain = true;
        }
        // blanks() must come first in the test, since it also moves past the gap. After a quoted
        // name the gap is optional, as in [Name]like 'x'.
        if (!blanks() && plain)
            return std::nullopt;
        if (!word(QLatin1StringView("like")) || !blanks() || i >= n || filter[i] != u'\'')
            return std::nullopt;
        QString text;
        for (++i;; ++i) {
            if (i >= n)
                return std::nullopt;
            // A doubled quote is one quote in the text: 'O''Brien' gives O'Brien.
            if (filter[i] == u'\'') {
                if (i + 1 < n && filter[i + 1] == u'\'') {
                    text += QLatin1Char('\'');
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            text += filter[i];
        }
        blanks();
        if (i >= n || filter[i] != u')')
            return std::nullopt;
        ++i;
        int col = -1;
        for (std::size_t c = 0; c < names.size(); ++c)
            if (sameAsciiNoCase(names[c], name))
                col = int(c);
        // An unknown name goes to SQLite for its error message, and a column of another kind goes
        // there because the matcher here reads text cells only.
        if (col < 0 || result.column(col).kind != Kind::Text)
            return std::nullopt;
        terms.push_back({&result.column(col), col,
                         LikePattern(reinterpret_cast<const char16_t *>(text.constData()), text.size())});
        // Trailing blanks are fine at the end, but more text must be AND with blanks on both
        // sides. A trailing AND returns to the top of the loop and is rejected there.
        const bool spaced = blanks();
        if (i >= n)
            return terms;
        if (!spaced || !word(QLatin1StringView("AND")) || !blanks())
            return std::nullopt;
    }
}

// The result's rows in their order in the sheet, which is the order of the text in memory:
// reading the texts in that order is several times faster than in the result's order.
std::vector<quint32> sheetOrder(const Result &result)
{
    // An empty answer means no reordering, as for a result without a table or with at most one
    // source row.
    std::vector<quint32> visit;
    if (!result.table || result.srcRows.size() <= 1)
        return visit;
    // Inverts srcRows: {7, 2, 5} sets at[7]=0, at[2]=1 and at[5]=2, and reading upwards gives
    // visit {1, 2, 0}. Source rows must be distinct, because callers index visit up to the row
    // count.
    std::vector<qint32> at(result.table->rows, -1);
    for (quint32 r = 0; r < result.rows; ++r)
        at[result.srcRows[r]] = qint32(r);
    visit.reserve(result.rows);
    for (qint32 r : at)
        if (r >= 0)
            visit.push_back(quint32(r));
    return visit;
}

} // namespace

// Throws EDatabaseError when SQLite rejects the filter or fails while running it. The line breaks
// around the filter in the SQL keep a trailing "--" comment from swallowing the closing
// parenthesis.
std::vector<bool> filterRows(const Result &result, const QString &filter)
{
    const auto terms = likeTerms(result, filter);
    FilterInput input{&result, sheetOrder(result)};
    if (terms) {
        // Kept in the same order as terms, since one index addresses both.
        std::vector<PooledLike> likes;
        likes.reserve(terms->size());
        for (const LikeTerm &t : *terms)
            likes.emplace_back(t.pattern, t.column->pool->size());
        std::vector<bool> pass(result.rows, false);
        for (quint32 k = 0; k < result.rows; ++k) {
            // k counts visits and r is the result row; the cell is looked up and the answer stored
            // by r.
            const quint32 r = input.visit.empty() ? k : input.visit[k];
            bool all = true;
            for (std::size_t term = 0; term < terms->size(); ++term) {
                const LikeTerm &t = (*terms)[term];
                const std::size_t at = result.index(r, t.col);
                // A null cell fails its term, as NULL like 'x' is never true in SQLite. The terms
                // are joined by AND, so the first failure settles the row.
                if (t.column->isNull(at) || !likes[term].matches(t.column->text(at), t.column->textIndex(at))) {
                    all = false;
                    break;
                }
            }
            pass[r] = all;
        }
        return pass;
    }

    const QString kDbError = QStringLiteral("EDatabaseError");
    sqlite3 *db = nullptr;
    // Holds a reference because db is filled in later. It closes the connection on every exit,
    // including a throw, and closing a null handle does nothing.
    struct Closer {
        sqlite3 *&db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    FilterAuth auth;
    auto error = [&](const QString &why) {
        return KindError(kDbError, QStringLiteral("Cannot apply the filter \"%1\": %2").arg(filter, why));
    };
    if (sqlite3_open16(u":memory:", &db) != SQLITE_OK || noQuotedStrings(db) != SQLITE_OK
        || registerTextFunctions(db) != SQLITE_OK
        || sqlite3_create_module(db, "result", &kResultModule, &input) != SQLITE_OK
        || sqlite3_exec(db, "CREATE VIRTUAL TABLE r USING result", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw error(db ? fromUtf16(sqlite3_errmsg16(db)) : QStringLiteral("no engine"));
    // Installed after the virtual table exists, because the authorizer would refuse its creation
    // once setup is false.
    sqlite3_set_authorizer(db, filterAuthorize, &auth);
    auth.setup = false;

    // The expression stands alone in the WHERE clause; a text that would end it early
    // (a second statement) is refused, and the authorizer allows nothing but reading.
    const QString sql = QStringLiteral("SELECT rowid FROM r WHERE (\n") + filter + QStringLiteral("\n)");
    Statement s;
    const void *tail = nullptr;
    if (sqlite3_prepare16_v2(db, u16(sql), bytes16(sql), &s.st, &tail) != SQLITE_OK)
        throw error(fromUtf16(sqlite3_errmsg16(db)));
    // The tail must be the very end of the SQL. A filter such as 1); SELECT (1 leaves text after
    // the first statement and is refused.
    if (!s.st || static_cast<const QChar *>(tail) - sql.constData() != sql.size())
        throw error(QStringLiteral("not a single expression"));
    // An unbound parameter would silently count as NULL, so it is reported instead.
    if (sqlite3_bind_parameter_count(s.st) > 0)
        throw error(QStringLiteral("parameters are not allowed in a filter"));
    std::vector<bool> pass(result.rows, false);
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        const sqlite3_int64 r = sqlite3_column_int64(s.st, 0);
        if (r >= 0 && quint64(r) < result.rows)
            pass[std::size_t(r)] = true;
    }
    // Any ending other than SQLITE_DONE is an error, and the rows marked so far are discarded.
    if (rc != SQLITE_DONE)
        throw error(fromUtf16(sqlite3_errmsg16(db)));
    return pass;
}

} // namespace db
