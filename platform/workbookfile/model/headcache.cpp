#include "headcache.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <mutex>

namespace xls::headcache {

namespace {

// Rows kept from a whole read: more than any caller asks of a head read.
constexpr std::uint32_t KeptRows = 64;

// A head without its string table, which would cost a slot for every string of the book:
// the few texts its cells use are kept aside by index.
struct Entry {
    QString path;
    FileId id;
    std::uint32_t rows = 0;
    Workbook head; // strings empty
    std::size_t stringCount = 0;
    std::vector<std::pair<std::int32_t, QString>> texts;
};

std::mutex lock;
std::optional<Entry> entry;

// wb's sheets cut to rows 0..maxRows-1, without strings; `cut`: a cell was left out; `used`:
// the string indices the kept cells refer to.
Workbook cutSheets(const Workbook &wb, std::uint32_t maxRows, bool &cut, std::vector<std::int32_t> &used)
{
    Workbook out;
    out.biffVersion = wb.biffVersion;
    out.dateMode = wb.dateMode;
    out.codepage = wb.codepage;
    out.names = wb.names;
    cut = false;
    out.sheets.reserve(wb.sheets.size());
    for (const Sheet &s : wb.sheets) {
        Sheet h;
        h.name = s.name;
        h.visibility = s.visibility;
        h.kind = s.kind;
        h.rawKind = s.rawKind;
        std::uint32_t maxCol = 0;
        for (const Cell &c : s.cells) {
            if (c.row >= maxRows) {
                cut = true;
                break; // cells are row-major
            }
            h.cells.push_back(c);
            h.nrows = std::uint32_t(c.row) + 1;
            maxCol = std::max<std::uint32_t>(maxCol, c.col);
            if (c.text >= 0)
                used.push_back(c.text);
        }
        h.ncols = h.cells.empty() ? 0 : maxCol + 1;
        out.sheets.push_back(std::move(h));
    }
    return out;
}

} // namespace

std::optional<FileId> fileId(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.isFile())
        return std::nullopt;
    // A file written over in place keeps its birth time but not its modification time; one
    // replaced by another (remove and copy, or the atomic save's rename) gets new times.
    auto ms = [&](QFileDevice::FileTime which) {
        const QDateTime t = fi.fileTime(which);
        return t.isValid() ? t.toMSecsSinceEpoch() : qint64(-1);
    };
    return FileId{fi.size(), ms(QFileDevice::FileModificationTime), ms(QFileDevice::FileMetadataChangeTime),
                  ms(QFileDevice::FileBirthTime)};
}

std::optional<Workbook> find(const QString &path, const FileId &id, std::uint32_t maxRows)
{
    const std::lock_guard guard(lock);
    if (!entry || entry->path != path || !(entry->id == id) || maxRows == 0 || maxRows > entry->rows)
        return std::nullopt;
    bool cut = false;
    std::vector<std::int32_t> used;
    Workbook out = cutSheets(entry->head, maxRows, cut, used);
    out.complete = entry->head.complete && !cut;
    if (out.complete) { // nothing left out: every string, by its own index
        out.strings.resize(entry->stringCount);
        for (const auto &[i, t] : entry->texts)
            out.strings[std::size_t(i)] = t;
        return out;
    }
    // Only the texts the kept cells use, renumbered: a slot for every string of a big book
    // would cost more than the rest of the head.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    out.strings.resize(used.size());
    for (const auto &[i, t] : entry->texts) {
        const auto at = std::lower_bound(used.begin(), used.end(), i);
        if (at != used.end() && *at == i)
            out.strings[std::size_t(at - used.begin())] = t;
    }
    for (Sheet &sheet : out.sheets)
        for (Cell &c : sheet.cells)
            if (c.text >= 0)
                c.text = std::int32_t(std::lower_bound(used.begin(), used.end(), c.text) - used.begin());
    return out;
}

void store(const QString &path, const FileId &id, const Workbook &wb, std::uint32_t rowsRead)
{
    // A head read keeps just its own rows; a whole read a few more than any head asks.
    const std::uint32_t rows = rowsRead ? rowsRead : KeptRows;
    Entry e{path, id, rows, {}, wb.strings.size(), {}};
    bool cut = false;
    std::vector<std::int32_t> used;
    e.head = cutSheets(wb, rows, cut, used);
    e.head.complete = wb.complete && !cut;
    if (e.head.complete) {
        used.resize(wb.strings.size());
        for (std::size_t i = 0; i < used.size(); ++i)
            used[i] = std::int32_t(i);
    } else {
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
    }
    // Own copies: the reader's strings share large blocks that a few kept texts must not pin.
    for (const std::int32_t i : used) {
        if (std::size_t(i) >= wb.strings.size())
            continue;
        const QString &t = wb.strings[std::size_t(i)];
        e.texts.emplace_back(i, t.isNull() ? QString() : QString(t.constData(), t.size()));
    }
    const std::lock_guard guard(lock);
    entry = std::move(e);
}

void clear()
{
    const std::lock_guard guard(lock);
    entry.reset();
}

} // namespace xls::headcache
