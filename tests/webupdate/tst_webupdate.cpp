/*
 * Exercises two parts of an updater: signed update descriptions and size-limited downloads.
 * Descriptions start from one known body. A change made before signing leaves the signature valid,
 * so the changed line itself must be refused, while a change made afterwards must fail on the
 * signature. Downloads run HttpFetch against a local TestServer, and the outcome it reports is
 * compared with the expected one. Functions ending in _data fill a table, and Qt Test runs the
 * function of the matching name once for each row.
 */
#include "httpfetch.h"
#include "kinderror.h"
#include "modules.h"
#include "testserver.h"
#include "updateinfo.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace webupdate;

namespace {

// The refusal rows edit this text by exact match, and QByteArray::replace changes nothing when the
// text is not found. If a line is reworded here, the matching withLine call must follow, or that
// row signs a good body and ends in "accepted".
const QByteArray GoodBody =
    "[update]\n"
    "version=2.1.0\n"
    "date=03/11/2026\n"
    "time=14:05\n"
    "expires=31/12/2030\n"
    "[whatsnew]\n"
    "|Faster search.\n"
    "|[brackets] stay text\n"
    "[file]\n"
    "name=ProductSearch\n"
    "description=The program\n"
    "size=3\n"
    "sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "[file]\n"
    "name=ReadMe.txt\n"
    "optional=yes\n"
    "size=0\n"
    "sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";

// Rows are signed in refusals_data and verified in refusals, two separate calls. A fixed seed lets
// both arrive at the same key pair without passing a key through the table.
const QByteArray TestSeed(32, '\x07');

} // namespace

class TestWebUpdate : public QObject {
    Q_OBJECT
private slots:
    // Runs before the first test. With a proxy configured for the application, requests to the
    // test server could be answered by the proxy, and the expected outcomes would no longer
    // describe HttpFetch.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void signedInformationIsReadInFull()
    {
        const auto [pub, seed] = generateKeyPair();
        const UpdateInfo info = verifyUpdateInfo(signUpdateInfo(GoodBody, seed), pub);
        QCOMPARE(info.version, QStringLiteral("2.1.0"));
        // The day comes first: 03/11/2026 is 3 November. Reading the month first would give 11
        // March and fail here.
        QCOMPARE(info.released, QDateTime(QDate(2026, 11, 3), QTime(14, 5)));
        QCOMPARE(info.expires, QDate(2030, 12, 31));
        // The leading bar marks a text line and is removed, so "|[brackets] stay text" does not
        // open a section. Each line keeps its newline.
        QCOMPARE(info.whatsNew, QStringLiteral("Faster search.\n[brackets] stay text\n"));
        QCOMPARE(info.files.size(), 2);
        QCOMPARE(info.files[0].name, QStringLiteral("ProductSearch"));
        QCOMPARE(info.files[0].sha256, sha256("abc"));
        QVERIFY(!info.files[0].optional);
        QVERIFY(info.files[1].optional);
        // Signing again replaces the old signature rather than signing it.
        QCOMPARE(signUpdateInfo(signUpdateInfo(GoodBody, seed), seed), signUpdateInfo(GoodBody, seed));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QByteArray seed = TestSeed;
        const QByteArray good = signUpdateInfo(GoodBody, seed);
        QByteArray tampered = good;
        tampered.replace("version=2.1.0", "version=9.1.0");
        QByteArray badSigText = good;
        badSigText.replace("signature=", "signature=AAAA");
        // Signs after the replacement, so the signature check passes and the refusal has to come
        // from the altered line.
        auto withLine = [&](const QByteArray &from, const QByteArray &to) {
            QByteArray b = GoodBody;
            b.replace(from, to);
            return signUpdateInfo(b, seed);
        };
        auto withName = [&](const QByteArray &name) { return withLine("name=ReadMe.txt", "name=" + name); };
        QTest::newRow("changed after signing") << tampered << "valid signature";
        QTest::newRow("signed by another key") << signUpdateInfo(GoodBody, generateKeyPair().second)
                                               << "valid signature";
        QTest::newRow("garbled signature") << badSigText << "valid signature";
        QTest::newRow("unsigned") << GoodBody << "not signed";
        // Lines below the signature are not covered by it, so the text counts as unsigned even
        // though a correct signature is present.
        QTest::newRow("signature not last") << good + "[file]\nname=x\n" << "not signed";
        QTest::newRow("parent folder") << withName("..") << "not a plain file name";
        QTest::newRow("dotdot path") << withName("../ProductSearch") << "not a plain file name";
        QTest::newRow("sub folder") << withName("bin/ProductSearch") << "not a plain file name";
        QTest::newRow("backslash") << withName("..\\ProductSearch") << "not a plain file name";
        QTest::newRow("absolute") << withName("/usr/bin/ProductSearch") << "not a plain file name";
        QTest::newRow("drive") << withName("C:ProductSearch.exe") << "not a plain file name";
        // Differs from the first file's name only in letter case, so names must be compared
        // without regard to case.
        QTest::newRow("named twice") << withName("productsearch") << "named twice";
        QTest::newRow("bad version") << withLine("version=2.1.0", "version=2.1-beta") << "not a version";
        QTest::newRow("no expiry") << withLine("expires=31/12/2030\n", "") << "no expiry";
        QTest::newRow("bad expiry") << withLine("expires=31/12/2030", "expires=2030-12-31") << "dd/mm/yyyy";
        QTest::newRow("bad hash") << withLine("sha256=ba78", "sha256=zz78") << "bad sha256";
        QTest::newRow("negative size") << withLine("size=3", "size=-3") << "bad size";
        QTest::newRow("stray line") << withLine("[whatsnew]\n", "[whatsnew]\nhello\n") << "neither";
    }

