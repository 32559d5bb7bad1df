#pragma once
// Where the program may write. A program folder that can be written (the portable folder, a build
// tree) holds everything, as it always did. One that cannot, or that the package manager installed
// and owns, is never written to: the price list, the spell settings, the added words and the archive
// copies then live in the user's data folder instead.

#include <QString>

namespace ui {

// The file a package puts into the program folder it installs: the package manager owns that folder
// even where the user (root, say) could write it.
extern const char *const PackagedMarkerName;

// True when folder holds the package's marker.
bool InstalledByPackage(const QString &folder);

// True when nothing may be written into folder: a real write there fails (read-only permissions or
// file system, whoever runs the program), or the folder holds the package's marker.
bool ProgramFolderReadOnly(const QString &folder);

// The user's data folder: the platform's per-user application data location of "ProductSearch"
// (~/.local/share/ProductSearch/ on Linux), native separators, ending in a separator. Not created here.
QString UserDataFolder();

// Where the program looks for its price list and keeps what it writes: appFolder itself, or the
// user's data folder when appFolder is read-only as above. Ends in a separator.
QString DataFolderFor(const QString &appFolder);

} // namespace ui
