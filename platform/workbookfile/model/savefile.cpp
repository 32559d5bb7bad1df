#include "savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>

namespace xls {

std::optional<OfficeLock> findOfficeLock(const QString &workbookPath)
{
    const QFileInfo book(workbookPath);
    const QDir dir = book.absoluteDir();
    const QString name = book.fileName();

    // LibreOffice and OpenOffice: ".~lock.NAME#", one line "full name,login,host,time,profile;".
    const QString office = dir.filePath(QStringLiteral(".~lock.") + name + QLatin1Char('#'));
    QFile lo(office);
    if (lo.exists()) {
        OfficeLock lock{office, {}};
        if (lo.open(QIODevice::ReadOnly)) {
            const QStringList fields = QString::fromUtf8(lo.read(4096)).split(QLatin1Char(','));
            lock.user = fields.value(0).trimmed();
            if (lock.user.isEmpty())
                lock.user = fields.value(1).trimmed();
        }
        return lock;
    }
    // Microsoft Office: "~$NAME" (long names lose their first two characters): a length byte
    // and the user's name in the ANSI code page, and from byte 54 the same name in UTF-16.
    for (const QString &candidate : {QStringLiteral("~$") + name, QStringLiteral("~$") + name.mid(2)}) {
        QFile ms(dir.filePath(candidate));
        if (!ms.exists())
            continue;
        OfficeLock lock{ms.fileName(), {}};
        if (ms.open(QIODevice::ReadOnly)) {
            const QByteArray b = ms.read(512);
            const int len = b.isEmpty() ? 0 : std::uint8_t(b[0]);
            if (b.size() >= 56 && qFromLittleEndian<std::uint16_t>(b.constData() + 54) == len && b.size() >= 56 + 2 * len) {
                for (int c = 0; c < len; ++c)
                    lock.user += QChar(qFromLittleEndian<std::uint16_t>(b.constData() + 56 + 2 * c));
            } else if (len > 0 && b.size() > len) {
                lock.user = QString::fromLatin1(b.constData() + 1, len);
            }
            lock.user = lock.user.trimmed();
        }
        return lock;
    }
    return std::nullopt;
}

namespace testing {
namespace {
SaveHook &hook()
{
    static SaveHook h;
    return h;
}
} // namespace
void setSaveHook(SaveHook h) { hook() = std::move(h); }
} // namespace testing

namespace {

// The mode bits themselves; WriteUser would only say what this user may override.
bool anyWriteBit(QFileDevice::Permissions p)
{
    return p & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther);
}

} // namespace

void checkWritable(const QString &path)
{
    const QFileInfo fi(path);
    // The rename would replace a read-only file as readily as any other: its mark decides.
    if (fi.exists() && (!anyWriteBit(fi.permissions()) || !fi.isWritable()))
        throw Error(Error::Kind::ReadOnly, QStringLiteral("The workbook %1 is read-only; nothing was saved")
                                               .arg(QDir::toNativeSeparators(path)));
    const QFileInfo folder(fi.absolutePath());
    if (!anyWriteBit(folder.permissions()) || !folder.isWritable())
        throw Error(Error::Kind::ReadOnly,
                    QStringLiteral("The folder %1 is read-only, so the workbook %2 cannot be saved; nothing was saved")
                        .arg(QDir::toNativeSeparators(folder.filePath()), fi.fileName()));
}

void checkUnchanged(const QString &path, const std::optional<headcache::FileId> &expected)
{
    // Marking a file read-only also changes its status time: say read-only, not changed.
    checkWritable(path);
    const QFileInfo fi(path);
    if (!fi.exists())
        throw Error(Error::Kind::Changed,
                    QStringLiteral("The workbook %1 is no longer there (moved, renamed or deleted); nothing was saved")
                        .arg(QDir::toNativeSeparators(path)));
    if (expected && headcache::fileId(path) != expected)
        throw Error(Error::Kind::Changed,
                    QStringLiteral("The workbook %1 was changed by another program since it was opened; "
                                   "nothing was saved, so that those changes are not lost")
                        .arg(QDir::toNativeSeparators(path)));
}

void saveAtomically(const QString &path, const QByteArray &bytes, const std::optional<headcache::FileId> &expected)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo fi(path);
    checkUnchanged(path, expected);

    auto failed = [&](const QString &why) {
        return Error(Error::Kind::Io,
                     QStringLiteral("The workbook %1 could not be saved (%2); it was left as it was").arg(shown, why));
    };
    const testing::SaveHook &h = testing::hook();
    QSaveFile out(path);
    // The temporary file must replace the workbook in one rename, never by copying into it.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        throw failed(out.errorString());
    const qsizetype chunk = h.chunk > 0 ? h.chunk : qsizetype(1) << 20;
    int call = 0;
    for (qsizetype pos = 0; pos < bytes.size(); pos += chunk, ++call) {
        if (h.beforeWrite)
            h.beforeWrite(call);
        const qsizetype n = std::min(chunk, bytes.size() - pos);
        if (out.write(bytes.constData() + pos, n) != n)
            throw failed(out.errorString());
    }
    if (!out.flush())
        throw failed(out.errorString());
    if (h.beforeWrite)
        h.beforeWrite(call);
    // Checked again at the last moment: a change made while we wrote is not overwritten.
    checkUnchanged(path, expected);
    if (!out.commit())
        throw failed(out.errorString());
}

} // namespace xls
