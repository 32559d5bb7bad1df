// The installed program: the folder `cmake --install` lays out, moved elsewhere and started as a
// user starts it, the same folder read-only, and the two packages made of it.
//
// The started program says what it shows through its "productsearch.desktop" trace: one line for
// each box and one when the product list is up. The test reads the first such line and ends the
// program.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

struct Run {
    bool ok = false;        // started, ended by itself with exit code 0
    QByteArray output;      // standard output and error together
};

Run run(const QString &program, const QStringList &args, const QString &workingDir = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
    }
    r.output = p.readAll();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

QString tool(const char *name) { return QStandardPaths::findExecutable(QLatin1String(name)); }

// Lays out the program folder at prefix, as a person installing from the build does.
bool install(const QString &prefix)
{
    const Run r = run(QStringLiteral(PL_CMAKE_COMMAND), {QStringLiteral("--install"), QStringLiteral(PL_BUILD_DIR),
                                                          QStringLiteral("--prefix"), prefix});
    if (!r.ok)
        qWarning("%s", r.output.constData());
    return r.ok;
}

// A user's home of its own, so that the user's data folder is known and starts empty.
struct Home {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QString dataFolder() const { return dir.filePath(QStringLiteral(".local/share/ProductSearch")) + u'/'; }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("productsearch.desktop.info=true;qt.qpa.*=false"));
        return env;
    }
};

// Starts command offscreen and gives its first trace line without the category ("ready: ..." or
// "box: ..."), or everything it printed when none came within the time.
QString firstTraceLine(const QStringList &command, const Home &home)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(home.environment());
    p.setWorkingDirectory(home.path());
    p.start(command.first(), command.mid(1));
    static const QByteArray tag("productsearch.desktop: ");
    QByteArray seen;
    QString line;
    QDeadlineTimer deadline(60000);
    while (line.isEmpty() && !deadline.hasExpired()) {
        if (p.state() == QProcess::NotRunning)
            break;
        p.waitForReadyRead(200);
        seen += p.readAll();
        for (const QByteArray &l : seen.split('\n'))
            if (l.startsWith(tag) && seen.contains(l + '\n')) {
                line = QString::fromUtf8(l.mid(tag.size()));
                break;
            }
    }
    p.kill();
    p.waitForFinished();
    return line.isEmpty() ? QStringLiteral("<no trace line> ") + QString::fromUtf8(seen + p.readAll()) : line;
}

QString data(const char *name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name); }

QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

