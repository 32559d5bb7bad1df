#pragma once
// How values of the column store and names reach SQLite; shared by the sheet tables, the
// statements and the filters.

#include "columnstore.h"

#include <QString>

struct sqlite3_context;
struct sqlite3_stmt;

namespace db {

inline const void *u16(const QString &s) { return static_cast<const void *>(s.constData()); }
inline int bytes16(const QString &s) { return int(s.size() * 2); }

// A double-quoted identifier: any name, inner quotes doubled.
QString dq(const QString &name);
// One column of a CREATE TABLE for a virtual table: text columns sort without regard to case.
QString columnDecl(const ColumnData &c, const QString &name);
void emitValue(sqlite3_context *ctx, const ColumnData &c, std::size_t r);
QString fromUtf16(const void *p);

struct Statement {
    sqlite3_stmt *st = nullptr;
    ~Statement();
};

} // namespace db
