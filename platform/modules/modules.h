#pragma once
// Modules beside the program: shared objects that hold what only some uses need, so that their
// libraries are loaded on the first such use instead of at every start.

#include <QString>

namespace modules {

// The entry `symbol` of the module `name` (its file name less ".so") beside the program,
// loaded on first use and never unloaded, since what it made may outlive any one caller; null,
// with the reason in *error, when the module or the entry cannot be found.
void *resolve(const char *name, const char *symbol, QString *error);

// "The NAME module could not be loaded (REASON)." for the message at the point of use.
QString loadFailure(const QString &what, const QString &reason);

namespace testing {
// Where later loads look for modules; empty: beside the program.
void setFolder(const QString &folder);
} // namespace testing

} // namespace modules
