#include "activationfilter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>

namespace ui {

bool ActivationRepaintFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::WindowActivate && event->type() != QEvent::WindowDeactivate)
        return false;
    auto *view = qobject_cast<QAbstractItemView *>(watched);
    if (!view || !view->palette().isEqual(QPalette::Active, QPalette::Inactive))
        return false;
    // What a widget does with the event, less the view's own repaint, which its viewport would
    // also make: the children hear of it, the viewport's (editors) for the viewport.
    const auto passOn = [event](const QObjectList &children, const QWidget *skip) {
        for (QObject *child : children) {
            auto *w = qobject_cast<QWidget *>(child);
            if (w && w != skip && w->isVisible() && !w->isWindow())
                QCoreApplication::sendEvent(w, event);
        }
    };
    passOn(view->children(), view->viewport());
    passOn(view->viewport()->children(), nullptr);
    return true;
}

void installActivationRepaintFilter()
{
    static ActivationRepaintFilter *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new ActivationRepaintFilter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace ui
