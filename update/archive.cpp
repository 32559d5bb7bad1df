/*
 * Keeps a copy of the program file before an update replaces it. The question to the user leads,
 * on Yes, to the copying, which walks through a fixed list of candidate names until one copy
 * succeeds.
 */
#include "archive.h"

#include "desktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QStringList ArchiveNames(const QString &appFileName)
{
    QString base = appFileName;
    // A dot in first place does not count as the start of an extension. "tool.v2.exe" gives
    // "tool.v2(1).exe", while ".exe" gives ".exe(1).exe".
    const qsizetype dot = appFileName.lastIndexOf(u'.');
    if (dot > 0)
        base = appFileName.left(dot);
    QStringList names{appFileName};
    for (int i = 1; i <= 255; ++i)
        names.append(QStringLiteral("%1(%2).exe").arg(base).arg(i));
    return names;
}

QString ArchiveProgramCopy(const QString &appFolder, const QString &appFileName, const QString &archiveFolder)
{
    if (!QDir().mkpath(archiveFolder))
        return {};
    const QString program = QDir(appFolder).filePath(appFileName);
    for (const QString &name : ArchiveNames(appFileName)) {
        const QString target = QDir(archiveFolder).filePath(name);
        // QFile::copy refuses an existing target, so a copy already archived is never replaced.
        if (QFile::copy(program, target))
            return target;
        // A failed copy usually means the name is taken, so the next one is tried. Without a
        // program file no name can succeed, and the loop ends early.
        if (!QFileInfo::exists(program))
            return {};
    }
    return {};
}

void WebUpdate1BeforeFileDownload(const QString &appFolder, const QString &appFileName,
                                  const QString &archiveFolder)
{
    const ui::Result answer = ui::applicationMessageBox(
        QStringLiteral("Recommended Action"),
        QStringLiteral("Before you proceed with the update we recommend archiving a copy of the program that "
                       "will be replaced.\r\n\r\nWould you like this to be done now?"),
        ui::Icon::Information, ui::Button::Yes | ui::Button::No);
    // Closing the box without choosing Yes counts as No.
    if (answer != ui::Result::Yes)
        return;
    ArchiveProgramCopy(appFolder, appFileName, archiveFolder);
}
