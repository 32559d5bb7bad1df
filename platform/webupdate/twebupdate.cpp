/*
 * Drives an update in three stages: StartCheck() fetches and verifies the signed information,
 * StartDownload() fetches the chosen files one after another into a temporary folder, and
 * Install() moves them over the program's files. The stages hand over through m_status, m_info,
 * m_downloadOk and m_downloaded, so they have to run in that order. One fetch object and one sink
 * serve both the check and the downloads, and the handlers are set anew before each start. Check
 * and download report their end by signal, while Install() throws KindError.
 */
#include "twebupdate.h"

#include "kinderror.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <filesystem>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace webupdate {

TWebUpdate::TWebUpdate(QObject *parent)
    : QObject(parent)
{
    // In the body: the error text it may write must already be constructed.
    m_fetch = newHttpFetch(&m_fetchError);
}

TWebUpdate::~TWebUpdate() = default;

QString TWebUpdate::programFolderPath() const
{
    // An empty ProgramFolder stands for the current working directory.
    return QDir(ProgramFolder.isEmpty() ? QStringLiteral(".") : ProgramFolder).absolutePath();
}

// The name replaces the last path segment of URL, so the files are expected beside the update
// information: /app/info.txt and setup.bin give /app/setup.bin.
QString TWebUpdate::fileUrl(const QString &name) const
{
    // Percent-encoded, so that no character of the name can change the path or add a query.
    return QUrl(URL).resolved(QUrl(QString::fromLatin1(QUrl::toPercentEncoding(name)))).toString();
}

void TWebUpdate::Log(const QString &text) const
{
    if (LogFileName.isEmpty())
        return;
    QFile log(QDir(programFolderPath()).filePath(LogFileName));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return; // a log that cannot be written must not stop the update
    // Read once for both fields: two reads around midnight could join the old date to the new
    // time.
    const QDateTime now = QDateTime::currentDateTime();
    QTextStream(&log) << now.toString(DateFormat) << u' ' << now.toString(TimeFormat) << u' ' << text << u'\n';
}

void TWebUpdate::StartCheck()
{
    // m_status keeps its old value until the check ends, but with m_info empty StartDownload()
    // finds no valid index and refuses.
    m_info = UpdateInfo{};
    m_infoText.clear();
    auto buffer = std::make_unique<QBuffer>(&m_infoText);
    buffer->open(QIODevice::WriteOnly);
    // The fetch gets only a raw pointer to the sink, so m_sink has to hold the buffer until
    // onInfoFetched() runs.
    m_sink = std::move(buffer);
    Log(QStringLiteral("Checking %1").arg(URL));
    const QUrl url(URL);
    QString refusal;
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        refusal = URL.isEmpty() ? QStringLiteral("No update server is set.")
                                : QStringLiteral("The update server address \"%1\" is not an http or https address.").arg(URL);
    else if (!m_fetch)
        refusal = m_fetchError;
    if (!refusal.isEmpty()) {
        m_status = CheckStatus::NoConnection;
        m_message = refusal;
        Log(m_message);
        // Queued, so that a refusal too is announced only after StartCheck() has returned to its
        // caller.
        QMetaObject::invokeMethod(this, &TWebUpdate::checkFinished, Qt::QueuedConnection);
        return;
    }
    m_fetch->onProgress = nullptr;
    m_fetch->onFinished = [this] { onInfoFetched(); };
    m_fetch->start(url, Agent, InfoLimits, m_sink.get());
}

void TWebUpdate::onInfoFetched()
{
    m_sink.reset();
    switch (m_fetch->outcome()) {
    case FetchOutcome::Ok:
        break;
    case FetchOutcome::NotFound:
        m_status = CheckStatus::NotFound;
        m_message = m_fetch->errorText();
        Log(m_message);
        emit checkFinished();
        return;
    // Time-outs, oversized answers and HTTP errors all count as NoConnection; the message alone
    // tells them apart.
    default:
        m_status = CheckStatus::NoConnection;
        m_message = m_fetch->errorText();
        Log(m_message);
        emit checkFinished();
        return;
    }
    try {
        // The raw bytes are verified before any field is used. A KindError from here on ends in
        // Refused.
        m_info = verifyUpdateInfo(m_infoText, PublicKey);
        const QDate today = QDate::currentDate();
        const int order = compareVersions(m_info.version, CurrentVersion);
        // Tested before the versions, so expired information never reports UpToDate or NewVersion.
        // The last day still counts: information expiring on 10 May passes on the 10th and is
        // Expired on the 11th.
        if (today > m_info.expires) {
            m_status = CheckStatus::Expired;
            m_message = QStringLiteral("The update information on the server expired on %1, so it cannot be "
                                       "confirmed that your application is up to date.")
                            .arg(m_info.expires.toString(DateFormat));
        } else if (order == 0) {
            m_status = CheckStatus::UpToDate;
            m_message.clear();
        } else if (order < 0) {
            m_status = CheckStatus::Older;
            m_message = QStringLiteral("The server offers version %1, which is older than this one (%2); "
                                       "it is not installed.").arg(m_info.version, CurrentVersion);
        } else if (m_info.files.isEmpty()) {
            m_status = CheckStatus::NoFiles;
            m_message.clear();
        } else {
            m_status = CheckStatus::NewVersion;
            m_message.clear();
        }
        Log(QStringLiteral("Server version %1, current version %2").arg(m_info.version, CurrentVersion));
    } catch (const KindError &e) {
        m_status = CheckStatus::Refused;
        m_message = e.text();
        // A refused answer leaves no file list behind for StartDownload().
        m_info = UpdateInfo{};
    }
    if (!m_message.isEmpty())
        Log(m_message);
    emit checkFinished();
}

