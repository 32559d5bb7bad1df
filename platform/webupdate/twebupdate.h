#pragma once
// The update component: fetches the signed update information, decides whether it offers a newer
// version, downloads the chosen files into a private folder, checks each against its signed size and
// SHA-256, and only then moves them over the old ones, each with one atomic rename.

#include "fetch.h"
#include "updateinfo.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace webupdate {

class TWebUpdate : public QObject {
    Q_OBJECT
public:
    enum class CheckStatus {
        NoConnection,   // server down, stalled, or an answer over the size limit
        NotFound,       // the server has no update information
        Refused,        // bad signature, malformed file, a name that is not plain
        Expired,        // signed, but past its expiry: cannot say whether we are up to date
        UpToDate,       // the same version as ours
        Older,          // the server offers a version below ours; never installed
        NoFiles,        // a newer version without files
        NewVersion
    };

    explicit TWebUpdate(QObject *parent = nullptr);
    ~TWebUpdate() override;

    // Settings.
    QString URL;                          // the update-information file
    QString Agent = QStringLiteral("TWebUpdate");
    QString ProgramFolder;                // where updates go; "." is the current folder
    QString TempDirectory = QStringLiteral(".");   // the private download folder is made inside it
    QString LogFileName = QStringLiteral("WUPDATE.LOG");
    QString DateFormat = QStringLiteral("dd/MM/yyyy");
    QString TimeFormat = QStringLiteral("hh:mm");
    QByteArray PublicKey;                 // 32 bytes
    QString CurrentVersion;
    QString ProgramFileName;              // the running program among the files: keeps its permissions
    FetchLimits InfoLimits{256 * 1024, 30000, 120000};
    int FileIdleMs = 30000;
    int FileTotalMs = 30 * 60000;
    qint64 MaxFileBytes = qint64(1) << 30;

    // Checking.
    void StartCheck();
    CheckStatus checkStatus() const { return m_status; }
    QString checkMessage() const { return m_message; }
    const UpdateInfo &info() const { return m_info; }

    // Downloading the files of info() at the given indexes; ends with downloadFinished.
    void StartDownload(const QList<int> &files);
    void CancelDownload();
    bool downloadOk() const { return m_downloadOk; }
    QString downloadMessage() const { return m_message; }

    // Moves the checked downloads into the program folder. Throws KindError on failure.
    void Install();

    QString fileUrl(const QString &name) const;
    QString programFolderPath() const;
    void Log(const QString &text) const;

signals:
    void checkFinished();
    // Before each file: the file's index in info().files, its description and its address.
    void BeforeFileDownload(int index, const QString &description, const QString &url);
    void fileProgress(qint64 received, qint64 total);
    void totalProgress(qint64 received, qint64 total);
    void downloadFinished();

private:
    void onInfoFetched();
    void downloadNext();
    void onFileFetched();
    void finishDownload(bool ok, const QString &message);

    std::unique_ptr<Fetch> m_fetch; // null when the network module cannot be loaded
    QString m_fetchError;
    QByteArray m_infoText;
    std::unique_ptr<QIODevice> m_sink;
    CheckStatus m_status = CheckStatus::NoConnection;
    QString m_message;
    UpdateInfo m_info;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QList<int> m_queue;
    QList<int> m_downloaded;
    int m_current = -1;
    qint64 m_doneBytes = 0;
    qint64 m_totalBytes = 0;
    bool m_downloadOk = false;
    bool m_downloading = false;
};

} // namespace webupdate
