#pragma once
// The virtual table module that shows one table of the column store to SQLite.

#include "columnstore.h"
#include "sqltext.h"

#include <QString>
#include <sqlite3.h>

#include <memory>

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
    // "text column <> value" conditions the cursor applies itself; planned only for the
    // value '' (then no text is read), checked in full for any other.
    struct NotEqual {
        const ColumnData *column;
        bool blank;      // value is ''
        bool never;      // value is NULL: nothing passes
        QString value;
    };
    std::vector<NotEqual> notEqual;
    bool desc = false;
    quint32 pos = 0;
    quint32 n = 0;
    bool skip() const
    {
        const quint32 r = row();
        for (const NotEqual &ne : notEqual) {
            if (ne.never || ne.column->isNull(r))
                return true;
            if (ne.blank ? ne.column->isBlankText(r) : compareText(ne.column->text(r), ne.value) == 0)
                return true;
        }
        return false;
    }
    quint32 row() const
    {
        if (!order)
            return desc ? n - 1 - pos : pos;
        return desc ? (*order)[n - 1 - pos] : (*order)[pos];
    }
};

const sqlite3_module &sheetModule();

} // namespace db
