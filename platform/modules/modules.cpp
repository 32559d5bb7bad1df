#include "modules.h"

#include "modulestamp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>

namespace modules {

namespace {

// As CMake names a module.
#ifdef Q_OS_WIN
constexpr char Suffix[] = ".dll";
#else
constexpr char Suffix[] = ".so";
#endif

QMutex &lock()
{
    static QMutex m;
    return m;
}

QString &folderOverride()
{
    static QString folder;
    return folder;
}

QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Tools that read a workbook before (or without) an application object.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

} // namespace

void testing::setFolder(const QString &folder)
{
    QMutexLocker locked(&lock());
    folderOverride() = folder;
}

void *resolve(const char *name, const char *symbol, QString *error)
{
    // A workbook may be read on a worker thread while the window thread loads another module.
    QMutexLocker locked(&lock());
    const QString folder = folderOverride().isEmpty() ? programFolder() : folderOverride();
    // The whole file name, so that a failure names the one file looked for.
    const QString path = QDir(folder).filePath(QString::fromLatin1(name) + QLatin1String(Suffix));
    static QHash<QString, QLibrary *> loaded;
    QLibrary *&module = loaded[path];
    if (!module)
        module = new QLibrary(path);
    using StampFunction = const char *(*)();
    if (const auto stamp = reinterpret_cast<StampFunction>(module->resolve("pl_moduleStamp"))) {
        if (qstrcmp(stamp(), PL_MODULE_STAMP) != 0) {
            if (error)
                *error = QStringLiteral("%1 belongs to another build of the program (%2, this program %3)")
                             .arg(QDir::toNativeSeparators(path), QString::fromLatin1(stamp()),
                                  QLatin1String(PL_MODULE_STAMP));
            return nullptr;
        }
    } else if (module->isLoaded()) {
        if (error)
            *error = QStringLiteral("%1 is not a module of this program").arg(QDir::toNativeSeparators(path));
        return nullptr;
    }
    void *entry = reinterpret_cast<void *>(module->resolve(symbol));
    if (!entry && error)
        // QLibrary's text for a missing file names the last of the variants it tried.
        *error = QFileInfo::exists(path) ? module->errorString()
                                         : QStringLiteral("%1 is missing").arg(QDir::toNativeSeparators(path));
    return entry;
}

QString loadFailure(const QString &what, const QString &reason)
{
    return QStringLiteral("The %1 module could not be loaded (%2).").arg(what, reason);
}

} // namespace modules
