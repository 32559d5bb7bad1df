#pragma once
// The way into the program update: runs the update wizard modally over the program's folder.

#include <QString>
#include <QStringList>

class QWidget;

struct UpdateSettings {
    QString server;        // base address; the information file is server + "updates/Pelorin.INF"
    QString publicKey;     // base64 Ed25519 public key the information file must be signed with
    QString currentVersion;
    QStringList restartArguments; // what the updated program is started with
};

// The version of this build of the program.
extern const char *const ProgramVersion;

// The maker's signing key; a setting can name another one.
extern const char *const DefaultUpdatePublicKey;

// Settings from the command line (--update-server=URL, --update-key=BASE64) or, when absent there,
// from the environment (PRODUCTSEARCH_UPDATE_SERVER, PRODUCTSEARCH_UPDATE_KEY); the key falls back to
// the built-in one, the server to none. arguments: the program's command line, program first; the
// restart gets the same arguments.
UpdateSettings UpdateSettingsFrom(const QStringList &arguments, const QString &currentVersion);

// The address of the information file for a server address.
QString UpdateInfoUrl(const QString &server);

// What the update button says instead of running the wizard when the program's folder is read-only:
// the package manager's job for a package's folder, else that the folder cannot be written.
extern const char *const PackageManagerUpdateText;
QString ReadOnlyFolderUpdateText(const QString &appFolder);

// Runs the wizard modally for parent, with appFolder as the current folder meanwhile, offering the
// archive copy of appFolder + appFileName before each download. Returns true when the wizard started
// the updated program, after which the caller should close this one. A read-only appFolder (see
// programfolder.h) gets ReadOnlyFolderUpdateText in a box instead, and false.
bool CheckForUpdates(QWidget *parent, const QString &appFolder, const QString &appFileName,
                     const QString &archiveFolder, const UpdateSettings &settings);

// The same for this build, with the settings taken from the program's command line (program first)
// and the environment: what the main window's update button calls.
bool CheckForUpdates(QWidget *parent, const QString &appFolder, const QString &appFileName,
                     const QString &archiveFolder, const QStringList &arguments);
