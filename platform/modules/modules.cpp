#include "modules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>

namespace modules {

namespace {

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
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    static QHash<QString, QLibrary *> loaded;
    QLibrary *&module = loaded[path];
    if (!module)
        module = new QLibrary(path);
    void *entry = reinterpret_cast<void *>(module->resolve(symbol));
    if (!entry && error)
        *error = module->errorString();
    return entry;
}

QString loadFailure(const QString &what, const QString &reason)
{
    return QStringLiteral("The %1 module could not be loaded (%2).").arg(what, reason);
}

} // namespace modules
