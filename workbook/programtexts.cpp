/*
 * Defines the shared start-up texts and works out the values they start from. Apart from the
 * reset, the functions only return results and leave the globals alone, so the caller must store
 * them.
 */
#include "programtexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString WorkbookName;
QString WorkbookPath;
QString AppFolder;
QString AppFileName;
QString DataFolder;
QString ArchiveFolder;
QString PriceSheetName;
QString VendorName;

void ResetProgramTexts()
{
    for (QString *s : {&WorkbookName, &WorkbookPath, &AppFolder, &AppFileName, &DataFolder, &ArchiveFolder,
                       &PriceSheetName, &VendorName})
        s->clear();
}

QString WorkbookNameIn(const QStringList &arguments)
{
    // Argument 0 is the program itself; an empty first argument counts as none.
    if (arguments.size() > 1 && !arguments.at(1).isEmpty())
        return arguments.at(1);
    return QStringLiteral("PLRN");
}

namespace {

QString FolderOf(const QString &program)
{
    QString folder = QDir::toNativeSeparators(QFileInfo(program).absolutePath());
    // A root folder already ends in a separator, so "/" must not become "//".
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder;
}

} // namespace

QString ProgramFolder()
{
    if (QCoreApplication::instance())
        return FolderOf(QCoreApplication::applicationFilePath());
    return SystemProgramFolder(); // before the application object exists Qt cannot tell
}

QString SystemProgramFolder()
{
    // The canonical path is empty where this link does not exist.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return program.isEmpty() ? QString() : FolderOf(program);
}

QString StartupWorkbookFile(const QString &appFolder, const QString &workbookName)
{
    // Joined as is, so appFolder must end in a separator: "/opt/app/" and "PLRN" give
    // "/opt/app/PLRN.xls". With neither format present this path is still returned, and
    // DataModuleCreate tests it again.
    const QString path = appFolder + workbookName + QStringLiteral(".xls");
    // A list saved in the newer format under the same name serves as well.
    if (const QString xlsx = path + QLatin1Char('x'); !QFileInfo(path).isFile() && QFileInfo(xlsx).isFile())
        return xlsx;
    return path;
}
