#include "busycursor.h"
#include "desktop.h"
#include "failurereport.h"
#include "messagerecorder.h"

#include <QApplication>
#include <QTest>
#include <stdexcept>

class TestUi : public QObject {
    Q_OBJECT
private slots:
    void init() { ui::setApplicationTitle(QStringLiteral("Product Search")); }

    void dialogsCarryTheirKindTitleAndFlags()
    {
        ui::MessageRecorder rec;
        ui::messageDlg(QStringLiteral("one"), ui::Icon::Error);
        QWidget owner;
        ui::systemMessageBox(&owner, QStringLiteral("Problem!"), QStringLiteral("two"), ui::Icon::Error,
                             ui::Button::Ok, true);
        ui::applicationMessageBox(QStringLiteral("Warning"), QStringLiteral("three"));
        ui::showErrorReport(QStringLiteral("four"));

        QCOMPARE(rec.boxes.size(), 4);
        QCOMPARE(rec.boxes[0].kind, ui::BoxKind::MessageDialog);
        QCOMPARE(rec.boxes[0].title, QStringLiteral("Product Search"));
        QVERIFY(rec.boxes[0].centred);
        QCOMPARE(rec.boxes[1].kind, ui::BoxKind::SystemMessageBox);
        QCOMPARE(rec.boxes[1].title, QStringLiteral("Problem!"));
        QCOMPARE(rec.boxes[1].owner.data(), &owner);
        QVERIFY(rec.boxes[1].topmost);
        QCOMPARE(rec.boxes[2].kind, ui::BoxKind::ApplicationBox);
        QCOMPARE(rec.boxes[2].icon, ui::Icon::None);
        QCOMPARE(rec.boxes[3].kind, ui::BoxKind::ErrorReport);
        QCOMPARE(rec.boxes[3].icon, ui::Icon::Error);
        QCOMPARE(rec.boxes[3].buttons, ui::Buttons(ui::Button::Ok));
        QCOMPARE(rec.texts(), QStringList({"one", "two", "three", "four"}));
    }

    void recorderAnswersFromItsScriptThenWithTheFirstButton()
    {
        ui::MessageRecorder rec;
        rec.answers.enqueue(ui::Result::No);
        QCOMPARE(ui::messageDlg(QStringLiteral("q"), ui::Icon::Question, ui::Button::Yes | ui::Button::No),
                 ui::Result::No);
        QCOMPARE(ui::messageDlg(QStringLiteral("q"), ui::Icon::Question, ui::Button::Yes | ui::Button::No),
                 ui::Result::Yes);
        QCOMPARE(ui::messageDlg(QStringLiteral("q")), ui::Result::Ok);
    }

    void recordersNestAndPutBackTheDesktopTheyFound()
    {
        ui::MessageRecorder outer;
        {
            ui::MessageRecorder inner;
            QCOMPARE(&ui::desktop(), static_cast<ui::Desktop *>(&inner));
            ui::messageDlg(QStringLiteral("x"));
            QCOMPARE(inner.boxes.size(), 1);
        }
        QCOMPARE(&ui::desktop(), static_cast<ui::Desktop *>(&outer));
        QVERIFY(outer.boxes.isEmpty());
    }

    void busyCursorIsOneStateAndTheGuardRestoresOnEveryPath()
    {
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        ui::setScreenCursor(ui::ScreenCursor::HourGlass);
        ui::setScreenCursor(ui::ScreenCursor::HourGlass);
        QVERIFY(QGuiApplication::overrideCursor());
        ui::setScreenCursor(ui::ScreenCursor::Normal);
        QVERIFY(!QGuiApplication::overrideCursor()); // one restore undoes any number of sets

        try {
            ui::BusyCursor busy;
            QCOMPARE(ui::screenCursor(), ui::ScreenCursor::HourGlass);
            throw std::runtime_error("boom");
        } catch (const std::exception &) {
        }
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void failureReportNamesKindTextAndOperation()
    {
        QCOMPARE(ui::failureText(QStringLiteral("EOleException"), QStringLiteral("Invalid class string"),
                                 QStringLiteral("GetDiscountFromExcel")),
                 QStringLiteral("EOleException Invalid class string\r\n"
                                "Unknown or unexpected error has occurred at GetDiscountFromExcel"));
        ui::MessageRecorder rec;
        ui::reportFailure(KindError(QStringLiteral("EConvertError"), QStringLiteral("'' is not a valid floating point value")),
                          QStringLiteral("SetDiscountInExcel"));
        ui::reportFailure(std::runtime_error("plain"), QStringLiteral("X"));
        QCOMPARE(rec.boxes.size(), 2);
        QCOMPARE(rec.boxes[0].title, QStringLiteral("Product Search"));
        QCOMPARE(rec.boxes[0].text, QStringLiteral("EConvertError '' is not a valid floating point value\r\n"
                                                   "Unknown or unexpected error has occurred at SetDiscountInExcel"));
        QVERIFY(rec.boxes[1].text.startsWith(QStringLiteral("Exception plain\r\n")));
    }

    void monitorLookupsFallBackToTheNearest()
    {
        ui::MessageRecorder rec;
        rec.fakeMonitors = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                            {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)}};
        QCOMPARE(ui::monitorNearestPoint(QPoint(2000, 10)).geometry.left(), 1920);
        QCOMPARE(ui::monitorNearestPoint(QPoint(5000, 3000)).geometry.left(), 1920);
        QCOMPARE(ui::monitorNearestPoint(QPoint(-50, 500)).geometry.left(), 0);
        QCOMPARE(ui::monitorOfRect(QRect(1800, 100, 400, 300)).geometry.left(), 1920);
        QCOMPARE(ui::monitorOfRect(QRect(-900, 100, 400, 300)).geometry.left(), 0);
        rec.fakePointer = QPoint(7, 8);
        QCOMPARE(ui::desktop().pointerPos(), QPoint(7, 8));
    }
};

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