// The numbers in files are indices into m_info.files; those out of range are skipped, so with two
// files offered {0, 5} queues only 0. Refusals also go through finishDownload(), so the caller
// gets downloadFinished in these cases too.
void TWebUpdate::StartDownload(const QList<int> &files)
{
    m_queue.clear();
    m_downloaded.clear();
    m_doneBytes = 0;
    m_totalBytes = 0;
    m_downloadOk = false;
    m_message.clear();
    for (int i : files) {
        if (i >= 0 && i < m_info.files.size()) {
            m_queue.append(i);
            m_totalBytes += m_info.files[i].size;
        }
    }
    if (m_status != CheckStatus::NewVersion || m_queue.isEmpty()) {
        finishDownload(false, QStringLiteral("There is nothing to download."));
        return;
    }
    if (!m_fetch) {
        finishDownload(false, m_fetchError);
        return;
    }
    // A relative TempDirectory lies inside the program folder, an absolute one is taken as it is.
    // Install() renames files out of this folder, which works only within one file system, so both
    // must be on the same one.
    const QString base = QDir(programFolderPath()).filePath(TempDirectory);
    m_tempDir = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral(".update-XXXXXX")));
    if (!m_tempDir->isValid()) {
        finishDownload(false, QStringLiteral("Cannot make a download folder in %1: %2")
                                  .arg(QDir::toNativeSeparators(base), m_tempDir->errorString()));
        return;
    }
    // Only this user may read or change what waits there to replace the program.
    QFile::setPermissions(m_tempDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_downloading = true;
    downloadNext();
}

void TWebUpdate::CancelDownload()
{
    // m_downloading is set only after StartDownload() has tested m_fetch, so the pointer is not
    // null here.
    if (m_downloading)
        m_fetch->cancel();
}

// Takes one file from the queue and returns while it is being fetched; onFileFetched() calls this
// again after a good file. Finding the queue empty is the successful end.
void TWebUpdate::downloadNext()
{
    if (m_queue.isEmpty()) {
        finishDownload(true, QString());
        return;
    }
    m_current = m_queue.takeFirst();
    const UpdateFile &file = m_info.files[m_current];
    const QString url = fileUrl(file.name);
    emit BeforeFileDownload(m_current, file.description, url);
    if (file.size > MaxFileBytes) {
        finishDownload(false, QStringLiteral("%1 is larger than the %2 bytes allowed.").arg(file.name).arg(MaxFileBytes));
        return;
    }
    auto out = std::make_unique<QFile>(m_tempDir->filePath(file.name));
    if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        finishDownload(false, QStringLiteral("Cannot write %1: %2").arg(out->fileName(), out->errorString()));
        return;
    }
    m_sink = std::move(out);
    Log(QStringLiteral("Downloading %1").arg(url));
    m_fetch->onFinished = [this] { onFileFetched(); };
    // m_doneBytes counts finished files only: with files of 300 and 700 bytes, 200 bytes into the
    // second give 500 of 1000. The signed size is reported because the server's total may be
    // unknown.
    m_fetch->onProgress = [this, size = file.size](qint64 received, qint64) {
        emit fileProgress(received, size);
        emit totalProgress(m_doneBytes + received, m_totalBytes);
    };
    // One byte over the signed size is enough to know the file is wrong.
    m_fetch->start(QUrl(url), Agent, FetchLimits{file.size, FileIdleMs, FileTotalMs}, m_sink.get());
}

