/*
 * Puts message boxes, event processing, program launching, hints and monitor lookup behind one
 * replaceable Desktop object. The free functions fill in a MessageBox or a query and pass it to
 * desktop(), which is the built-in Qt implementation unless setDesktop has put another in its
 * place. The title, the hint pause and the hint help line are plain globals without locking, to be
 * used from the GUI thread. Hint settings reach the screen through an event filter on the
 * application, which reads them each time a hint is due.
 */
#include "desktop.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>
#include <QVariantAnimation>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <QThread>
#include <QUrl>
#include <QWindow>

namespace ui {

// The threshold is warning, so the info line that showMessage writes for each box appears only
// when logging rules enable it.
Q_LOGGING_CATEGORY(lcDesktop, "productsearch.desktop", QtWarningMsg)

namespace {

Desktop g_qtDesktop;
// Null means that g_qtDesktop is used.
Desktop *g_desktop = nullptr;
QString g_title;
// A negative value makes the hint filter stand aside, which leaves Qt's own timing in force.
int g_hintPause = -1;

QMessageBox::Icon toQtIcon(Icon icon)
{
    switch (icon) {
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

struct ButtonMap {
    Button button;
    QMessageBox::StandardButton qt;
    Result result;
};
// Read in both directions: from the requested flags to Qt's buttons, and from the clicked button
// back to a Result. A button without a row here would be neither shown nor reported.
const ButtonMap kButtons[] = {
    {Button::Ok, QMessageBox::Ok, Result::Ok},
    {Button::Cancel, QMessageBox::Cancel, Result::Cancel},
    {Button::Yes, QMessageBox::Yes, Result::Yes},
    {Button::No, QMessageBox::No, Result::No},
    {Button::Abort, QMessageBox::Abort, Result::Abort},
    {Button::Retry, QMessageBox::Retry, Result::Retry},
    {Button::Ignore, QMessageBox::Ignore, Result::Ignore},
};

// Shows hints for the configured time; Qt has no application-wide setting for it.
class HintPauseFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip || g_hintPause < 0)
            return false;
        auto *w = qobject_cast<QWidget *>(watched);
        // Widgets with an empty toolTip(), such as those that make up their hint when asked, keep
        // their own handling, and so does a widget that sets its own duration.
        if (!w || w->toolTip().isEmpty() || w->toolTipDuration() > 0)
            return false;
        auto *help = static_cast<QHelpEvent *>(event);
        const QString line = hintHelpLine();
        const QString hint = hintLines(w->toolTip());
        QToolTip::showText(help->globalPos(), line.isEmpty() ? hint : hint + QStringLiteral("\n\n") + line,
                           w, QRect(), g_hintPause);
        // Consuming the event keeps the widget from showing the same hint again with its own
        // timing.
        return true;
    }
};

} // namespace

Result Desktop::showMessage(const MessageBox &box)
{
    // Texts carry workbook, sheet and engine names: never guess markup, keep every line break.
    QString text = box.text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // The replace works on a copy, so the log gets one line per box while the box keeps its line
    // breaks.
    qCInfo(lcDesktop).noquote() << "box:" << box.title << "|" << QString(text).replace(u'\n', u' ');
    QMessageBox mb(toQtIcon(box.icon), box.title, text, QMessageBox::NoButton, box.owner.data());
    mb.setTextFormat(Qt::PlainText);
    for (const ButtonMap &m : kButtons)
        if (box.buttons.testFlag(m.button))
            mb.addButton(m.qt);
    // Set before exec(), because changing window flags hides a widget that is already shown.
    if (box.topmost)
        mb.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (box.centred || !box.owner) {
        // The box needs its final size before it can be centred. On an available area of 1920 by
        // 1040 at the origin, a box of 400 by 200 goes to 959 - 199 = 760 and 519 - 99 = 420.
        mb.adjustSize();
        if (QScreen *s = QGuiApplication::primaryScreen())
            mb.move(s->availableGeometry().center() - mb.rect().center());
    }
    const auto clicked = QMessageBox::StandardButton(mb.exec());
    for (const ButtonMap &m : kButtons)
        if (m.qt == clicked)
            return m.result;
    return Result::None;
}

