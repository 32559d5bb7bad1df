#pragma once
// In-memory model of a workbook, whatever file it came from: the cells, sheets and names every
// format's reader fills in (biff/, xlsx/) and everything above the readers sees. Opening a file
// is workbookfile.h's.

#include <QString>
#include <QStringList>
#include <QByteArray>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace xls {

enum class CellType : std::uint8_t { Empty = 0, Text, Number, Date, Boolean, Error };

// One non-empty cell. Text lives in Workbook::strings (shared, so repeated SST strings cost
// nothing); numbers, dates (serial in the workbook's date mode), booleans (0/1) and error
// codes (BIFF error byte) live in `number`.
struct Cell {
    double number = 0;
    // Packed in one word, so that a cell takes 16 bytes: the big price lists hold millions.
    std::uint64_t row : 20 = 0;       // 0-based; an .xlsx sheet has at most 1,048,576 rows
    std::uint64_t col : 14 = 0;       // 0-based; and 16,384 columns
    CellType type : 3 = CellType::Empty;
    bool formula : 1 = false;         // value is a formula's cached result
    std::int64_t text : 26 = -1;      // index into Workbook::strings for Text cells
};
#if !defined(_MSC_VER) // MSVC does not pack bit-fields of different types into one word
static_assert(sizeof(Cell) == 16);
#endif

// The most rows and columns any sheet holds (.xlsx); the older formats hold fewer.
constexpr std::uint32_t MaxRows = 1048576;
constexpr std::uint32_t MaxColumns = 16384;
// Text cells index Workbook::strings in Cell::text's 26 bits.
constexpr std::size_t MaxStrings = (std::size_t(1) << 25) - 1;

enum class SheetKind : std::uint8_t { Worksheet, Macro, Chart, VBModule, Unknown };
enum class Visibility : std::uint8_t { Visible, Hidden, VeryHidden };

struct Sheet {
    QString name;
    Visibility visibility = Visibility::Visible;
    SheetKind kind = SheetKind::Worksheet;
    std::uint8_t rawKind = 0;          // BOUNDSHEET type byte, for Unknown kinds
    std::vector<Cell> cells;           // row-major, one entry per (row, col), no Empty cells
    std::uint32_t nrows = 0;           // 1 + last row holding a cell (0 when none)
    std::uint32_t ncols = 0;           // 1 + last column holding a cell (0 when none)

    const Cell *find(std::uint32_t row, std::uint32_t col) const; // nullptr when empty
};

// Puts cells in row-major order with one entry per (row, col); where a file holds a cell
// twice, the later one wins.
void orderCells(std::vector<Cell> &cells);

// A defined name. When it refers to one rectangular area of a sheet, sheet >= 0 and the
// area is filled in; other names (formulas, several areas, external) keep sheet = -1.
struct DefinedName {
    QString name;
    int scopeSheet = -1;               // -1: workbook-wide; else local to that sheet index
    bool builtin = false;              // _FilterDatabase, Print_Area, ...
    bool hidden = false;
    bool macro = false;                // names a function or command macro, not a range
    int sheet = -1;
    std::uint32_t firstRow = 0, lastRow = 0;
    std::uint16_t firstCol = 0, lastCol = 0;
};

struct Workbook {
    int biffVersion = 80;              // 80 BIFF8, 50 BIFF5/7, 40/30/20 BIFF4/3/2, 0 an .xlsx package
    int dateMode = 0;                  // 0: 1900 system, 1: 1904 system
    int codepage = 1200;
    // False after a head-only read (ReadOptions::maxRows) that left cells or strings out.
    bool complete = true;
    // The shared string table first, by its own indices, then the texts of cells that carry
    // their own. After a head-only read the shared strings no kept cell refers to are null, or,
    // for a head kept from an earlier read of the same file, left out and the rest renumbered.
    std::vector<QString> strings;
    std::vector<Sheet> sheets;         // every BOUNDSHEET entry, in workbook order
    std::vector<DefinedName> names;

    QString text(const Cell &c) const { return c.text >= 0 ? strings[std::size_t(c.text)] : QString(); }
    // Display form of any cell: text as is, numbers in the shortest round-trip form
    // (integers without ".0"), booleans "TRUE"/"FALSE", errors "#DIV/0!" and so on.
    QString displayText(const Cell &c) const;
    int sheetIndex(const QString &name) const; // exact match; -1 when absent
};

QString errorText(int code); // "#NULL!", "#DIV/0!", ... for a BIFF error byte

class Error : public std::runtime_error {
public:
    enum class Kind {
        Io,            // cannot open or read the file
        NotCompound,   // not a compound file at all (text, image, empty, zip/xlsx, ...)
        NoWorkbook,    // compound file without a workbook stream
        OlderFormat,   // BIFF2..BIFF4 when written (they are read), an Excel 4.0 workbook of several sheets
        Encrypted,     // FILEPASS: password-protected
        Damaged,       // truncated, loops, out-of-range sectors, malformed records
        // Refusals of a save:
        ReadOnly,      // the file or its folder may not be written
        Changed,       // the file changed or vanished since it was read
        InUse,         // a spreadsheet application has the file open
        Refused        // a change the workbook cannot take (part of an array formula)
    };
    Error(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message) {}
    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
private:
    Kind m_kind;
    QString m_message;
};

// A text index as Cell::text holds it; throws Refused for one it cannot (a workbook of more
// than MaxStrings texts), rather than let it wrap to another text.
inline std::int32_t cellTextIndex(std::int64_t i)
{
    if (i > std::int64_t(MaxStrings) || i < -std::int64_t(MaxStrings))
        throw Error(Error::Kind::Refused, QStringLiteral("The workbook holds more than 33 million texts: more than this "
                                                         "program can hold. Split the price list into several workbooks"));
    return std::int32_t(i);
}

struct ReadOptions {
    // 0: every row. Otherwise only the head of each worksheet: cells of rows 0..maxRows-1.
    // Every sheet is still listed and the whole file is still checked, so a damaged file
    // fails just as a whole read would; only cells and texts past the head are not built.
    // A sheet's nrows and ncols then describe the cells kept.
    std::uint32_t maxRows = 0;
    // The password tried on a workbook saved encrypted: the one spreadsheet applications use
    // for workbooks that are only protected, not locked (a setting, not a secret).
    QString password = QStringLiteral("VelvetSweatshop");
};

} // namespace xls