    void refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        try {
            verifyUpdateInfo(text, publicKeyFor(TestSeed));
            QFAIL("accepted");
        } catch (const KindError &e) {
            QCOMPARE(e.kind(), QStringLiteral("EWebUpdateError"));
            QVERIFY2(e.text().contains(error), qPrintable(e.text()));
        }
    }

    void checkWithoutTheNetworkModuleIsRefused()
    {
        const QByteArray good = signUpdateInfo(GoodBody, TestSeed);
        QTemporaryDir empty;
        modules::testing::setFolder(empty.path());
        // Declared after the temporary folder and therefore destroyed before it. The module folder
        // is reset even when a failed check returns early.
        auto restore = qScopeGuard([] { modules::testing::setFolder(QString()); });
        try {
            verifyUpdateInfo(good, publicKeyFor(TestSeed));
            QFAIL("accepted without the check");
        } catch (const KindError &e) {
            QVERIFY2(e.text().startsWith(QStringLiteral("The network module could not be loaded (")), qPrintable(e.text()));
        }
    }

    void versionsComparePartByPart_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.2.0" << "1.2.0" << 0;
        QTest::newRow("missing part is zero") << "1.2" << "1.2.0" << 0;
        QTest::newRow("numeric not textual") << "1.10" << "1.9" << 1;
        QTest::newRow("major wins") << "2.0" << "1.99.99" << 1;
        QTest::newRow("lower") << "1.2.3" << "1.2.4" << -1;
        QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
    }

    void versionsComparePartByPart()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareVersions(a, b), order);
        // Swapping the arguments must flip the sign: 1.10 against 1.9 gives 1, and 1.9 against
        // 1.10 gives -1.
        QCOMPARE(compareVersions(b, a), -order);
    }

    void fetchOutcomes_data()
    {
        QTest::addColumn<int>("mode");     // TestRoute::Mode, or -1 for nothing listening, -2 for no route
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("outcome");
        // Five bytes against a limit of five must pass, so the limit is inclusive. The next row
        // announces 100 bytes against 99 and must be refused.
        QTest::newRow("ok") << int(TestRoute::Normal) << QByteArray("hello") << qint64(5) << int(HttpFetch::Outcome::Ok);
        QTest::newRow("announced too large") << int(TestRoute::Normal) << QByteArray(100, 'x') << qint64(99)
                                             << int(HttpFetch::Outcome::TooLarge);
        QTest::newRow("endless body") << int(TestRoute::Endless) << QByteArray() << qint64(1 << 20)
                                      << int(HttpFetch::Outcome::TooLarge);
        QTest::newRow("stalled server") << int(TestRoute::Stall) << QByteArray() << qint64(100)
                                        << int(HttpFetch::Outcome::TimedOut);
        QTest::newRow("missing") << -2 << QByteArray() << qint64(100) << int(HttpFetch::Outcome::NotFound);
        QTest::newRow("server down") << -1 << QByteArray() << qint64(100) << int(HttpFetch::Outcome::NoConnection);
    }

    void fetchOutcomes()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, body);
        QFETCH(qint64, limit);
        QFETCH(int, outcome);
        TestServer server;
        QString url = server.base() + QStringLiteral("f");
        if (mode >= 0)
            server.routes["/f"] = TestRoute{body, 200, TestRoute::Mode(mode)};
        if (mode == -1) {
            server.close();
        }
        QNetworkAccessManager manager;
        HttpFetch fetch(&manager);
        QByteArray received;
        QBuffer sink(&received);
        sink.open(QIODevice::WriteOnly);
        // The spy has to exist before start() so that no emission is missed. The size check after
        // the wait catches a fetch that has reported its end more than once by then.
        QSignalSpy done(&fetch, &HttpFetch::finished);
        fetch.start(QUrl(url), QStringLiteral("TWebUpdate"), FetchLimits{limit, 1500, 20000}, &sink);
        QVERIFY(done.wait(15000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(int(fetch.outcome()), outcome);
        if (outcome == int(HttpFetch::Outcome::Ok)) {
            QCOMPARE(received, body);
            QCOMPARE(server.agents, QList<QByteArray>{"TWebUpdate"});
        } else {
            QVERIFY(!fetch.errorText().isEmpty());
            // A refused download may leave some data in the sink, but no more than the limit.
            QVERIFY(received.size() <= limit);
        }
    }

};

QTEST_GUILESS_MAIN(TestWebUpdate)
#include "tst_webupdate.moc"