void Desktop::processMessages()
{
    // Posted events (repaints, queued calls) run on every call. The window system's queue is
    // polled at most once a millisecond: loops call this for every row they handle, and each
    // poll is a system call, while nothing a person does is quicker than that.
    static QElapsedTimer lastPoll;
    if (lastPoll.isValid() && lastPoll.nsecsElapsed() < 1'000'000) {
        QCoreApplication::sendPostedEvents();
        return;
    }
    QCoreApplication::processEvents();
    // Started after the events have run, so the time their handlers take does not count towards
    // the millisecond.
    lastPoll.start();
}

bool Desktop::shellOpen(QWidget *, const QString &target, const QStringList &arguments)
{
    const QFileInfo info(target);
    // A document goes to the program associated with it. Anything executable, or given with
    // arguments, is started as a process instead.
    if (arguments.isEmpty() && info.exists() && !info.isExecutable())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
    // Directories usually carry the executable bit on Unix and so fail the test above; without
    // this branch they would be started as programs.
    if (arguments.isEmpty() && info.isDir())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
    return QProcess::startDetached(target, arguments);
}

QList<Monitor> Desktop::monitors() const
{
    QList<Monitor> out;
    for (QScreen *s : QGuiApplication::screens())
        out.append({s->geometry(), s->availableGeometry()});
    return out;
}

QPoint Desktop::pointerPos() const
{
    return QCursor::pos();
}

namespace {

// An outline that moves from one rectangle to another and then goes.
class ZoomOutline : public QWidget {
public:
    ZoomOutline()
        // Input-transparent as a window too: the attribute alone leaves the native window
        // taking the clicks meant for the window it grows over.
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                               | Qt::WindowTransparentForInput)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        // zoomWindow keeps no pointer to the outline, so closing it must also free it.
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // Drawn one pixel inside the edge, so that the pen of width 2 is not clipped.
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
};

} // namespace

// Returns at once; the event loop runs the animation. The outline owns the animation, and closing
// the outline at the end deletes both.
void Desktop::zoomWindow(const QRect &from, const QRect &to)
{
    auto *outline = new ZoomOutline;
    auto *animation = new QVariantAnimation(outline);
    animation->setDuration(150);
    // The extra pixel gives the outline a size even when the starting rectangle is empty.
    animation->setStartValue(from.normalized().adjusted(0, 0, 1, 1));
    animation->setEndValue(to);
    QObject::connect(animation, &QVariantAnimation::valueChanged, outline,
                     [outline](const QVariant &v) { outline->setGeometry(v.toRect()); });
    QObject::connect(animation, &QVariantAnimation::finished, outline, &QWidget::close);
    // Placed before it is shown, so that it does not appear first at a default position.
    outline->setGeometry(from.normalized().adjusted(0, 0, 1, 1));
    outline->show();
    animation->start();
}

