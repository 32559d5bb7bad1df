#pragma once
// Filters: a SQL expression evaluated over a result, shown to SQLite as a virtual table.

#include "engine.h"

#include <QString>

#include <vector>

namespace db {

// The result rows (by result row index) for which the filter expression holds.
// Throws KindError "EDatabaseError" when the filter cannot be applied.
std::vector<bool> filterRows(const Result &result, const QString &filter);

} // namespace db