const char *const kAppId = "com.pelorin.ProductSearch";

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void installedFolderRunsWhereverItIsMoved()
    {
        QTemporaryDir tmp;
        const QString first = tmp.filePath(QStringLiteral("first/ProductSearch"));
        QVERIFY(install(first));
        const QString id = QLatin1String(kAppId);
        for (const QString &f : {QStringLiteral("ProductSearch"), QStringLiteral("pricelist"), QStringLiteral("ReadMe.txt"),
                                 QStringLiteral("PLRN.xls"), QStringLiteral("Dictionaries/en_AU.aff"),
                                 QStringLiteral("Dictionaries/en_AU.dic"), QStringLiteral("Dictionaries/Autocorrect.adu"),
                                 QStringLiteral("productsearch-network.so"), QStringLiteral("productsearch-xlsx.so"),
                                 QStringLiteral("productsearch-spell.so"),
                                 u"share/applications/"_s + id + u".desktop"_s,
                                 u"share/metainfo/"_s + id + u".metainfo.xml"_s,
                                 u"share/icons/hicolor/scalable/apps/"_s + id + u".svg"_s,
                                 u"share/icons/hicolor/48x48/apps/"_s + id + u".png"_s,
                                 u"share/icons/hicolor/256x256/apps/"_s + id + u".png"_s})
            QVERIFY2(QFileInfo(QDir(first).filePath(f)).isFile(), qPrintable(f));
        // Only a package's folder carries the marker; the build's own runs leave nothing behind.
        const QStringList installed = filesUnder(first);
        QVERIFY2(!installed.contains(QStringLiteral("Packaged.txt")), qPrintable(installed.join(u' ')));
        QVERIFY2(installed.filter(QStringLiteral("Spell.cfg")).isEmpty(), qPrintable(installed.join(u' ')));

        // Moved under a name with a blank, away from where it was laid out.
        const QString moved = tmp.filePath(QStringLiteral("moved here/Product Search"));
        QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
        QVERIFY(QDir().rename(first, moved));
        QVERIFY(QFile::copy(data("basic.xls"), QDir(moved).filePath(QStringLiteral("Stock.xls"))));
        Home home;
        const QString line = firstTraceLine({QDir(moved).filePath(QStringLiteral("ProductSearch")), QStringLiteral("Stock")}, home);
        QVERIFY2(line.startsWith(u"ready: "_s + QDir(moved).filePath(QStringLiteral("Stock.xls")) + u' '), qPrintable(line));
        QVERIFY2(line.endsWith(QStringLiteral(" records")) && !line.endsWith(QStringLiteral(" 0 records")), qPrintable(line));
        // The portable folder keeps everything: nothing went to the user's data folder.
        QVERIFY(!QFileInfo::exists(home.dataFolder()));

        const Run info = run(QDir(moved).filePath(QStringLiteral("pricelist")),
                             {QStringLiteral("info"), QDir(moved).filePath(QStringLiteral("Stock.xls"))});
        QVERIFY2(info.ok && info.output.contains("vendor\tAcme Hardware\n"), info.output.constData());
        // A package is read by the .xlsx module, found beside the moved program.
        const Run package = run(QDir(moved).filePath(QStringLiteral("pricelist")), {QStringLiteral("info"), data("basic.xlsx")});
        QVERIFY2(package.ok && package.output.contains("vendor\tAcme Hardware\n"), package.output.constData());

        if (tool("desktop-file-validate").isEmpty() || tool("appstreamcli").isEmpty())
            QSKIP("desktop-file-validate or appstreamcli missing (desktop-file-utils, appstream)");
        const Run desktop = run(tool("desktop-file-validate"), {QDir(moved).filePath(u"share/applications/"_s + id + u".desktop"_s)});
        QVERIFY2(desktop.ok && desktop.output.trimmed().isEmpty(), desktop.output.constData());
        const Run meta = run(tool("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
                                                    QDir(moved).filePath(u"share/metainfo/"_s + id + u".metainfo.xml"_s)});
        QVERIFY2(meta.ok, meta.output.constData());
    }

    void readOnlyFolderUsesTheUserDataFolder()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(QStringLiteral("ProductSearch"));
        QVERIFY(install(folder));
        const QStringList before = filesUnder(folder);
        const QString program = QDir(folder).filePath(QStringLiteral("ProductSearch"));
        QStringList command{program};
#ifdef Q_OS_UNIX
        // Root writes through permission bits, so root gets a read-only mount of the folder in a
        // mount namespace of the program's own; anyone else a folder without write permission.
        const bool root = ::geteuid() == 0;
        if (root) {
            if (tool("unshare").isEmpty() || !run(tool("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}).ok)
                QSKIP("running as root without a mount namespace (unshare -m) for a read-only folder");
            command = QStringList{tool("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\""),
                                  QStringLiteral("sh"), folder, program};
        }
        const QFileDevice::Permissions permissions = QFile::permissions(folder);
        const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, permissions); });
        if (!root)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                      | QFile::ReadOther | QFile::ExeOther));
#else
        QSKIP("read-only folders are made the POSIX way here");
