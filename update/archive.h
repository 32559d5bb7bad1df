#pragma once
// The copy of the running program that is offered before each file of an update is downloaded, so
// that the replaced version can be restored by hand.

#include <QString>
#include <QStringList>

// The names tried in order: the program's own name, then base(1).exe to base(255).exe, where base
// is the name without its last extension.
QStringList ArchiveNames(const QString &appFileName);

// Copies AppFolder + AppFileName into the archive folder (made with its parents when missing) under
// the first free name; never overwrites. Returns the path written, or an empty string when nothing
// was written (every name taken, no folder, unreadable program file).
QString ArchiveProgramCopy(const QString &appFolder, const QString &appFileName, const QString &archiveFolder);

// The offer before a file download: asks, and on Yes archives. Failures stay silent; the download
// goes ahead whatever happens.
void WebUpdate1BeforeFileDownload(const QString &appFolder, const QString &appFileName,
                                  const QString &archiveFolder);
