#include "programfolder.h"

#include <QCoreApplication>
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

bool InstalledByPackage(const QString &folder)
{
    return QFileInfo(QDir(folder).filePath(QLatin1String(PackagedMarkerName))).isFile();
}

bool ProgramFolderReadOnly(const QString &folder)
{
    if (InstalledByPackage(folder))
        return true;
    // Permission bits say nothing of read-only mounts, ACLs or root: only a write tells.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
    return !probe.open();
}

QString UserDataFolder()
{
    // The application name follows the title, which start-up changes to the vendor's: the folder
    // is named after the program whatever the title says.
    const QString title = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("ProductSearch"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setApplicationName(title);
    return withSeparator(folder);
}

QString DataFolderFor(const QString &appFolder)
{
    return ProgramFolderReadOnly(appFolder) ? UserDataFolder() : withSeparator(appFolder);
}

} // namespace ui