void TWebUpdate::onFileFetched()
{
    m_fetch->onProgress = nullptr;
    const UpdateFile &file = m_info.files[m_current];
    auto *out = static_cast<QFile *>(m_sink.get());
    const bool flushed = out->flush();
#ifdef Q_OS_UNIX
    // fsync() needs the open handle and sees only what flush() has handed to the system, hence
    // flush, sync, close. Without it, a crash after Install() could leave a renamed file whose
    // contents never reached the disk.
    const bool synced = flushed && ::fsync(out->handle()) == 0;
#else
    const bool synced = flushed;
#endif
    // Closed before any of the exits below, since some systems do not delete an open file and a
    // failure removes the folder.
    out->close();
    m_sink.reset();
    if (m_fetch->outcome() != FetchOutcome::Ok) {
        finishDownload(false, QStringLiteral("%1: %2").arg(file.name, m_fetch->errorText()));
        return;
    }
    if (!synced) {
        finishDownload(false, QStringLiteral("%1: the download could not be written to disk.").arg(file.name));
        return;
    }
    const QString path = m_tempDir->filePath(file.name);
    // The fetch limit stops a body that is too long; this finds one that is too short, such as 990
    // bytes where 1000 were signed, without hashing it.
    if (QFileInfo(path).size() != file.size) {
        finishDownload(false, QStringLiteral("%1: the server sent %2 bytes instead of the %3 signed.")
                                  .arg(file.name).arg(QFileInfo(path).size()).arg(file.size));
        return;
    }
    try {
        if (sha256OfFile(path) != file.sha256) {
            finishDownload(false, QStringLiteral("%1: the downloaded file differs from the signed one (SHA-256).")
                                      .arg(file.name));
            return;
        }
    } catch (const KindError &e) {
        finishDownload(false, e.text());
        return;
    }
    Log(QStringLiteral("%1 checked (%2 bytes, SHA-256 as signed)").arg(file.name).arg(file.size));
    // Reached only with size and hash as signed; Install() works from this list alone.
    m_downloaded.append(m_current);
    m_doneBytes += file.size;
    emit totalProgress(m_doneBytes, m_totalBytes);
    downloadNext();
}

// Common end of every download. One bad file discards the whole set, including files already
// checked, so Install() gets all the queued files or none.
void TWebUpdate::finishDownload(bool ok, const QString &message)
{
    m_downloading = false;
    m_downloadOk = ok;
    m_message = message;
    if (!ok) {
        Log(QStringLiteral("Download failed: %1").arg(message));
        m_tempDir.reset(); // nothing that failed a check stays on disk
        m_downloaded.clear();
    }
    // Queued, because StartDownload() can fail before it returns; the result fields are already
    // set when the signal arrives.
    QMetaObject::invokeMethod(this, &TWebUpdate::downloadFinished, Qt::QueuedConnection);
}

void TWebUpdate::Install()
{
    // A successful Install() drops m_tempDir, so a second call throws here although m_downloadOk
    // is still true.
    if (!m_downloadOk || !m_tempDir)
        throw KindError(QString::fromLatin1(ErrorKind), QStringLiteral("There is no checked download to install."));
    const QDir folder(programFolderPath());
    // Files are moved in download order. A failure throws at the file concerned, and those moved
    // before it stay replaced.
    for (int i : std::as_const(m_downloaded)) {
        const UpdateFile &file = m_info.files[i];
        const QString from = m_tempDir->filePath(file.name);
        const QString to = folder.filePath(file.name);
        // The new file takes the permissions of the one it replaces; the program stays runnable.
        QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (QFileInfo::exists(to))
            perms = QFile::permissions(to);
        else if (file.name == ProgramFileName)
            perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        // Set before the move, so the file has its final permissions from the moment it appears
        // under its real name.
        QFile::setPermissions(from, perms);
        std::error_code ec;
        const std::filesystem::path source(from.toStdU16String()), target(to.toStdU16String());
        // rename() replaces the target in one step: a crash leaves the old or the new file, never half.
        std::filesystem::rename(source, target, ec);
#ifdef Q_OS_WIN
        // A running program cannot be replaced there, but it can be moved aside first.
        if (ec && QFileInfo::exists(to)) {
            // The old file moves into the download folder under the new one's name plus .old, for
            // example app.exe.old.
            const std::filesystem::path aside((from + QStringLiteral(".old")).toStdU16String());
            std::error_code asideError;
            std::filesystem::rename(target, aside, asideError);
            if (!asideError) {
                // Only the second attempt decides now; the first error must not be reported if it
                // succeeds.
                ec.clear();
                std::filesystem::rename(source, target, ec);
                // Puts the old file back so that the name is not left empty. Its own error goes to
                // asideError, so ec still holds the reason reported below.
                if (ec)
                    std::filesystem::rename(aside, target, asideError);
            }
        }
#endif
        if (ec) {
            const QString text = QStringLiteral("Cannot replace %1: %2")
                                     .arg(QDir::toNativeSeparators(to), QString::fromLocal8Bit(ec.message()));
            Log(text);
            throw KindError(QString::fromLatin1(ErrorKind), text);
        }
        Log(QStringLiteral("%1 updated to version %2").arg(file.name, m_info.version));
    }
    m_downloaded.clear();
    m_tempDir.reset();
}

} // namespace webupdate
