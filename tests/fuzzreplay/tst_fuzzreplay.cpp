/*
 * Replays stored input files through the fuzz entry points as ordinary test rows. The xlsx
 * functions are registered once before the first row runs; replay_data() then pairs file paths
 * with an index into kTargets, and replay() reads the file and expects the entry at that index to
 * return 0.
 */
#include "fuzztargets.h"
#include "workbookfile.h"
#include "xlsxmodule.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

using Entry = int (*)(const std::uint8_t *, std::size_t);

struct Target {
    // Serves as the folder name under PL_FUZZ_DATA_DIR as well as the start of the row's name.
    const char *name;
    Entry entry;
};
// The order matters: replay_data() picks targets for the fixtures by position, 0, 2 and 3, which
// leaves out "biff".
const Target kTargets[] = {{"cfb", fuzz::compoundFile}, {"biff", fuzz::biffStream}, {"open", fuzz::openToQuery},
                           {"write", fuzz::marginWrite}};

} // namespace

class TestFuzzReplay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { xls::testing::setPackageFunctions(&xls::xlsx::functions()); }
    // Each finding through the target that found it; the fixtures through the container,
    // open-to-query and margin-write targets as a check that the replay itself works.
    void replay_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("path");
        for (int t = 0; t < int(std::size(kTargets)); ++t) {
            // A folder that does not exist lists no files, so a target without findings just adds
            // no rows.
            const QDir found(QStringLiteral(PL_FUZZ_DATA_DIR "/") + QLatin1String(kTargets[t].name));
            for (const QString &f : found.entryList(QDir::Files, QDir::Name))
                QTest::addRow("%s/%s", kTargets[t].name, qPrintable(f)) << t << found.filePath(f);
        }
        for (const QString &dir : {QStringLiteral(PL_TEST_DATA_DIR), QStringLiteral(PL_TEST_DATA_DIR "/encrypted")}) {
            const QDir fixtures(dir);
            for (const QString &f : fixtures.entryList({QStringLiteral("*.xls"), QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name))
                for (int t : {0, 2, 3})
                    QTest::addRow("%s/fixture %s", kTargets[t].name, qPrintable(f)) << t << fixtures.filePath(f);
        }
    }

    void replay()
    {
        QFETCH(int, target);
        QFETCH(QString, path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        // The size is passed along because the bytes may contain zeros; an empty file arrives as
        // size 0 with a valid pointer.
        QCOMPARE(kTargets[target].entry(reinterpret_cast<const std::uint8_t *>(data.constData()),
                                         std::size_t(data.size())), 0);
    }
};

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "tst_fuzzreplay.moc"
