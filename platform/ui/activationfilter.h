#pragma once
// Item views repaint themselves whole each time their window is activated or deactivated, for
// selection colours that differ between the two states. Where the palette draws both states
// alike, that repaint shows nothing new, yet it costs a page of the grid each time: the filter
// passes the event on to the view's children, as a widget does, and spares the view its repaint.

#include <QObject>

namespace ui {

class ActivationRepaintFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Installs one filter on the application, once.
void installActivationRepaintFilter();

} // namespace ui
