#include "activationfilter.h"
#include "busycursor.h"
#include "desktop.h"
#include "failurereport.h"
#include "messagerecorder.h"
#include "standardicon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QHBoxLayout>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QTest>
#include <QHeaderView>
#include <QTableWidget>
#include <QToolTip>
#include <QWindow>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <stdexcept>

class TestUi : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so the expected title
    // "Product Search" does not depend on test order.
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

        // Boxes are kept in call order, so index 0 is the messageDlg call and index 3 the error
        // report.
        QCOMPARE(rec.boxes.size(), 4);
        QCOMPARE(rec.boxes[0].kind, ui::BoxKind::MessageDialog);
        QCOMPARE(rec.boxes[0].title, QStringLiteral("Product Search"));
        QVERIFY(rec.boxes[0].centred);
        QCOMPARE(rec.boxes[1].kind, ui::BoxKind::SystemMessageBox);
        QCOMPARE(rec.boxes[1].title, QStringLiteral("Problem!"));
        QCOMPARE(rec.boxes[1].owner.data(), &owner);
        QVERIFY(rec.boxes[1].topmost);
        QCOMPARE(rec.boxes[2].kind, ui::BoxKind::ApplicationBox);
        // The call passed no icon, and None is what gets recorded; the error report below supplies
        // its own Error icon and Ok button.
        QCOMPARE(rec.boxes[2].icon, ui::Icon::None);
        QCOMPARE(rec.boxes[3].kind, ui::BoxKind::ErrorReport);
        QCOMPARE(rec.boxes[3].icon, ui::Icon::Error);
        QCOMPARE(rec.boxes[3].buttons, ui::Buttons(ui::Button::Ok));
        QCOMPARE(rec.texts(), QStringList({"one", "two", "three", "four"}));
    }

    // The real boxes: texts from outside that look like markup show as written, and the
    // line breaks of a text stay line breaks.
    void boxesShowTheirTextAsPlainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("lines");
        QTest::newRow("workbook name") << "Cannot find /opt/<b>x</b>.xls\r\nPlease check"
                                       << "Cannot find /opt/<b>x</b>.xls\nPlease check" << 2;
        QTest::newRow("sheet name") << "Sheet <Prices> & <i>more</i>" << "Sheet <Prices> & <i>more</i>" << 1;
        // The blank line between the two breaks counts too, hence 3 lines.
        QTest::newRow("engine failure") << "EOleException no such column: <br>\r\n\r\nat start-up"
                                        << "EOleException no such column: <br>\n\nat start-up" << 3;
    }

    void boxesShowTheirTextAsPlainText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(int, lines);
        QString seen;
        // Starts as something other than PlainText, so the format check fails if the label was
        // never found.
        Qt::TextFormat format = Qt::AutoText;
        int height = 0, lineHeight = 1;
        QTimer poll;
        poll.setInterval(10);
        // messageDlg does not return until its box is closed, so the box has to be read and
        // dismissed from inside its event loop. The timer must therefore be running before the
        // call.
        connect(&poll, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *mb = qobject_cast<QMessageBox *>(w);
                if (!mb || !mb->isVisible())
                    continue;
                // The object name that QMessageBox gives to its text label.
                if (auto *label = mb->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
                    seen = label->text();
                    format = label->textFormat();
                    height = label->sizeHint().height();
                    lineHeight = label->fontMetrics().height();
                }
                // Runs even when no label was found, so the test fails on its checks rather than
                // hanging.
                mb->done(QMessageBox::Ok);
            }
        });
        poll.start();
        QCOMPARE(ui::messageDlg(text, ui::Icon::Error), ui::Result::Ok);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(seen, shown);
        // The height must fit exactly the expected number of lines. With 3 lines of 16 px, 48 to
        // 63 px passes: a lost break falls below that, an extra one reaches 64.
        QVERIFY2(height >= lines * lineHeight && height < (lines + 1) * lineHeight,
                 qPrintable(QStringLiteral("%1 px for %2 lines of %3 px").arg(height).arg(lines).arg(lineHeight)));
    }

    void hintsShowTheirTextAsWritten()
    {
        // Text without markup comes back unchanged; text that looks like markup has to be altered
        // to display literally.
        QCOMPARE(ui::plainHint(QStringLiteral("/opt/prices/PLRN.xls")), QStringLiteral("/opt/prices/PLRN.xls"));
        QVERIFY(ui::plainHint(QStringLiteral("<b>x</b>")) != QStringLiteral("<b>x</b>"));
        // The last sample mixes a tag with a line break, so the break must survive the conversion
        // to rich text as well.
        for (const QString &text : {QStringLiteral("/opt/<b>x</b>.xls"), QStringLiteral("<Prices> & <i>more</i>"),
                                    QStringLiteral("a <br> b\nc")}) {
            // What a hint shows: its text as rich text when Qt takes it for markup.
            const QString hint = ui::plainHint(text);
            QString shown = hint;
            if (Qt::mightBeRichText(hint)) {
                QTextDocument doc;
                doc.setHtml(hint);
                shown = doc.toPlainText();
            }
            QCOMPARE(shown, text);
        }
    }

    void hintsBreakTheirLinesAtEveryLineBreak()
    {
        ui::setHintHidePause(4000);
        ui::setHintHelpLine(QString());
        QWidget w;
        w.resize(200, 50);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const QString &text : {QStringLiteral("bar(I)\rThe bar"), QStringLiteral("bar(I)\r\nThe bar"),
                                    QStringLiteral("bar(I)\nThe bar")}) {
            w.setToolTip(text);
            QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), w.mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(&w, &help);
            QCOMPARE(QToolTip::text(), QStringLiteral("bar(I)\nThe bar"));
            QToolTip::hideText();
        }
    }

    void recorderAnswersFromItsScriptThenWithTheFirstButton()
    {
        ui::MessageRecorder rec;
        // Scripted answers are used up first. With the queue empty, the second call gets Yes, the
        // first of its buttons, and the third gets Ok from the default buttons.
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
        // The inner recorder's destructor has run at the closing brace, which makes the outer one
        // current again; the inner message never reached it.
        QCOMPARE(&ui::desktop(), static_cast<ui::Desktop *>(&outer));
        QVERIFY(outer.boxes.isEmpty());
    }

    void busyCursorIsOneStateAndTheGuardRestoresOnEveryPath()
    {
        QCOMPARE(ui::screenCursor(), ui::ScreenCursor::Normal);
        ui::setScreenCursor(ui::ScreenCursor::HourGlass);
        // Set twice on purpose: Qt stacks override cursors, so pushing one per call would leave
        // the hourglass on after the single reset below.
        ui::setScreenCursor(ui::ScreenCursor::HourGlass);
        QVERIFY(QGuiApplication::overrideCursor());
        ui::setScreenCursor(ui::ScreenCursor::Normal);
        QVERIFY(!QGuiApplication::overrideCursor()); // one restore undoes any number of sets

        try {
            // Stack unwinding destroys the guard before the handler is entered, so the cursor is
            // already back when it is checked.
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
        // A plain standard exception carries no kind of its own, so the report begins with
        // "Exception".
        ui::reportFailure(std::runtime_error("plain"), QStringLiteral("X"));
        QCOMPARE(rec.boxes.size(), 2);
        QCOMPARE(rec.boxes[0].title, QStringLiteral("Product Search"));
        QCOMPARE(rec.boxes[0].text, QStringLiteral("EConvertError '' is not a valid floating point value\r\n"
                                                   "Unknown or unexpected error has occurred at SetDiscountInExcel"));
        QVERIFY(rec.boxes[1].text.startsWith(QStringLiteral("Exception plain\r\n")));
    }

    // The shared icons read only their small file at first; what they draw must be the style's own.
    void standardIconsDrawAsTheStylesOwn()
    {
        QStyle *style = QApplication::style();
        const QStyle::StandardPixmap icons[] = {
            QStyle::SP_FileIcon, QStyle::SP_DirClosedIcon, QStyle::SP_FileDialogListView, QStyle::SP_ArrowUp,
            QStyle::SP_TitleBarShadeButton, QStyle::SP_MessageBoxInformation, QStyle::SP_BrowserReload,
            QStyle::SP_MediaSkipBackward, QStyle::SP_LineEditClearButton};
        for (QStyle::StandardPixmap which : icons) {
            const QIcon own = style->standardIcon(which);
            const QIcon shared = ui::standardIcon(style, which);
            QVERIFY(!shared.isNull());
            for (int size : {16, 30, 32}) {
                for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                    const QString what = QStringLiteral("icon %1 at %2 in mode %3").arg(int(which)).arg(size).arg(int(mode));
                    QCOMPARE(shared.actualSize(QSize(size, size), mode), own.actualSize(QSize(size, size), mode));
                    const QImage a = shared.pixmap(QSize(size, size), mode).toImage().convertToFormat(QImage::Format_ARGB32);
                    const QImage b = own.pixmap(QSize(size, size), mode).toImage().convertToFormat(QImage::Format_ARGB32);
                    QVERIFY2(a == b, qPrintable(what));
                    // Painted as a button paints it.
                    QImage pa(size, size, QImage::Format_ARGB32), pb = pa;
                    pa.fill(Qt::white);
                    pb.fill(Qt::white);
                    {
                        QPainter p(&pa);
                        shared.paint(&p, QRect(0, 0, size, size), Qt::AlignCenter, mode);
                    }
                    {
                        QPainter p(&pb);
                        own.paint(&p, QRect(0, 0, size, size), Qt::AlignCenter, mode);
                    }
                    QVERIFY2(pa == pb, qPrintable(what + QStringLiteral(" (painted)")));
                }
            }
            QCOMPARE(shared.availableSizes(), own.availableSizes());
        }
        // One icon per kind and style, shared by every control that shows it.
        QCOMPARE(ui::standardIcon(style, QStyle::SP_ArrowUp).cacheKey(),
                 ui::standardIcon(style, QStyle::SP_ArrowUp).cacheKey());
    }

    // Waiting for a window to come up runs what is queued meanwhile, and ends when the window
    // is up, when the other work is done, or at the limit.
    void awaitingAWindowRunsWhatIsQueuedAndEnds()
    {
        QWidget shown;
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        int asked = 0;
        ui::awaitShown(&shown, [&] { return ++asked > 0; }, 1000);
        QCOMPARE(asked, 0); // up already

        QWidget hidden; // made but never shown: never up
        hidden.winId();
        QVERIFY(hidden.windowHandle() && !hidden.windowHandle()->isExposed());
        bool queuedRan = false;
        QMetaObject::invokeMethod(&hidden, [&] { queuedRan = true; }, Qt::QueuedConnection);
        QElapsedTimer t;
        t.start();
        ui::awaitShown(&hidden, [] { return true; }, 60);
        QVERIFY(t.elapsed() >= 60);
        QVERIFY(t.elapsed() < 1000);
        QVERIFY(queuedRan);

        asked = 0;
        t.start();
        ui::awaitShown(&hidden, [&] { return ++asked < 3; }, 1000);
        QCOMPARE(asked, 3); // the other work ended
        QVERIFY(t.elapsed() < 500);
    }

    // Buttons whose pictures were read ahead look as those read when they first paint, enabled
    // or not, at the small size and at another.
    void buttonIconsReadAheadPaintTheSame()
    {
        auto paintButtons = [](bool ahead) {
            // A style of its own for each: the icons it shares are read afresh.
            std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("Fusion")));
            QWidget panel;
            panel.setStyle(style.get());
            auto *row = new QHBoxLayout(&panel);
            const QStyle::StandardPixmap icons[] = {QStyle::SP_ArrowUp, QStyle::SP_BrowserReload,
                                                    QStyle::SP_MediaSkipBackward, QStyle::SP_FileIcon};
            for (int i = 0; i < 8; ++i) {
                auto *b = new QToolButton(&panel);
                b->setStyle(style.get());
                b->setIcon(ui::standardIcon(style.get(), icons[i % 4]));
                b->setIconSize(i < 6 ? QSize(16, 16) : QSize(24, 24));
                b->setEnabled(i % 2 == 0);
                b->setAutoRaise(i % 3 == 0);
                row->addWidget(b);
            }
            if (ahead)
                ui::prepareButtonIcons(&panel);
            return panel.grab().toImage();
        };
        const QImage cold = paintButtons(false);
        QVERIFY(!cold.isNull());
        QCOMPARE(paintButtons(true), cold);
    }

    // A window's (de)activation repaints a grid only where the palette shows the states apart.
    void gridsRepaintOnActivationOnlyWhenItShows()
    {
        struct Counter : QObject {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    ++paints;
                return false;
            }
        };
        ui::installActivationRepaintFilter();
        ui::installActivationRepaintFilter(); // once only
        QWidget window;
        auto *grid = new QTableWidget(3, 2, &window);
        grid->resize(200, 120);
        window.resize(220, 140);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        Counter viewport, header;
        grid->viewport()->installEventFilter(&viewport);
        grid->horizontalHeader()->viewport()->installEventFilter(&header);
        struct Case {
            const char *what;
            bool differ;
        };
        for (const Case &c : {Case{"same look", false}, Case{"inactive highlight differs", true}}) {
            QPalette p = QApplication::palette();
            if (c.differ)
                p.setColor(QPalette::Inactive, QPalette::Highlight, Qt::gray);
            grid->setPalette(p);
            QTest::qWait(20); // the repaint for the new palette
            viewport.paints = header.paints = 0;
            for (QEvent::Type t : {QEvent::WindowDeactivate, QEvent::WindowActivate}) {
                QEvent e(t);
                QCoreApplication::sendEvent(&window, &e);
                QCoreApplication::processEvents();
            }
            if (c.differ)
                QVERIFY2(viewport.paints > 0 && header.paints > 0, c.what);
            else
                QVERIFY2(viewport.paints == 0 && header.paints == 0, qPrintable(QStringLiteral("%1: %2 %3").arg(QLatin1String(c.what)).arg(viewport.paints).arg(header.paints)));
        }
    }

    void monitorLookupsFallBackToTheNearest()
    {
        ui::MessageRecorder rec;
        // Two monitors side by side: x runs from 0 to 1919 on the first and from 1920 to 3199 on
        // the second.
        rec.fakeMonitors = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                            {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)}};
        QCOMPARE(ui::monitorNearestPoint(QPoint(2000, 10)).geometry.left(), 1920);
        // Outside both monitors, to the right and below, so the second is nearest.
        QCOMPARE(ui::monitorNearestPoint(QPoint(5000, 3000)).geometry.left(), 1920);
        QCOMPARE(ui::monitorNearestPoint(QPoint(-50, 500)).geometry.left(), 0);
        // The rectangle spans x 1800 to 2199, with 120 px on the first monitor and 280 on the
        // second, so the larger share decides.
        QCOMPARE(ui::monitorOfRect(QRect(1800, 100, 400, 300)).geometry.left(), 1920);
        // Ends at x = -501 and touches neither monitor, so the nearest one is returned.
        QCOMPARE(ui::monitorOfRect(QRect(-900, 100, 400, 300)).geometry.left(), 0);
        rec.fakePointer = QPoint(7, 8);
        QCOMPARE(ui::desktop().pointerPos(), QPoint(7, 8));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestUi)
#include "tst_ui.moc"
