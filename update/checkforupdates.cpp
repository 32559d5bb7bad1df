/*
 * Collects the update settings and runs the update wizard over the program's folder. The overload
 * taking the command line builds its settings with UpdateSettingsFrom and passes them to the other
 * one. That one turns away a read-only folder first, then sets up a TWebUpdate, ties the archive
 * copy to its signal and gives it to the wizard. All of this has to be in place before Execute,
 * which works with that same object.
 */
#include "checkforupdates.h"

#include "archive.h"
#include "desktop.h"
#include "kinderror.h"
#include "programfolder.h"
#include "twebupdate.h"
#include "twebupdatewizard.h"

#include <QDir>
#include <QProcessEnvironment>

// A const pointer at file level is private to its source file by default; the extern declarations
// in the header make these two visible elsewhere.
const char *const ProgramVersion = PL_PROGRAM_VERSION;
const char *const DefaultUpdatePublicKey = "L7ucTfiwxaKX2mvFMyXdjvsTf/cJlYNNt0WOITAwVB0=";

UpdateSettings UpdateSettingsFrom(const QStringList &arguments, const QString &currentVersion)
{
    UpdateSettings s;
    s.currentVersion = currentVersion;
    s.restartArguments = arguments.mid(1);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    s.server = env.value(QStringLiteral("PRODUCTSEARCH_UPDATE_SERVER"));
    s.publicKey = env.value(QStringLiteral("PRODUCTSEARCH_UPDATE_KEY"));
    // Runs after the environment has been read, so an argument wins over a variable, and the last
    // of repeated arguments wins. 16 and 13 are the lengths of the two prefixes. An empty
    // "--update-key=" discards the environment's key and so leads to the built-in one.
    for (const QString &arg : arguments.mid(1)) {
        if (arg.startsWith(QLatin1String("--update-server=")))
            s.server = arg.mid(16);
        else if (arg.startsWith(QLatin1String("--update-key=")))
            s.publicKey = arg.mid(13);
    }
    if (s.publicKey.isEmpty())
        s.publicKey = QString::fromLatin1(DefaultUpdatePublicKey);
    return s;
}

QString UpdateInfoUrl(const QString &server)
{
    // Stays empty without a server, instead of becoming a bare path that names no host.
    if (server.isEmpty())
        return {};
    QString base = server;
    if (!base.endsWith(u'/'))
        base += u'/';
    return base + QStringLiteral("updates/Pelorin.INF");
}

const char *const PackageManagerUpdateText =
    "This copy of Product Search was installed by the package manager, which also updates it: "
    "a newer version comes with your system's software updates (or \"apt upgrade\").\r\n\r\n"
    "The program's folder is not changed from here.";

QString ReadOnlyFolderUpdateText(const QString &appFolder)
{
    if (ui::InstalledByPackage(appFolder))
        return QString::fromUtf8(PackageManagerUpdateText);
    return QStringLiteral("The program's folder %1 cannot be written to, so this copy cannot be updated from here. "
                          "Update it where it was installed from, or keep the program in a folder you can write to.")
        .arg(QDir::toNativeSeparators(appFolder));
}

bool CheckForUpdates(QWidget *parent, const QString &appFolder, const QString &appFileName,
                     const QString &archiveFolder, const UpdateSettings &settings)
{
    // Files the program cannot (or must not) replace are left to the package manager.
    if (ui::ProgramFolderReadOnly(appFolder)) {
        ui::applicationMessageBox(QStringLiteral("Pelorin Update"), ReadOnlyFolderUpdateText(appFolder),
                                  ui::Icon::Information, ui::Button::Ok);
        return false;
    }
    webupdate::TWebUpdate WebUpdate1;
    WebUpdate1.URL = UpdateInfoUrl(settings.server);
    WebUpdate1.CurrentVersion = settings.currentVersion;
    WebUpdate1.ProgramFolder = appFolder;
    WebUpdate1.ProgramFileName = appFileName;
    try {
        WebUpdate1.PublicKey = webupdate::decodeKey(settings.publicKey, 32);
    } catch (const KindError &) {
        // An unusable key checks nothing, so every information file is refused as unsigned.
        WebUpdate1.PublicKey.clear();
    }
    // Capturing by reference works because the sender is a local of this function, so the
    // connection ends before the captured parameters do.
    QObject::connect(&WebUpdate1, &webupdate::TWebUpdate::BeforeFileDownload, &WebUpdate1,
                     [&](int, const QString &, const QString &) {
                         WebUpdate1BeforeFileDownload(appFolder, appFileName, archiveFolder);
                     });
    // Holds a pointer to WebUpdate1. Being declared after it, the wizard is destroyed first and
    // never outlives the object it points to.
    webupdate::TWebUpdateWizard WebUpdateWizard1(&WebUpdate1, parent);
    WebUpdateWizard1.RestartProgram = QDir(appFolder).filePath(appFileName);
    // The restarted program opens the same workbook with the same update settings.
    WebUpdateWizard1.RestartArguments = settings.restartArguments;
    // Returns once the modal wizard has closed, so only then does restartStarted give the final
    // answer.
    WebUpdateWizard1.Execute(appFolder);
    return WebUpdateWizard1.restartStarted();
}

bool CheckForUpdates(QWidget *parent, const QString &appFolder, const QString &appFileName,
                     const QString &archiveFolder, const QStringList &arguments)
{
    return CheckForUpdates(parent, appFolder, appFileName, archiveFolder,
                           UpdateSettingsFrom(arguments, QString::fromLatin1(ProgramVersion)));
}
