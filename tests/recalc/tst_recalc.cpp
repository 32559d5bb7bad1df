// The margin write through the program and through `pricelist set-margin` recalculates the
// prices that depend on the margin, and says once which ones it could not.

#include "adodb.h"
#include "messagerecorder.h"
#include "oleautomation.h"
#include "productsearch.h"
#include "programtexts.h"
#include "tdm.h"
#include "tmainform.h"
#include "tnumberedit.h"
#include "workbookfile.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <cmath>

namespace {

// A workbook copied beside the test program, where the program looks for it.
struct BesideProgram {
    explicit BesideProgram(const char *source)
    {
        static int counter = 0;
        base = QStringLiteral("trecalc%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        path = QDir(QCoreApplication::applicationDirPath()).filePath(base + QStringLiteral(".xls"));
        QFile::remove(path);
        QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(source), path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ~BesideProgram() { QFile::remove(path); }
    QString base, path;
};

// Sums of ProductCost and ProductSell over the products, as the next query sees them.
std::pair<double, double> sums(TDM *dm)
{
    TADOQuery q;
    q.SetConnection(dm->PLRNDB);
    q.SQL().Add(QStringLiteral("Select sum(ProductCost) as C, sum(ProductSell) as S from ")
                + SheetTableRef(dm->SQLDatabaseName, PriceSheetName) + QStringLiteral(" where ProductOrderCode <> ''"));
    q.Open();
    return {q.FieldByName(QStringLiteral("C")).AsFloat(), q.FieldByName(QStringLiteral("S")).AsFloat()};
}

void leaveMargin(TMainform *form, const QString &text)
{
    form->activateWindow();
    form->DiscountTb->setFocus();
    form->DiscountTb->setText(text);
    QApplication::processEvents();
    QTest::keyClick(form->DiscountTb, Qt::Key_Tab);
    QApplication::processEvents();
}

} // namespace

class TestRecalc : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        automation::resetRegistry();
        QLocale::setDefault(QLocale::c());
    }

    // After leaving the margin edit the next query shows the recalculated prices; the user is
    // told once a run, in plain words, when some prices wait for the spreadsheet program.
    void mainWindowWrite_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("told");
        QTest::newRow("formulas it cannot compute") << "formulas-mix.xls" << true;
        QTest::newRow("every formula computed") << "formulas.xls" << false;
        QTest::newRow("shared formulas") << "formulas-libreoffice.xls" << false;
    }
    void mainWindowWrite()
    {
        QFETCH(QString, file);
        QFETCH(bool, told);
        BesideProgram book(qPrintable(file));
        ui::MessageRecorder rec;
        TProgram program({QCoreApplication::applicationFilePath(), book.base});
        QVERIFY(program.MainformOpen());
        TMainform *form = program.Mainform.get();
        TDM *dm = program.DM.get();
        auto sellFollows = [dm](double margin) {
            const auto [cost, sell] = sums(dm);
            return cost > 0 && std::abs(sell - cost * (1 + margin / 100)) < 1e-6;
        };
        QVERIFY(!sellFollows(30));

        leaveMargin(form, QStringLiteral("30"));
        QVERIFY(sellFollows(30));
        QCOMPARE(rec.boxes.size(), told ? 1 : 0);
        if (told) {
            QCOMPARE(rec.boxes[0].kind, ui::BoxKind::MessageDialog);
            QCOMPARE(rec.boxes[0].icon, ui::Icon::Information);
            QVERIFY(rec.boxes[0].text.contains(QLatin1String("spreadsheet program will recalculate")));
        }
        leaveMargin(form, QStringLiteral("40"));
        QVERIFY(sellFollows(40));
        QCOMPARE(rec.boxes.size(), told ? 1 : 0);
    }

    // pricelist set-margin succeeds and names each cell left to the spreadsheet program.
    void commandLine()
    {
        BesideProgram book("formulas-mix.xls");
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pricelist"),
                {QStringLiteral("set-margin"), book.path, QStringLiteral("30")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        for (const char *cell : {"Prices!K46", "Prices!K47", "Prices!K50"})
            QVERIFY2(lines.filter(QLatin1String(cell)).size() == 1, cell);
        const xls::Workbook wb = xls::readWorkbook(book.path);
        QCOMPARE(wb.sheets[0].find(2, 5)->number, 12.5 * 1.3);
    }
};

QTEST_MAIN(TestRecalc)
#include "tst_recalc.moc"
