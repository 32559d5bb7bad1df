#pragma once
// Saving a workbook file in place, whatever its format: the lock files spreadsheet programs
// leave, and the atomic replace that never leaves a half-written workbook.

#include "headcache.h"
#include "workbook.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace xls {

// The lock file a spreadsheet application leaves beside a workbook it has open
// (".~lock.NAME#" of LibreOffice and OpenOffice, "~$NAME" of Microsoft Office), and the user
// it names when it says.
struct OfficeLock {
    QString lockFile;
    QString user;              // empty when the lock file does not say
};
std::optional<OfficeLock> findOfficeLock(const QString &workbookPath);

// Replaces the file at `path` by `bytes` so that a crash at any moment leaves either the old
// or the new file: a temporary file in the same folder, flushed to disk, renamed over the
// original, keeping its permissions. Refused with a clear xls::Error, the old file untouched,
// when the file is gone, has changed since `expected` was taken, has no write permission bit
// (honoured even for a user who could override it), lies in a read-only folder, or when the
// disk fills up.
void saveAtomically(const QString &path, const QByteArray &bytes, const std::optional<headcache::FileId> &expected);

// Throws xls::Error(ReadOnly) when the file or its folder is read-only, then xls::Error(Changed)
// when the file is gone or differs from `expected`.
void checkUnchanged(const QString &path, const std::optional<headcache::FileId> &expected);

namespace testing {
// Called before each write of a save (index 0, 1, ...) and once more, with the number of
// writes, just before the file is put in place; it may throw to stand for a failed write, or
// end the process to stand for a crash. Chunk: bytes per write (0: the default).
struct SaveHook {
    std::function<void(int call)> beforeWrite;
    qsizetype chunk = 0;
};
void setSaveHook(SaveHook hook); // an empty hook removes it
} // namespace testing

} // namespace xls
