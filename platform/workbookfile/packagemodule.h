#pragma once
// What the .xlsx module offers the entry point: the Excel 2007+ reader and margin writer with the
// zip package under them (libzip, libdeflate). They live in a module beside the program so that
// those libraries load only when a package is opened or written, not at every start.

#include "headcache.h"
#include "recalculation.h"
#include "workbook.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace xls {

// The module's functions, as xlsxreader.h and xlsxwriter.h declare them; they throw xls::Error.
struct PackageFunctions {
    Workbook (*read)(const QString &path, const ReadOptions &options);
    Workbook (*readData)(const QByteArray &data, const ReadOptions &options);
    Recalculation (*writeNumbersToFile)(const QString &path, const std::vector<CellChange> &numbers,
                                        const std::optional<headcache::FileId> &expected, const Workbook *book);
};

using PackageEntry = const PackageFunctions *(*)();
inline constexpr char kPackageEntrySymbol[] = "pl_packageFunctions";

namespace testing {
// Functions the entry point uses instead of the module's (null: the module again), for tests
// that link the reader themselves to tune it.
void setPackageFunctions(const PackageFunctions *functions);
} // namespace testing

} // namespace xls
