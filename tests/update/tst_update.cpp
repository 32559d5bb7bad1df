/*
 * Drives the update wizard from the first click to the restarted program, against a server object
 * living in the test itself. A Site signs an information file with a fixed seed and serves it with
 * the files it names, and configure() gives a TWebUpdate the matching public key and a temporary
 * program folder. Tests bend one thing, such as a route, a byte or a file on disk, then walk the
 * wizard with checkVersion() and downloadAll() and look at labels, buttons and the folder. Message
 * boxes are answered from a queue in a MessageRecorder, which has to be filled before the question
 * comes up. The last tests go through CheckForUpdates, the settings and the signing command.
 */
#include "archive.h"
#include "checkforupdates.h"
#include "fetch.h"
#include "messagerecorder.h"
#include "modules.h"
#include "testserver.h"
#include "twebupdate.h"
#include "twebupdatewizard.h"
#include "updateinfo.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace webupdate;

namespace {

// Signs in publish() and yields the public key in configure(), so both ends agree without any key
// file.
const QByteArray Seed(32, '\x05');
// Compared character for character with the boxes shown, line breaks included.
const QString ArchiveQuestion = QStringLiteral(
    "Before you proceed with the update we recommend archiving a copy of the program that will be "
    "replaced.\r\n\r\nWould you like this to be done now?");

// A file that cannot be opened gives a visible marker instead of an empty array, so a comparison
// tells a missing file from an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The folder must exist already. A failing QVERIFY leaves this helper but not its caller, which
// goes on with the test marked as failed.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// One file of an update. The same bytes are first served too; a test that wants a mismatch
// replaces the route after publishing.
struct Published {
    QString name;
    QByteArray bytes;          // what the information file promises
    bool optional = false;
};

// An update server with a signed information file and the files it names.
struct Site {
    TestServer server;

