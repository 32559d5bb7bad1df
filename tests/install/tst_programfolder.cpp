// Which program folders the program writes into, and where it writes otherwise.

#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

class TestProgramFolder : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    // Runs once before the other slots, so the environment variable is in place before
    // ui::UserDataFolder() is first asked for.
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
        // Start-up titles the application after the vendor; the folder must not follow.
        QCoreApplication::setApplicationName(u"Acme Hardware Product Search"_s);
    }

    void userDataFolderIsNamedAfterTheProgram()
    {
        // The folder's name comes from the program, not from applicationName(): the longer title
        // set in initTestCase() must leave it at ProductSearch, and asking must not change the
        // title either.
        QCOMPARE(ui::UserDataFolder(), m_home.path() + u"/ProductSearch/"_s);
        QCOMPARE(QCoreApplication::applicationName(), u"Acme Hardware Product Search"_s);
    }

    void readOnlyFolders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("portable folder") << u"writable"_s << false;
        QTest::newRow("package's folder, writable all the same") << u"marker"_s << true;
        QTest::newRow("no write permission") << u"permission"_s << true;
        QTest::newRow("folder gone") << u"missing"_s << true;
    }

    void readOnlyFolders()
    {
        QFETCH(QString, kind);
        QFETCH(bool, readOnly);
        QTemporaryDir tmp;
        QString folder = tmp.path();
        if (kind == u"marker"_s) {
            // An empty marker file is enough: its presence alone decides, although the folder can
            // still be written.
            QFile marker(QDir(folder).filePath(QLatin1String(ui::PackagedMarkerName)));
            QVERIFY(marker.open(QIODevice::WriteOnly));
        } else if (kind == u"missing"_s) {
            // The path is never created, so both listings of it are empty.
            folder = tmp.filePath(u"gone"_s);
        } else if (kind == u"permission"_s) {
#ifdef Q_OS_UNIX
            if (::geteuid() == 0)
                QSKIP("root writes whatever the permissions say (tst_install mounts a folder read-only instead)");
#endif
            // Reading and entering stay allowed, as the listings below need both; only writing is
            // taken away.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        // Declared after tmp, so it runs before tmp deletes its directory, also when a failed
        // comparison returns early.
        const auto restore = qScopeGuard([&] { QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        QCOMPARE(ui::ProgramFolderReadOnly(folder), readOnly);
        // A writable folder is its own data folder with a slash added: /tmp/x gives /tmp/x/.
        QCOMPARE(ui::DataFolderFor(folder), readOnly ? ui::UserDataFolder() : folder + u'/');
        // The write check leaves nothing behind.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
};

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
