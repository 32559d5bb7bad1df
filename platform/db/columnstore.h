#pragma once
// The workbook as tables of columns: one table per worksheet and per named range, each
// column of one kind chosen from all its non-empty cells so that no value is dropped.

#include "adodb.h"

#include <QString>
#include <QVariant>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace xls { struct Workbook; }

namespace db {

enum class Kind : std::uint8_t { Text, Number, Date, Bool };

// The workbook's strings as they came, shared by all its tables, then the texts this pool
// made itself (numbers among text and the like), so that adding one never moves the many.
// Each table has its own pool, so that tables can be built side by side.
struct StringPool {
    using Strings = std::vector<QString>;
    explicit StringPool(std::shared_ptr<const Strings> shared = {})
        : m_base(shared ? std::move(shared) : std::make_shared<const Strings>())
    {
    }
    const QString &at(std::int32_t i) const
    {
        const std::size_t u = std::size_t(i);
        return u < m_base->size() ? (*m_base)[u] : extra[u - m_base->size()];
    }
    std::size_t baseSize() const { return m_base->size(); }
    std::size_t size() const { return m_base->size() + extra.size(); }
    std::int32_t add(QString s)
    {
        extra.push_back(std::move(s));
        return std::int32_t(size() - 1);
    }
    std::vector<QString> extra;
private:
    std::shared_ptr<const Strings> m_base;
};

struct ColumnData {
    QString name;
    Kind kind = Kind::Text;
    TFieldType type = ftWideString;
    // Text cells are indexes into the table's pool (the workbook's own strings first), so
    // loading a sheet never touches the text itself; -1 is an empty cell.
    std::vector<std::int32_t> idx;
    std::shared_ptr<const StringPool> pool;
    std::int32_t emptyIdx = -2; // every "" cell of a sheet shares this index
    std::vector<double> num;   // other kinds: NaN is an empty cell (days for dates, 0/1 for bools)
    // A column with few cells among many rows keeps only those, so that one cell far down a
    // sheet costs one entry, not a column of empties: `at` lists their rows in ascending
    // order and idx/num hold the values at the same positions; `rows` is the column's length.
    bool sparse = false;
    std::vector<quint32> at;
    std::size_t rows = 0;
    // A number column may hold a few text cells (a price "POA" among costs): their rows in
    // ascending order and their pool indexes at the same positions; num is NaN there.
    std::vector<quint32> textRows;
    std::vector<std::int32_t> textIdx;

    std::size_t size() const { return sparse ? rows : kind == Kind::Text ? idx.size() : num.size(); }
    bool isNull(std::size_t r) const
    {
        if (kind == Kind::Text)
            return (sparse ? sparseText(r) : idx[r]) < 0;
        return std::isnan(sparse ? sparseNumber(r) : num[r]) && (textRows.empty() || numberColumnText(r) < 0);
    }
    // A cell that holds text: any cell of a text column, the text cells of a number column.
    bool isText(std::size_t r) const
    {
        if (kind == Kind::Text)
            return !isNull(r);
        return !textRows.empty() && std::isnan(number(r)) && numberColumnText(r) >= 0;
    }
    bool isBlankText(std::size_t r) const { const std::int32_t i = textIndex(r); return i < 0 || i == emptyIdx; } // null or ""
    const QString &text(std::size_t r) const { return pool->at(textIndex(r)); } // a text cell
    std::int32_t textIndex(std::size_t r) const
    {
        if (kind != Kind::Text)
            return std::isnan(number(r)) ? numberColumnText(r) : -1;
        return sparse ? sparseText(r) : idx[r];
    }
    double number(std::size_t r) const { return sparse ? sparseNumber(r) : num[r]; }
    QVariant value(std::size_t r) const;
    QString display(std::size_t r) const;

    // Rows in the order of the column's collation (empty cells first, ties by row).
    const std::vector<quint32> &orderIndex() const;
private:
    // Out of line, so that the full columns' accessors stay small enough to inline.
    std::int32_t sparseText(std::size_t r) const;
    double sparseNumber(std::size_t r) const;
    std::int32_t numberColumnText(std::size_t r) const;
    mutable std::shared_ptr<std::vector<quint32>> m_order;
};

inline constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

struct Table {
    QString name;       // "Sheet$" for a worksheet, the plain name for a named range
    bool worksheet = true;
    quint32 rows = 0;
    std::vector<ColumnData> columns;
};

struct Store {
    std::vector<std::shared_ptr<const Table>> tables; // worksheets in workbook order, then ranges
};

// A column whose cells are more than half numbers is a number column; its other cells keep
// their text. Fewer numbers leave it a text column that shows them as the sheet does.
inline bool mostlyNumbers(std::uint64_t numbers, std::uint64_t cells) { return numbers * 2 > cells; }

// Builds the store, taking over the workbook's strings and freeing its cells; with header false the columns are
// named F1, F2, ... and row 1 is data. `firstSheetBuilt`, when given, gets the first worksheet's
// table as soon as it is built, on the calling thread, while a big workbook's other tables are
// still being built beside it.
std::shared_ptr<Store> buildStore(xls::Workbook &wb, bool header,
                                  const std::function<void(const std::shared_ptr<const Table> &)> &firstSheetBuilt = {});

// Lets a store go on a thread of its own where this is its last holder: a big list's tables
// take a while to free, and nobody needs to wait for that. awaitReleased waits for every store
// let go so far (a read that follows does not hold two lists at once); the program's end waits
// for them too.
void releaseBeside(std::shared_ptr<const Store> store);
void awaitReleased();

// Column names unique without regard to case (SQLite's rule): empty or repeated names
// become F<position>. NUL characters are dropped: SQLite takes a declared name as a C string
// and would cut it there.
void makeUniqueNames(std::vector<QString> &names);

} // namespace db