QString plainHint(const QString &text)
{
    // Hints have no plain-text mode: a text that Qt would take for markup goes escaped.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

QString hintLines(const QString &text)
{
    QString out = text;
    // The pairs must go first: replacing single returns first would turn one "\r\n" into two line
    // breaks.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

Desktop &desktop()
{
    return g_desktop ? *g_desktop : g_qtDesktop;
}

// Takes no ownership: the replacement must outlive its use, and null brings the Qt implementation
// back.
void setDesktop(Desktop *replacement)
{
    g_desktop = replacement;
}

QString applicationTitle()
{
    return g_title;
}

void setApplicationTitle(const QString &title)
{
    g_title = title;
    // Qt also derives its settings and standard data paths from the application name, so these
    // follow the title.
    QCoreApplication::setApplicationName(title);
}

void setHintHidePause(int milliseconds)
{
    static HintPauseFilter *filter = nullptr;
    g_hintPause = milliseconds;
    // Without an application object only the pause is stored, and a later call has to install the
    // filter. Once it is installed, further calls just change the number.
    if (!filter && qApp) {
        filter = new HintPauseFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

namespace {
QString g_hintHelpLine;
}

void setHintHelpLine(const QString &line)
{
    g_hintHelpLine = line;
}

QString hintHelpLine()
{
    return g_hintHelpLine;
}

int hintHidePause()
{
    return g_hintPause;
}

// Owner, centring and topmost keep the defaults of MessageBox; the callers set those they need.
static MessageBox makeBox(BoxKind kind, const QString &title, const QString &text, Icon icon, Buttons buttons)
{
    MessageBox box;
    box.kind = kind;
    box.title = title;
    box.text = text;
    box.icon = icon;
    box.buttons = buttons;
    return box;
}

Result messageDlg(const QString &text, Icon icon, Buttons buttons)
{
    MessageBox box = makeBox(BoxKind::MessageDialog, applicationTitle(), text, icon, buttons);
    box.centred = true;
    return desktop().showMessage(box);
}

Result systemMessageBox(QWidget *owner, const QString &title, const QString &text, Icon icon,
                        Buttons buttons, bool topmost)
{
    MessageBox box = makeBox(BoxKind::SystemMessageBox, title, text, icon, buttons);
    // Centring is not requested here, but showMessage still centres the box when the owner is
    // null.
    box.owner = owner;
    box.topmost = topmost;
    return desktop().showMessage(box);
}

Result applicationMessageBox(const QString &title, const QString &text, Icon icon, Buttons buttons)
{
    MessageBox box = makeBox(BoxKind::ApplicationBox, title, text, icon, buttons);
    box.owner = QApplication::activeWindow();
    box.centred = true;
    return desktop().showMessage(box);
}

void showErrorReport(const QString &text)
{
    MessageBox box = makeBox(BoxKind::ErrorReport, applicationTitle(), text, Icon::Error, Button::Ok);
    box.owner = QApplication::activeWindow();
    box.centred = true;
    desktop().showMessage(box);
}

void processMessages()
{
    desktop().processMessages();
}

void awaitShown(QWidget *window, const std::function<bool()> &meanwhile, int maxMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QWindow *w = window ? window->windowHandle() : nullptr;
        // The order matters: meanwhile() runs only while the window is unexposed and time is left,
        // and its returning false ends the wait. A maxMs of 0 returns without calling it.
        if (!w || w->isExposed() || waited.elapsed() >= maxMs || !meanwhile())
            return;
        // User input stays queued, so no click or key is handled in the middle of the wait.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // A short sleep keeps the loop from spinning; it is skipped once the window is exposed, so
        // the return is not delayed.
        if (!w->isExposed())
            QThread::usleep(500);
    }
}

// Zero inside the rectangle. right() and bottom() are the last pixels inside, so for a 100 by 100
// rectangle at the origin the point (102, 50) gives dx = 102 - 99 = 3 and a result of 9. Squares
// are enough for comparing, and 64 bits keep them from overflowing.
static qint64 distanceSquared(const QRect &r, const QPoint &p)
{
    const qint64 dx = p.x() < r.left() ? r.left() - p.x() : (p.x() > r.right() ? p.x() - r.right() : 0);
    const qint64 dy = p.y() < r.top() ? r.top() - p.y() : (p.y() > r.bottom() ? p.y() - r.bottom() : 0);
    return dx * dx + dy * dy;
}

Monitor monitorNearestPoint(const QPoint &p)
{
    const QList<Monitor> all = desktop().monitors();
    Monitor best;
    // Negative means no monitor has been looked at yet. On a tie the first one listed wins, and an
    // empty list returns a default Monitor.
    qint64 bestDistance = -1;
    for (const Monitor &m : all) {
        const qint64 d = distanceSquared(m.geometry, p);
        if (bestDistance < 0 || d < bestDistance) {
            best = m;
            bestDistance = d;
        }
    }
    return best;
}

// The monitor with the largest share wins: a rectangle 100 wide and 50 high with 30 columns on one
// monitor and 70 on the next compares 1500 with 3500. Without any overlap the monitor nearest to
// its centre is taken.
Monitor monitorOfRect(const QRect &r)
{
    const QList<Monitor> all = desktop().monitors();
    Monitor best;
    qint64 bestArea = 0;
    for (const Monitor &m : all) {
        const QRect overlap = m.geometry.intersected(r);
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            best = m;
            bestArea = area;
        }
    }
    return bestArea > 0 ? best : monitorNearestPoint(r.center());
}

} // namespace ui
