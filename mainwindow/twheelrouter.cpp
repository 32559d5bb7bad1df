#include "twheelrouter.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

TWheelRouter::TWheelRouter(QWidget *mainWindow, std::function<bool()> editorActive, QObject *parent)
    : QObject(parent), m_mainWindow(mainWindow), m_editorActive(std::move(editorActive))
{
    qApp->installEventFilter(this);
}

TWheelRouter::~TWheelRouter()
{
    qApp->removeEventFilter(this);
}

bool TWheelRouter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel || m_routing || (m_editorActive && m_editorActive()))
        return false;
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver)
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    const QPoint global = wheel->globalPosition().toPoint();
    QWidget *target = QApplication::widgetAt(global);
    if (!target)
        target = m_mainWindow;
    if (!target)
        return false;
    if (target == receiver) {
        // Qt already sends the wheel to the control under the pointer; it still takes the focus.
        FocusTarget(target);
        return false;
    }
    FocusTarget(target);
    QWheelEvent routed(target->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                       wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                       wheel->source());
    m_routing = true;
    QCoreApplication::sendEvent(target, &routed);
    m_routing = false;
    return true;
}

void TWheelRouter::FocusTarget(QWidget *target)
{
    // The target or the nearest of its parents that takes the focus (a list's viewport gives it
    // to the list).
    for (QWidget *w = target; w; w = w->parentWidget()) {
        if (w->focusPolicy() != Qt::NoFocus) {
            if (w->isEnabled() && w->isVisible() && !w->hasFocus())
                w->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (w->isWindow())
            return;
    }
}