#endif
        Home home;
        // The sample beside the program is not taken: the box names the user's data folder.
        const QString missing = firstTraceLine(command, home);
        QVERIFY2(missing.startsWith(u"box: Problem! | Cannot find "_s + home.dataFolder() + u"PLRN.xls "_s), qPrintable(missing));
        QVERIFY2(missing.endsWith(u"looks for its price list in "_s + home.dataFolder()), qPrintable(missing));

        QVERIFY(QFileInfo(home.dataFolder()).isDir()); // made for the user to put the list into
        QVERIFY(QFile::copy(data("basic.xls"), home.dataFolder() + u"PLRN.xls"_s));
        const QString ready = firstTraceLine(command, home);
        QVERIFY2(ready.startsWith(u"ready: "_s + home.dataFolder() + u"PLRN.xls "_s), qPrintable(ready));
        QCOMPARE(filesUnder(folder), before);
    }

    void packagesHoldTheFolderAndDeclareTheirDependencies()
    {
        const QString cpack = QStringLiteral(PL_CPACK_COMMAND);
        if (tool("dpkg-deb").isEmpty() || tool("dpkg-shlibdeps").isEmpty())
            QSKIP("dpkg-deb or dpkg-shlibdeps missing (dpkg-dev)");
        QTemporaryDir out;
        const Run made = run(cpack, {QStringLiteral("-G"), QStringLiteral("TGZ;DEB"), QStringLiteral("-B"), out.path()},
                             QStringLiteral(PL_BUILD_DIR));
        QVERIFY2(made.ok, made.output.constData());
        const QString version = QStringLiteral(PL_PROJECT_VERSION);
        const QString tgz = out.filePath(u"ProductSearch-"_s + version + u"-Linux.tar.gz"_s);
        const QString debFound = QDir(out.path()).entryList({QStringLiteral("*.deb")}).value(0);
        QVERIFY2(QFileInfo(tgz).isFile(), qPrintable(QDir(out.path()).entryList().join(u' ')));
        QVERIFY2(!debFound.isEmpty(), qPrintable(QDir(out.path()).entryList().join(u' ')));
        const QString debPath = out.filePath(debFound);

        const Run listed = run(QStringLiteral("tar"), {QStringLiteral("tzf"), tgz});
        QVERIFY(listed.ok);
        const QString top = u"ProductSearch-"_s + version + u"-Linux/"_s;
        for (const QString &f : {u"ProductSearch"_s, u"pricelist"_s, u"PLRN.xls"_s, u"Dictionaries/en_AU.dic"_s,
                                 u"productsearch-xlsx.so"_s, u"productsearch-spell.so"_s, u"productsearch-network.so"_s,
                                 u"share/applications/com.pelorin.ProductSearch.desktop"_s})
            QVERIFY2(listed.output.contains(((top + f).toUtf8() + '\n')), qPrintable(f));
        QVERIFY(!listed.output.contains("Packaged.txt"));

        const Run control = run(tool("dpkg-deb"), {QStringLiteral("-f"), debPath, QStringLiteral("Depends")});
        QVERIFY(control.ok);
        for (const char *dependency : {"libqt6widgets6", "libqt6network6", "qt6-qpa-plugins", "libsqlite3-0",
                                       "libhunspell-", "libsodium23", "libzip4", "libdeflate0"})
            QVERIFY2(control.output.contains(dependency), qPrintable(dependency + (u": "_s + QString::fromUtf8(control.output))));

        const Run contents = run(tool("dpkg-deb"), {QStringLiteral("-c"), debPath});
        QVERIFY(contents.ok);
        for (const char *f : {" ./opt/productsearch/ProductSearch\n", " ./opt/productsearch/Dictionaries/en_AU.aff\n",
                              " ./opt/productsearch/productsearch-xlsx.so\n", " ./opt/productsearch/productsearch-spell.so\n",
                              " ./opt/productsearch/Packaged.txt\n", " ./usr/bin/ProductSearch -> /opt/productsearch/ProductSearch\n",
                              " ./usr/share/applications/com.pelorin.ProductSearch.desktop\n",
                              " ./usr/share/icons/hicolor/scalable/apps/com.pelorin.ProductSearch.svg\n",
                              " ./usr/share/icons/hicolor/48x48/apps/com.pelorin.ProductSearch.png\n",
                              " ./usr/share/metainfo/com.pelorin.ProductSearch.metainfo.xml\n"})
            QVERIFY2(contents.output.contains(f), f);
        QVERIFY(!contents.output.contains("./opt/productsearch/share/"));

        // The package's folder is the package manager's even where this user could write it.
        QTemporaryDir root;
        QVERIFY(run(tool("dpkg-deb"), {QStringLiteral("-x"), debPath, root.path()}).ok);
        Home home;
        const QString line = firstTraceLine({root.filePath(QStringLiteral("opt/productsearch/ProductSearch"))}, home);
        QVERIFY2(line.startsWith(u"box: Problem! | Cannot find "_s + home.dataFolder() + u"PLRN.xls "_s), qPrintable(line));

        // apt resolves every declared dependency from the archive (a simulation installs nothing).
        if (tool("apt-get").isEmpty())
            QSKIP("apt-get missing");
        const Run apt = run(tool("apt-get"), {QStringLiteral("-s"), QStringLiteral("install"), debPath});
        QVERIFY2(apt.ok && apt.output.contains("Inst productsearch"), apt.output.constData());
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
