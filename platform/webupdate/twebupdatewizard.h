#pragma once
// The update wizard: welcome, version check, what is new, licence, components, download with
// progress, completion and restart, over a TWebUpdate component.

#include <QString>
#include <QStringList>
#include <QWizard>

class QTemporaryDir;

namespace webupdate {

class TWebUpdate;

// Every text the wizard shows; the defaults are the English set.
struct WizardTexts {
    QString welcome = QStringLiteral("Press start to see available updates ...");
    QString startButton = QStringLiteral("Start");
    QString nextButton = QStringLiteral("Next");
    QString exitButton = QStringLiteral("Exit");
    QString restartButton = QStringLiteral("Restart");
    QString cancelButton = QStringLiteral("Cancel");
    QString downloadFailed = QStringLiteral("Failed to download updates");
    QString getUpdateButton = QStringLiteral("Get update");
    QString newVersionFound = QStringLiteral("New version found");
    QString newVersion = QStringLiteral("New version");
    QString noNewVersion = QStringLiteral("No new version available - Your application is up to date.");
    QString newVersionAvailable = QStringLiteral("New version available.");
    QString currentVersion = QStringLiteral("Current version");
    QString noFiles = QStringLiteral("No files found for update");
    QString noUpdateOnServer = QStringLiteral("No update found on server ...");
    QString cannotConnect = QStringLiteral("Could not connect to update server or");
    QString whatsNew = QStringLiteral("What's new");
    QString license = QStringLiteral("License agreement");
    QString accept = QStringLiteral("I accept");
    QString notAccept = QStringLiteral("I do not accept");
    QString components = QStringLiteral("Available application components");
    QString downloading = QStringLiteral("Downloading files");
    QString fileProgress = QStringLiteral("Current file progress");
    QString totalProgress = QStringLiteral("Total file progress");
    QString done = QStringLiteral("Update completed ...");
    QString restartInfo = QStringLiteral("Press restart to launch the updated application.");
    QString whatsNewMenu = QStringLiteral("View in Notepad");
    QString licenseMenu = QStringLiteral("View in Notepad");
};

class TWebUpdateWizard : public QWizard {
    Q_OBJECT
public:
    enum PageId { WelcomePage, VersionPage, WhatsNewPage, LicensePage, ComponentsPage, DownloadPage, DonePage };

    TWebUpdateWizard(TWebUpdate *update, QWidget *parent = nullptr, const WizardTexts &texts = {});
    ~TWebUpdateWizard() override;

    TWebUpdate *webUpdate() const { return m_update; }
    const WizardTexts &texts() const { return m_texts; }

    // What the restart button starts: the updated program, with these arguments, in its folder.
    QString RestartProgram;
    QStringList RestartArguments;
    bool restartStarted() const { return m_restarted; }

    // Runs the wizard modally with the given folder as the current folder; the previous current
    // folder comes back afterwards.
    int Execute(const QString &currentFolder);

    // Writes a text beside the downloads and opens it in the desktop's text editor.
    void viewInEditor(const QString &text, const QString &fileName);

    void reject() override;

private:
    void onCustomButton(int which);

    TWebUpdate *m_update;
    WizardTexts m_texts;
    QTemporaryDir *m_viewDir = nullptr;
    bool m_restarted = false;
};

} // namespace webupdate
