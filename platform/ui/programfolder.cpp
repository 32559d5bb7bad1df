#include "programfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace ui {

const char *const PackagedMarkerName = "Packaged.txt";

namespace {

QString withSeparator(const QString &folder)
{
    QString out = QDir::toNativeSeparators(folder);
    if (!out.endsWith(QDir::separator()))
        out += QDir::separator();
    return out;
}

} // namespace

bool ProgramFolderReadOnly(const QString &folder)
{
    const QDir dir(folder);
    if (QFileInfo(dir.filePath(QLatin1String(PackagedMarkerName))).isFile())
        return true;
    // Permission bits say nothing of read-only mounts, ACLs or root: only a write tells.
    QTemporaryFile probe(dir.filePath(QStringLiteral(".write-check-XXXXXX")));
    return !probe.open();
}

QString UserDataFolder()
{
    return withSeparator(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString DataFolderFor(const QString &appFolder)
{
    return ProgramFolderReadOnly(appFolder) ? UserDataFolder() : withSeparator(appFolder);
}

} // namespace ui