    // Builds the text, serves each file and signs last. extra goes in ahead of the first [file]
    // section, so it must end with a newline or that header would be joined to its last line.
    void publish(const QString &version, const QList<Published> &files, const QByteArray &extra = {},
                 const QString &expires = QStringLiteral("31/12/2099"))
    {
        QByteArray body = "[update]\nversion=" + version.toUtf8() + "\ndate=01/02/2026\ntime=09:30\nexpires="
                          + expires.toUtf8() + "\n" + extra;
        for (const Published &f : files) {
            // Size and hash come from the bytes served below, so an untouched site is consistent:
            // "new program" is announced as size=11.
            body += "[file]\nname=" + f.name.toUtf8() + "\ndescription=About " + f.name.toUtf8()
                    + "\nsize=" + QByteArray::number(f.bytes.size()) + "\nsha256=" + sha256(f.bytes).toHex()
                    + (f.optional ? "\noptional=yes\n" : "\n");
            server.put("/updates/" + f.name.toUtf8(), f.bytes);
        }
        // Has to follow the loop, because the signature covers the finished body. Changing the
        // stored text afterwards makes the signature invalid, which the "bad signature" row relies
        // on.
        server.put("/updates/Pelorin.INF", signUpdateInfo(body, Seed));
    }
};

// A program folder holding an old "ProductSearch".
struct ProgramFolder {
    // Removed with its content when the struct goes, so each test and each data row starts from a
    // fresh folder.
    QTemporaryDir dir;
    ProgramFolder() { writeFile(program(), "old program"); }
    QString path() const { return dir.path(); }
    QString program() const { return dir.filePath(QStringLiteral("ProductSearch")); }
    // Names of temporary files an update left behind; empty is the expected state after success
    // and failure alike. Hidden is needed because the names start with a dot.
    QStringList leftovers() const
    {
        return QDir(path()).entryList({QStringLiteral(".update-*")}, QDir::AllEntries | QDir::Hidden);
    }
};

// Call it while the server is still listening, since the address is asked from it here.
void configure(TWebUpdate &update, const Site &site, const ProgramFolder &folder)
{
    update.URL = UpdateInfoUrl(site.server.base());
    update.PublicKey = publicKeyFor(Seed);
    update.CurrentVersion = QStringLiteral("1.0");
    update.ProgramFolder = folder.path();
    update.ProgramFileName = QStringLiteral("ProductSearch");
    update.InfoLimits = FetchLimits{64 * 1024, 1500, 20000};
    // A tenth of the 15000 ms that downloadAll() waits, so a stalled download is reported by the
    // wizard before the test gives up.
    update.FileIdleMs = 1500;
}

// A missing label yields a non-empty text naming it. Waits for "not empty" therefore end at once,
// and the comparison that follows shows which label was not found.
QString labelText(QWidget *w, const char *name)
{
    auto *label = w->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

// A mouse click on a hidden or disabled button would simply do nothing, so both states are checked
// first and the page is named in the failure. The checks return from this helper alone; callers
// have to look at currentTestFailed().
void clickButton(QWizard &wizard, QWizard::WizardButton which)
{
    QAbstractButton *b = wizard.button(which);
    QVERIFY2(b->isVisible(), qPrintable(QStringLiteral("page %1").arg(wizard.currentId())));
    QVERIFY2(b->isEnabled(), qPrintable(QStringLiteral("page %1").arg(wizard.currentId())));
    QTest::mouseClick(b, Qt::LeftButton);
}

// Start, then wait for the version check to end.
void checkVersion(TWebUpdateWizard &wizard)
{
    // Shown before anything is clicked, as clickButton() insists on a visible button.
    wizard.show();
    QCOMPARE(wizard.currentId(), int(TWebUpdateWizard::WelcomePage));
    clickButton(wizard, QWizard::NextButton);
    QCOMPARE(wizard.currentId(), int(TWebUpdateWizard::VersionPage));
    // An empty result label means the check is still running. The wait keeps the event loop
    // turning, which the network traffic needs.
    QTRY_VERIFY_WITH_TIMEOUT(!labelText(wizard.currentPage(), "resultLbl").isEmpty(), 15000);
}

// Ends the calling test when a helper has failed, because QVERIFY and QCOMPARE return just from
// the function they stand in. The do/while makes it one statement, and the bare return limits it
// to void functions.
#define CHECKED(call) do { call; if (QTest::currentTestFailed()) return; } while (0)

// From a version check that found an update, through components to the end of the download.
void downloadAll(TWebUpdateWizard &wizard)
{
    // Passes over pages that depend on what was published; without texts one click is enough, and
    // on the components page none is made. On an unaccepted license Next is disabled, so
    // clickButton() fails and the second condition stops the loop from running forever.
    while (wizard.currentId() != TWebUpdateWizard::ComponentsPage && !QTest::currentTestFailed())
        clickButton(wizard, QWizard::NextButton);
    if (QTest::currentTestFailed())
        return;
    // The components page is left through the commit button, not Next.
    clickButton(wizard, QWizard::CommitButton);
    QCOMPARE(wizard.currentId(), int(TWebUpdateWizard::DownloadPage));
    // A download ends in one of two ways: the wizard moves to the last page, or it stays and the
    // status label gets a text. Callers must check which one it was.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.currentId() == TWebUpdateWizard::DonePage
                                 || !labelText(wizard.currentPage(), "downloadStatusLbl").isEmpty(),
                             15000);
}

// Pictures of the wizard for a person to look at, when PL_SHOT_DIR names a folder.
void shot(QWidget &w, const QString &name)
{
    // Unset or empty means no picture. The folder must exist, and a picture that cannot be saved
    // does not fail the test.
    const QString dir = qEnvironmentVariable("PL_SHOT_DIR");
    if (!dir.isEmpty())
        w.grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the one
// without that ending, which then runs once per row.
class TestUpdate : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. A proxy set on the machine could otherwise catch requests meant
    // for the local server.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void archiveNames_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("last");
        QTest::newRow("exe") << "Search.exe" << "Search.exe" << "Search(1).exe" << "Search(255).exe";
        // The first archive name is the program's own, with nothing added; the numbered ones get
        // .exe even though the program has no extension.
        QTest::newRow("no extension") << "ProductSearch" << "ProductSearch" << "ProductSearch(1).exe"
                                      << "ProductSearch(255).exe";
        // Only the part after the last dot is replaced: "my.app.bin" keeps "my.app" and becomes
        // "my.app(1).exe".
        QTest::newRow("other extension, last one only") << "my.app.bin" << "my.app.bin" << "my.app(1).exe"
                                                        << "my.app(255).exe";
    }

