#pragma once
// The SQLite side: one in-memory database per connection whose tables are virtual tables over
// the column store, and statement runs that keep row references where the statement streams
// the rows of one table.

#include "adodb.h"
#include "columnstore.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

struct sqlite3;

namespace db {

struct SheetVTab;

// One statement's rows. Columns that come straight from one table read the column store
// through srcRows; the others hold their own values.
struct Result {
    struct Col {
        QString name;
        const ColumnData *data = nullptr;
        bool referenced = false;
    };
    std::shared_ptr<const Table> table;
    std::shared_ptr<const Store> store;
    std::vector<quint32> srcRows;
    std::vector<ColumnData> owned;
    std::vector<Col> cols;
    quint32 rows = 0;

    const ColumnData &column(int c) const { return *cols[std::size_t(c)].data; }
    std::size_t index(quint32 r, int c) const { return cols[std::size_t(c)].referenced ? srcRows[r] : r; }
};

class Engine {
public:
    // Registers every table of the store under "main" and under the schema name.
    Engine(std::shared_ptr<const Store> store, const QString &schema);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Runs one read-only statement. Throws KindError "EOleException".
    std::shared_ptr<Result> run(const QString &sql, const std::vector<TParameter> &params,
                                int timeoutSeconds);

    const Store &store() const { return *m_store; }

    // Internal to the virtual table module.
    std::shared_ptr<const Store> m_store;
    QHash<QString, SheetVTab *> m_vtabs; // "schema\x1ftable", lower case
    bool m_setup = true;
    bool m_denied = false;

private:
    bool streams(const QString &sql, bool *bare = nullptr);
    [[noreturn]] void fail(const QString &fallback = QString());
    sqlite3 *m_db = nullptr;
};

} // namespace db
