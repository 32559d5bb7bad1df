#pragma once
// The virtual table module that shows one table of the column store to SQLite.

#include "columnstore.h"
#include "sqltext.h"

#include <QString>
#include <sqlite3.h>

#include <memory>
#include <vector>

namespace db {

class Engine;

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
    const ColumnData *orderColumn = nullptr; // the column whose order the scan follows
    // "text column <> value" conditions the cursor applies itself; planned only for the
    // value '' (then no text is read), checked in full for any other.
    struct NotEqual {
        const ColumnData *column;
        bool blank;      // value is ''
        bool never;      // value is NULL: nothing passes
        QString value;
    };
    std::vector<NotEqual> notEqual;
    // "text column LIKE pattern" conditions the cursor applies itself, with the matcher the
    // connection's like() uses.
    struct Like {
        const ColumnData *column;
        PooledLike pattern;
        bool never; // the pattern is NULL
    };
    std::vector<Like> likes;
    // Number columns compared with a number (see textCellsPass): their text cells fail.
    std::vector<const ColumnData *> numbersOnly;
    // Rows that may pass a "text column LIKE 'prefix...'" condition, from the column's order
    // index; empty when no such condition narrows the scan. SQLite still checks each row.
    std::vector<bool> candidates;
    // With a DISTINCT over the ordered column alone, rows equal to the one before are left out.
    const ColumnData *distinct = nullptr;
    qint64 lastRow = -1;
    bool desc = false;
    quint32 pos = 0;
    quint32 n = 0;
    bool skip() const
    {
        const quint32 r = row();
        if (!candidates.empty() && !candidates[r])
            return true;
        if (distinct && lastRow >= 0 && sameValue(*distinct, quint32(lastRow), r))
            return true;
        for (const Like &l : likes) {
            if (l.never || l.column->isNull(r) || !l.pattern.matches(l.column->text(r), l.column->textIndex(r)))
                return true;
        }
        for (const ColumnData *c : numbersOnly)
            if (c->isText(r))
                return true;
        for (const NotEqual &ne : notEqual) {
            if (ne.never || ne.column->isNull(r))
                return true;
            if (ne.blank ? ne.column->isBlankText(r) : compareText(ne.column->text(r), ne.value) == 0)
                return true;
        }
        return false;
    }
    static bool sameValue(const ColumnData &c, quint32 a, quint32 b)
    {
        if (c.isNull(a) || c.isNull(b))
            return c.isNull(a) && c.isNull(b);
        return c.textIndex(a) == c.textIndex(b) || c.text(a) == c.text(b);
    }
    quint32 row() const
    {
        if (!order)
            return desc ? n - 1 - pos : pos;
        return desc ? (*order)[n - 1 - pos] : (*order)[pos];
    }
};

const sqlite3_module &sheetModule();

// Moves the cursor on through the rest of its scan, appending each row it stops at: the rows
// SQLite's further steps would yield from a loop that only reads row ids.
void takeRestOfScan(SheetCursor &cursor, std::vector<quint32> &rows);

} // namespace db