    void archiveNames()
    {
        QFETCH(QString, program);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, last);
        const QStringList names = ArchiveNames(program);
        // The plain name plus the numbers 1 to 255.
        QCOMPARE(names.size(), 256);
        QCOMPARE(names[0], first);
        QCOMPARE(names[1], second);
        // The index equals the number in brackets, also with two digits: "Search(1).exe" is turned
        // into "Search(10).exe" for the comparison.
        QCOMPARE(names[10], QString(second).replace(QStringLiteral("(1)"), QStringLiteral("(10)")));
        QCOMPARE(names[255], last);
    }

    void archiveCopiesTakeTheFirstFreeNameAndNeverOverwrite()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("Search.exe"), "running program");
        // Parents of the archive folder are made too.
        const QString archive = dir.filePath(QStringLiteral("deep/Archive/"));
        // The result is the full path of the copy made, so the caller can tell which name was
        // free.
        QCOMPARE(ArchiveProgramCopy(dir.path(), "Search.exe", archive), archive + "Search.exe");
        QCOMPARE(ArchiveProgramCopy(dir.path(), "Search.exe", archive), archive + "Search(1).exe");
        // Takes the next number with a file the function did not make. The following copy has to
        // skip to (3) and leave these bytes alone.
        writeFile(archive + "Search(2).exe", "kept");
        QCOMPARE(ArchiveProgramCopy(dir.path(), "Search.exe", archive), archive + "Search(3).exe");
        QCOMPARE(readAll(archive + "Search(2).exe"), QByteArray("kept"));
        QCOMPARE(readAll(archive + "Search(3).exe"), QByteArray("running program"));

        // With all 256 names taken nothing is written and nothing replaced.
        for (const QString &name : ArchiveNames("Search.exe"))
            writeFile(archive + name, "taken");
        // The default listing counts "." and ".." as well, which does not matter as both counts
        // include them.
        const int before = int(QDir(archive).count());
        // An empty string is the answer when no copy was made.
        QCOMPARE(ArchiveProgramCopy(dir.path(), "Search.exe", archive), QString());
        QCOMPARE(int(QDir(archive).count()), before);
        QCOMPARE(readAll(archive + "Search.exe"), QByteArray("taken"));

        // A missing program file writes nothing and says nothing.
        QCOMPARE(ArchiveProgramCopy(dir.path(), "Gone.exe", archive), QString());
    }

    void wizardLooksAndReadsAsItShould()
    {
        // The wizard is shown but never started, so no address, key or folder is set.
        TWebUpdate update;
        TWebUpdateWizard wizard(&update);
        wizard.show();
        // The space at the end is part of the title.
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Pelorin Update "));
        // This is the family asked for, not the one found, so it holds on machines without
        // Verdana.
        QCOMPARE(wizard.font().family(), QStringLiteral("Verdana"));
        QCOMPARE(wizard.font().pointSize(), 9);
        auto *picture = qobject_cast<QLabel *>(wizard.sideWidget());
        QVERIFY(picture);
        QCOMPARE(picture->pixmap().size(), QSize(138, 265));
        QCOMPARE(picture->contentsMargins().left(), 3);
        QCOMPARE(picture->contentsMargins().top(), 8);
        QCOMPARE(labelText(wizard.currentPage(), "welcomeLbl"), QStringLiteral("Press start to see available updates ..."));
        QCOMPARE(wizard.button(QWizard::NextButton)->text(), QStringLiteral("Start"));
        QCOMPARE(wizard.button(QWizard::CancelButton)->text(), QStringLiteral("Exit"));
        // Covers pages that were never visited too. Texts, lists and progress bars have no caption
        // of their own for a screen reader to announce, so each needs an accessible name.
        for (int id : wizard.pageIds()) {
            for (QWidget *w : wizard.page(id)->findChildren<QWidget *>()) {
                if (qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QListWidget *>(w)
                    || qobject_cast<QProgressBar *>(w))
                    QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
            }
        }
        QVERIFY(!picture->accessibleName().isEmpty());
        shot(wizard, "wizard-welcome");
    }

    void versionCheckMessages_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<int>("infoMode");     // TestRoute::Mode; -1 nothing listening; -2 no file; -3 bad signature; -4 a path for a name
        QTest::addColumn<QString>("expires");
        QTest::addColumn<bool>("withFiles");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("offersUpdate");
        const QString cannotConnect = QStringLiteral("Could not connect to update server or");
        // Trailing zeros do not make a version newer: 1.0.0 equals the current 1.0.
        QTest::newRow("equal version") << "1.0.0" << 0 << "31/12/2099" << true
                                       << "No new version available - Your application is up to date." << false;
        QTest::newRow("lower version") << "0.9" << 0 << "31/12/2099" << true
                                       << "No new version available - Your application is up to date.\nThe server offers version 0.9, which is older"
                                       << false;
        QTest::newRow("newer") << "1.10" << 0 << "31/12/2099" << true << "New version available." << true;
        // A higher number alone is not an offer; without any [file] section there is nothing to
        // download.
        QTest::newRow("newer, no files") << "2.0" << 0 << "31/12/2099" << false << "No files found for update" << false;
        // Same version as the current one, but expired information may be hiding a later release,
        // so "up to date" must not be claimed.
        QTest::newRow("expired") << "1.0" << 0 << "01/01/2020" << true
                                 << "expired on 01/01/2020, so it cannot be confirmed that your application is up to date"
                                 << false;
        QTest::newRow("bad signature") << "2.0" << -3 << "31/12/2099" << true << "valid signature" << false;
        // Signed correctly, so it is the name that gets it refused and not the signature.
        QTest::newRow("name with a folder") << "2.0" << -4 << "31/12/2099" << true << "not a plain file name" << false;
        QTest::newRow("server down") << "2.0" << -1 << "31/12/2099" << true << cannotConnect << false;
        QTest::newRow("no information file") << "2.0" << -2 << "31/12/2099" << true
                                             << "No update found on server ..." << false;
        // The general sentence comes first and the cause on the next line; both are checked in one
        // string.
        QTest::newRow("stalled server") << "2.0" << int(TestRoute::Stall) << "31/12/2099" << true
                                        << cannotConnect + "\nThe server sent nothing" << false;
        // A body without an end is cut off by the size limit set in configure().
        QTest::newRow("endless information") << "2.0" << int(TestRoute::Endless) << "31/12/2099" << true
                                             << cannotConnect + "\nThe server sent more than" << false;
    }

    void versionCheckMessages()
    {
        QFETCH(QString, serverVersion);
        QFETCH(int, infoMode);
        QFETCH(QString, expires);
        QFETCH(bool, withFiles);
        QFETCH(QString, expected);
        QFETCH(bool, offersUpdate);
        // Declared before the wizard and so destroyed after it: the server outlives everything
        // that may still talk to it. For the same reason update stands before the wizard that
        // holds its address.
        Site site;
        QList<Published> files;
        if (withFiles)
            files.append({QStringLiteral("ProductSearch"), "new program"});
        site.publish(serverVersion, files, {}, expires);
        // Refers to the entry inside the server, so edits below change what is sent. The -2 branch
        // removes that entry, and info must not be used after it.
        TestRoute &info = site.server.routes["/updates/Pelorin.INF"];
        // Edits the text after signing: the signature was made for version 2.0 while the file now
        // says 9.0. The -4 branch signs again after its edit.
        if (infoMode == -3)
            info.body.replace("version=" + serverVersion.toUtf8(), "version=9.0");
        else if (infoMode == -4)
            info.body = signUpdateInfo(unsignedBody(info.body).replace("name=ProductSearch", "name=../ProductSearch"), Seed);
        else if (infoMode == -2)
            site.server.routes.remove("/updates/Pelorin.INF");
        else if (infoMode >= 0)
            info.mode = TestRoute::Mode(infoMode);
        ProgramFolder folder;
        TWebUpdate update;
        configure(update, site, folder);
        // Comes after configure(), so the address is a real one on which nobody answers any more.
        if (infoMode == -1)
            site.server.close();
        TWebUpdateWizard wizard(&update);
        CHECKED(checkVersion(wizard));
        const QString result = labelText(wizard.currentPage(), "resultLbl");
        // Rows hold just a part of the message, as the full text can carry further details.
        QVERIFY2(result.contains(expected), qPrintable(result));
        QCOMPARE(labelText(wizard.currentPage(), "currentVersionLbl"), QStringLiteral("1.0"));
        // QWizard uses -1 for "no next page", which is how the version page ends the wizard when
        // there is nothing to get.
        QCOMPARE(wizard.nextId() != -1, offersUpdate);
        shot(wizard, QStringLiteral("wizard-version-") + QTest::currentDataTag());
        if (offersUpdate) {
            QCOMPARE(labelText(wizard.currentPage(), "headingLbl"), QStringLiteral("New version found"));
            QCOMPARE(labelText(wizard.currentPage(), "newVersionLbl"), serverVersion);
        } else {
            QCOMPARE(wizard.button(QWizard::FinishButton)->text(), QStringLiteral("Exit"));
            QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
            // On a final page Finish takes the place of Next, with Exit as its text.
            QVERIFY(!wizard.button(QWizard::NextButton)->isVisible());
        }
        // Looking for a version must leave the program untouched, yet every outcome is logged,
        // failed checks included.
        QCOMPARE(readAll(folder.program()), QByteArray("old program"));
        QVERIFY(QFileInfo::exists(folder.path() + "/WUPDATE.LOG"));
    }

    void missingNetworkModuleIsSaid()
    {
        // A broken install: the check says so in the wizard and nothing is written.
        Site site;
        // A valid, newer update is on offer, so the missing module is the one thing that can stop
        // it.
        site.publish("2.0", {{QStringLiteral("ProductSearch"), "new program"}});
        ProgramFolder folder;
        modules::testing::setFolder(folder.path() + QStringLiteral("/no-such-folder"));
        // The folder is a global setting. The guard puts it back on early returns from failed
        // checks too, otherwise the tests that follow would lose the network module.
        auto restore = qScopeGuard([] { modules::testing::setFolder(QString()); });
        TWebUpdate update;
        configure(update, site, folder);
        TWebUpdateWizard wizard(&update);
        CHECKED(checkVersion(wizard));
        const QString result = labelText(wizard.currentPage(), "resultLbl");
        QVERIFY2(result.contains(QStringLiteral("The network module could not be loaded")), qPrintable(result));
        QVERIFY(wizard.nextId() == -1);
        QCOMPARE(readAll(folder.program()), QByteArray("old program"));
    }

    void tamperedDownloadsAreRefusedAndTheProgramStays_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        // Both texts have 11 bytes, so the size check passes and the hash has to catch the
        // difference.
        QTest::newRow("hash differs") << QByteArray("NEW program") << int(TestRoute::Normal) << "(SHA-256)";
        QTest::newRow("shorter") << QByteArray("new") << int(TestRoute::Normal) << "sent 3 bytes instead of the 11";
        // 12 bytes against the 11 promised; going one over is enough to be refused.
        QTest::newRow("longer") << QByteArray("new program!") << int(TestRoute::Normal) << "more than the 11";
        // Stopped by the promised size, not by waiting for an end that never comes.
        QTest::newRow("endless") << QByteArray() << int(TestRoute::Endless) << "more than the 11 bytes";
        QTest::newRow("stalled") << QByteArray() << int(TestRoute::Stall) << "sent nothing";
        QTest::newRow("missing") << QByteArray() << -1 << "not found";
    }

    void tamperedDownloadsAreRefusedAndTheProgramStays()
    {
        QFETCH(QByteArray, served);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        Site site;
        site.publish("2.0", {{QStringLiteral("ProductSearch"), "new program"}});
        // The signed information stays as published and only the file's route changes, so the
        // promise and the delivery differ. A negative mode takes the file away altogether.
        if (mode < 0)
            site.server.routes.remove("/updates/ProductSearch");
        else
            site.server.routes["/updates/ProductSearch"] = TestRoute{served, 200, TestRoute::Mode(mode)};
        ProgramFolder folder;
        TWebUpdate update;
        configure(update, site, folder);
        TWebUpdateWizard wizard(&update);
        ui::MessageRecorder recorder;
        recorder.answers.enqueue(ui::Result::No);
        // Connects the program's own handler, which asks the archive question before each file is
        // fetched. Both folders are passed with a slash at the end.
        QObject::connect(&update, &TWebUpdate::BeforeFileDownload, &update, [&] {
            WebUpdate1BeforeFileDownload(folder.path() + "/", "ProductSearch", folder.path() + "/Archive/");
        });
        CHECKED(checkVersion(wizard));
        downloadAll(wizard);
        if (QTest::currentTestFailed())
            return;
        // A failed download stays on its page: Next is disabled and Exit is the way out.
        QCOMPARE(wizard.currentId(), int(TWebUpdateWizard::DownloadPage));
        const QString status = labelText(wizard.currentPage(), "downloadStatusLbl");
        // The heading comes first, then one line with the file's name and the reason.
        QVERIFY2(status.startsWith("Failed to download updates\nProductSearch: "), qPrintable(status));
        QVERIFY2(status.contains(reason), qPrintable(status));
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
        QCOMPARE(wizard.button(QWizard::CancelButton)->text(), QStringLiteral("Exit"));
        shot(wizard, QStringLiteral("wizard-failed-") + QTest::currentDataTag());
        QCOMPARE(readAll(folder.program()), QByteArray("old program"));
        // Partly received data must be gone as well, not just kept away from the program.
        QCOMPARE(folder.leftovers(), QStringList());
        // The answer was No: nothing archived.
        QCOMPARE(recorder.boxes.size(), 1);
        QVERIFY(!QFileInfo::exists(folder.path() + "/Archive"));
    }

    void fullUpdateWithTextsArchiveAndLog()
    {
        Site site;
        // The texts are written with a leading "|" on each line, which is taken off again: the
        // page shows "Quicker search." with its newline.
        site.publish("2.0",
                     {{QStringLiteral("ProductSearch"), "new program"},
                      {QStringLiteral("ReadMe.txt"), "new read-me", true}},
                     "[whatsnew]\n|Quicker search.\n[license]\n|Use it well.\n");
        ProgramFolder folder;
        TWebUpdate update;
        configure(update, site, folder);
        TWebUpdateWizard wizard(&update);
        ui::MessageRecorder recorder;
        // Two answers because two files are downloaded and the question comes once for each.
        recorder.answers << ui::Result::Yes << ui::Result::Yes;
        QObject::connect(&update, &TWebUpdate::BeforeFileDownload, &update, [&] {
            WebUpdate1BeforeFileDownload(folder.path() + "/", "ProductSearch", folder.path() + "/Archive/");
        });
        CHECKED(checkVersion(wizard));
        CHECKED(clickButton(wizard, QWizard::NextButton));

        QCOMPARE(wizard.currentId(), int(TWebUpdateWizard::WhatsNewPage));
        QCOMPARE(wizard.currentPage()->title(), QStringLiteral("What's new"));
        auto *text = wizard.currentPage()->findChild<QPlainTextEdit *>();
        QCOMPARE(text->toPlainText(), QStringLiteral("Quicker search.\n"));
        QAction *view = text->actions().value(0);
        QCOMPARE(view->text(), QStringLiteral("View in Notepad"));
        view->trigger();
        // The text is handed over as a file, so its content is read back from the path that was
        // opened.
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(readAll(recorder.opened[0].target), QByteArray("Quicker search.\n"));
        CHECKED(clickButton(wizard, QWizard::NextButton));

        QCOMPARE(wizard.currentId(), int(TWebUpdateWizard::LicensePage));
        QCOMPARE(wizard.currentPage()->title(), QStringLiteral("License agreement"));
        // The license has to be accepted before the wizard lets anyone past.
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
        shot(wizard, "wizard-license");
        QRadioButton *accept = nullptr;
        for (auto *r : wizard.currentPage()->findChildren<QRadioButton *>()) {
            if (r->text() == QStringLiteral("I accept"))
                accept = r;
        }
        QVERIFY(accept);
        accept->click();
        QVERIFY(accept->isChecked());
        CHECKED(clickButton(wizard, QWizard::NextButton));

        QCOMPARE(wizard.currentId(), int(TWebUpdateWizard::ComponentsPage));
        QCOMPARE(wizard.currentPage()->title(), QStringLiteral("Available application components"));
        // The optional file is listed with the required one. It is not touched here and is still
        // fetched below, so it starts out selected.
        QCOMPARE(wizard.currentPage()->findChild<QListWidget *>()->count(), 2);
        QCOMPARE(wizard.button(QWizard::CommitButton)->text(), QStringLiteral("Get update"));
        CHECKED(downloadAll(wizard));

        QCOMPARE(wizard.currentId(), int(TWebUpdateWizard::DonePage));
        QVERIFY(wizard.button(QWizard::CustomButton1)->isVisible());
        QCOMPARE(wizard.button(QWizard::CustomButton1)->text(), QStringLiteral("Restart"));
        QCOMPARE(readAll(folder.program()), QByteArray("new program"));
        QCOMPARE(readAll(folder.path() + "/ReadMe.txt"), QByteArray("new read-me"));
        QCOMPARE(folder.leftovers(), QStringList());

        // One question per file; each Yes left one copy of the old program.
        QCOMPARE(recorder.boxes.size(), 2);
        for (const ui::MessageBox &box : recorder.boxes) {
            QCOMPARE(box.title, QStringLiteral("Recommended Action"));
            QCOMPARE(box.text, ArchiveQuestion);
            QCOMPARE(box.icon, ui::Icon::Information);
            QCOMPARE(box.buttons, ui::Button::Yes | ui::Button::No);
        }
        QCOMPARE(readAll(folder.path() + "/Archive/ProductSearch"), QByteArray("old program"));
        // The handler names ProductSearch for ReadMe.txt as well, hence a second copy under the
        // next free name. It still holds the old bytes, which shows that the new program was not
        // yet in place when the second question was answered.
        QCOMPARE(readAll(folder.path() + "/Archive/ProductSearch(1).exe"), QByteArray("old program"));

        // The exact list: the information is fetched once, and the files follow in the order they
        // were published.
        QCOMPARE(site.server.requests,
                 QList<QByteArray>({"/updates/Pelorin.INF", "/updates/ProductSearch", "/updates/ReadMe.txt"}));
        QCOMPARE(site.server.agents, QList<QByteArray>(3, "TWebUpdate"));
        const QString log = QString::fromUtf8(readAll(folder.path() + "/WUPDATE.LOG"));
        // Without the multiline option ^ matches at the very start, so the log has to open with
        // the time stamp and the check.
        QVERIFY2(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d Checking ").match(log).hasMatch(), qPrintable(log));
        QVERIFY(log.contains("ProductSearch updated to version 2.0"));
        shot(wizard, "wizard-done");
    }

    // The whole way in: two builds of a small program, the modal wizard over the program folder,
    // the atomic replace and the restart into the new version.
    void updatesARealProgramAndRestartsIntoIt()
    {
        QFile v2(QStringLiteral(TESTAPP_V2));
        QVERIFY(v2.open(QIODevice::ReadOnly));
        const QByteArray newBuild = v2.readAll();
        Site site;
        site.publish("2.0", {{QStringLiteral("testapp"), newBuild}});

        QTemporaryDir folder;
        const QString program = folder.filePath("testapp");
        // Works on a copy, which keeps the executable permission; the build itself stays unchanged
        // for the comparisons at the end.
        QVERIFY(QFile::copy(QStringLiteral(TESTAPP_V1), program));
        QProcess run;
        run.start(program, {"--version"});
        QVERIFY(run.waitForFinished(10000));
        // The version comes from the running program and is passed on as the current one, so the
        // test also fails if the wrong build was copied.
        const QString current = QString::fromUtf8(run.readAllStandardOutput());
        QCOMPARE(current, QStringLiteral("1.0"));

        QFile oldHandle(program); // a rename leaves an open file as it was; writing in place would not
        QVERIFY(oldHandle.open(QIODevice::ReadOnly));

        ui::MessageRecorder recorder;
        recorder.answers << ui::Result::Yes;
        const QString startFolder = QDir::currentPath();
        QString folderDuringRun;
        // CheckForUpdates does not return while the modal wizard is open, so a timer firing inside
        // the wizard's event loop has to press the buttons.
        QTimer driver;
        driver.setInterval(20);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&driver, &QTimer::timeout, [&] {
            // Null until the wizard is up, or when some other modal window is in front; the next
            // tick tries again.
            auto *wizard = qobject_cast<TWebUpdateWizard *>(QApplication::activeModalWidget());
            if (!wizard)
                return;
            if (clock.elapsed() > 30000) {
                wizard->reject(); // stuck: close it, the checks below say where
                return;
            }
            // Taken on each tick while the wizard is open; the last value is compared with the
            // program folder below.
            folderDuringRun = QDir::currentPath();
            switch (wizard->currentId()) {
            case TWebUpdateWizard::WelcomePage:
            case TWebUpdateWizard::VersionPage:
                // On the version page -1 can mean "still checking" as well as "nothing to get". A
                // text in the result label tells the two apart, so the wizard is not closed too
                // early.
                if (wizard->currentId() == TWebUpdateWizard::WelcomePage || wizard->nextId() != -1)
                    wizard->button(QWizard::NextButton)->click();
                else if (!labelText(wizard, "resultLbl").isEmpty())
                    wizard->reject(); // no update offered: give up, the checks below fail
                break;
            case TWebUpdateWizard::ComponentsPage: wizard->button(QWizard::CommitButton)->click(); break;
            case TWebUpdateWizard::DonePage: wizard->button(QWizard::CustomButton1)->click(); break;
            case TWebUpdateWizard::DownloadPage:
                // A text here is a failure message, as a successful download moves on to the last
                // page by itself.
                if (!labelText(wizard, "downloadStatusLbl").isEmpty())
                    wizard->reject();
                break;
            }
        });
        driver.start();
        UpdateSettings settings{site.server.base(), QString::fromLatin1(publicKeyFor(Seed).toBase64()), current};
        // Blocks until the wizard is closed; true means that the new version was started and the
        // caller should quit.
        const bool restarted = CheckForUpdates(nullptr, folder.path() + "/", "testapp", folder.path() + "/Archive/", settings);
        driver.stop();

        QVERIFY(restarted);
        // Canonical paths, because the temporary folder may be reached through a symbolic link.
        QCOMPARE(QDir(folderDuringRun).canonicalPath(), QDir(folder.path()).canonicalPath());
        // The working folder is changed for the length of the update and has to be put back.
        QCOMPARE(QDir::currentPath(), startFolder);
        QCOMPARE(readAll(program), newBuild);
        // Downloaded bytes carry no permissions, so the update must set them or the restart could
        // not work.
        QVERIFY(QFileInfo(program).isExecutable());
        // The handle opened before the update still reads the old build, so the file was exchanged
        // by a rename and not written over.
        QCOMPARE(oldHandle.readAll(), readAll(QStringLiteral(TESTAPP_V1)));
        QCOMPARE(readAll(folder.filePath("Archive/testapp")), readAll(QStringLiteral(TESTAPP_V1)));
        // The restarted program is a separate process that writes its trace at its own pace, and
        // the file may be absent or empty for a moment, so the comparison is repeated.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(folder.filePath("started-version.txt")), QByteArray("2.0"), 10000);
    }

    void packagedProgramLeavesUpdatesToThePackageManager()
    {
        Site site;
        site.publish("2.0", {{QStringLiteral("testapp"), "new build"}});
        QTemporaryDir folder;
        writeFile(folder.filePath("testapp"), "packaged build");
        // The file beside the program that marks a packaged install.
        writeFile(folder.filePath("Packaged.txt"), "owned by the package manager");
        // Hidden entries are listed too, so a stray temporary file would show up in the comparison
        // afterwards.
        const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        ui::MessageRecorder recorder;
        bool wizardShown = false;
        QTimer watch; // a wizard would wait for input: note it and close it
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto *wizard = qobject_cast<TWebUpdateWizard *>(QApplication::activeModalWidget())) {
                wizardShown = true;
                wizard->reject();
            }
        });
        watch.start(20);
        UpdateSettings settings{site.server.base(), QString::fromLatin1(publicKeyFor(Seed).toBase64()), "1.0"};
        // False, as nothing was restarted; the caller carries on with the running program.
        QVERIFY(!CheckForUpdates(nullptr, folder.path() + "/", "testapp", folder.path() + "/Archive/", settings));
        watch.stop();

        QVERIFY(!wizardShown);
        QCOMPARE(recorder.texts(), QStringList{QString::fromUtf8(PackageManagerUpdateText)});
        QCOMPARE(recorder.boxes.first().icon, ui::Icon::Information);
        // The decision falls before any network traffic: not even the information file is asked
        // for.
        QVERIFY(site.server.requests.isEmpty());
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        QCOMPARE(readAll(folder.filePath("testapp")), QByteArray("packaged build"));
        // A folder that is merely read-only (a share, say) is not said to be the package manager's.
        QTemporaryDir plain;
        // The folder is in fact writable; the function just words the message for the path it is
        // given.
        const QString text = ReadOnlyFolderUpdateText(plain.path() + "/");
        QVERIFY2(text.contains(plain.path() + "/ cannot be written to") && !text.contains("package manager"), qPrintable(text));
    }

    void settingsFromCommandLineThenEnvironment()
    {
        qputenv("PRODUCTSEARCH_UPDATE_SERVER", "http://127.0.0.1:1/env/");
        // The machine running the test may have this set, which would hide the built-in default.
        qunsetenv("PRODUCTSEARCH_UPDATE_KEY");
        UpdateSettings s = UpdateSettingsFrom({"ProductSearch", "PLRN"}, "1.0");
        QCOMPARE(s.server, QStringLiteral("http://127.0.0.1:1/env/"));
        QCOMPARE(s.publicKey, QString::fromLatin1(DefaultUpdatePublicKey));
        // The built-in key must decode to the 32 bytes that a public key needs.
        QCOMPARE(decodeKey(s.publicKey, 32).size(), 32);
        // The variable is still set here, so this shows the command line winning over it.
        s = UpdateSettingsFrom({"ProductSearch", "PLRN", "--update-server=http://127.0.0.1:2", "--update-key=abc"}, "1.0");
        QCOMPARE(s.server, QStringLiteral("http://127.0.0.1:2"));
        // Taken over as written; "abc" is no usable key, and reading the settings does not check
        // that.
        QCOMPARE(s.publicKey, QStringLiteral("abc"));
        // Everything but the program's name goes on to the restarted program, so it keeps its mode
        // and update source.
        QCOMPARE(s.restartArguments, QStringList({"PLRN", "--update-server=http://127.0.0.1:2", "--update-key=abc"}));
        // The server has no slash at the end here, and one is put in before the path.
        QCOMPARE(UpdateInfoUrl(s.server), QStringLiteral("http://127.0.0.1:2/updates/Pelorin.INF"));
        qunsetenv("PRODUCTSEARCH_UPDATE_SERVER");
        QCOMPARE(UpdateSettingsFrom({"ProductSearch"}, "1.0").server, QString());
    }

    void signUpdateCommandSignsWhatTheProgramAccepts()
    {
        QTemporaryDir dir;
        const QString key = dir.filePath("maker.key");
        QProcess keygen;
        keygen.start(QStringLiteral(PRICELIST), {"sign-update", "--new-key", key});
        QVERIFY(keygen.waitForFinished(10000));
        QCOMPARE(keygen.exitCode(), 0);
        // The public half is printed on standard output, while the secret half goes to the file.
        const QByteArray publicKey = decodeKey(QString::fromLatin1(keygen.readAllStandardOutput()), 32);
        // In Qt's permission flags these are the bits for group and others, so only the owner may
        // have access to the key file.
        QCOMPARE(QFile::permissions(key) & 0x0077, QFile::Permissions());
        QCOMPARE(publicKeyFor(decodeKey(QString::fromLatin1(readAll(key)), 32)), publicKey);

        writeFile(dir.filePath("ProductSearch"), "the new build");
        // The size is wrong on purpose and there is no hash: the command has to fill in both from
        // the real file, 13 bytes for "the new build".
        writeFile(dir.filePath("Pelorin.in"), "[update]\nversion=3.1\nexpires=01/01/2099\n[file]\nname=ProductSearch\nsize=1\n");
        QProcess sign;
        sign.start(QStringLiteral(PRICELIST), {"sign-update", dir.filePath("Pelorin.in"), key, "--files", dir.path(),
                                               "-o", dir.filePath("Pelorin.INF")});
        QVERIFY(sign.waitForFinished(10000));
        QCOMPARE(sign.exitCode(), 0);
        // Checked with the public key printed by the first command, so the three steps have to fit
        // together.
        const UpdateInfo info = verifyUpdateInfo(readAll(dir.filePath("Pelorin.INF")), publicKey);
        QCOMPARE(info.version, QStringLiteral("3.1"));
        QCOMPARE(info.files.size(), 1);
        QCOMPARE(info.files[0].size, qint64(13));
        QCOMPARE(info.files[0].sha256, sha256("the new build"));

        // A name the program would refuse is not signed.
        writeFile(dir.filePath("bad.in"), "[update]\nversion=3.1\nexpires=01/01/2099\n[file]\nname=../x\n");
        // No -o this time, so standard output can be checked for signed text that should not be
        // there.
        sign.start(QStringLiteral(PRICELIST), {"sign-update", dir.filePath("bad.in"), key, "--files", dir.path()});
        QVERIFY(sign.waitForFinished(10000));
        QCOMPARE(sign.exitCode(), 1);
        QVERIFY(sign.readAllStandardError().contains("not a plain file name"));
        QCOMPARE(sign.readAllStandardOutput(), QByteArray());
    }
};

// Supplies main() with the application object that widgets need. The include below is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
