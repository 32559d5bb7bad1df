#pragma once
// Opening a workbook file: the format is told from the content (a compound file with a BIFF
// stream, an older BIFF file, or a zip package), whatever the file is called. Packages are read
// and written by the .xlsx module beside the program, loaded on the first one; without it they
// fail with Error (Io) saying so.

#include "headcache.h"
#include "recalculation.h"
#include "workbook.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace xls {

// Reads a whole workbook. Throws xls::Error with a message naming the reason. The file is
// read in pieces, so only the model is ever held whole; the model keeps nothing of the
// file or of `data`.
Workbook readWorkbook(const QString &path);
Workbook readWorkbookData(const QByteArray &data);
Workbook readWorkbook(const QString &path, const ReadOptions &options);
Workbook readWorkbookData(const QByteArray &data, const ReadOptions &options);

// Starts reading the whole workbook at path on a worker thread, so that the next whole
// readWorkbook of the same path (default options) takes that work instead of doing it again,
// provided the file did not change meanwhile. Anything else reads as always; a prefetch that
// failed is simply read again, so errors read the same.
void prefetchWorkbook(const QString &path);
// Waits for a prefetch nobody took and forgets it.
void dropPrefetch();

// Whether the file is an Excel 2007+ package (a zip), by its first bytes.
bool isPackageFile(const QString &path);
// Numbers written into such a package and the file saved atomically, as
// xlsx::writeNumbersToFile (xlsxwriter.h) does it.
Recalculation writePackageNumbers(const QString &path, const std::vector<CellChange> &numbers,
                                  const std::optional<headcache::FileId> &expected = std::nullopt,
                                  const Workbook *book = nullptr);

} // namespace xls
