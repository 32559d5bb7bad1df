#pragma once
// The head of the last workbook read, kept while its file stays the same. The program reads
// the whole price list once and then asks for its first rows twice more (sheet name, vendor,
// margin): those come from here instead of another pass over the file.

#include "workbook.h"

#include <optional>

namespace xls::headcache {

// What tells one version of a file from another: its size and times (milliseconds, -1 where
// the file system keeps no such time).
struct FileId {
    qint64 size = -1, modifiedMs = -1, changedMs = -1, bornMs = -1;
    bool operator==(const FileId &) const = default;
};
std::optional<FileId> fileId(const QString &path);

// The first maxRows rows of a workbook read from path, exactly as a head-only read of the
// same file gives them, or nothing when the file changed or was not read.
std::optional<Workbook> find(const QString &path, const FileId &id, std::uint32_t maxRows);
// Remembers the head of wb, read from the file with that id; rowsRead: the head read's
// maxRows, 0 for a whole read.
void store(const QString &path, const FileId &id, const Workbook &wb, std::uint32_t rowsRead);
void clear();

} // namespace xls::headcache
