#pragma once
// How values of the column store and names reach SQLite; shared by the sheet tables, the
// statements and the filters.

#include "columnstore.h"

#include <QString>

struct sqlite3_context;
struct sqlite3_stmt;
struct sqlite3_value;

namespace db {

inline const void *u16(const QString &s) { return static_cast<const void *>(s.constData()); }
inline int bytes16(const QString &s) { return int(s.size() * 2); }

// A double-quoted identifier: any name, inner quotes doubled.
QString dq(const QString &name);
// One column of a CREATE TABLE for a virtual table: text columns sort without regard to case.
QString columnDecl(const ColumnData &c, const QString &name);
void emitValue(sqlite3_context *ctx, const ColumnData &c, std::size_t r);

// SQLite ranks any text above every number, so "column > number", ">=", "<>" and "IS NOT"
// would hold for the text cells of a number column. A comparison with a number never matches
// a text cell: the tables take these conditions and leave such rows out, SQLite checking the
// rest as usual. textCellsPass tells the operators, comparesAsNumber the values (a number, or
// a text that reads as one, as the column's affinity makes it).
bool textCellsPass(unsigned char op);
bool comparesAsNumber(sqlite3_value *v);
QString fromUtf16(const void *p);

struct Statement {
    sqlite3_stmt *st = nullptr;
    ~Statement();
};

} // namespace db
