/*
 * Draws the indent ruler and turns mouse actions on its markers into signals. TRuler creates the
 * line and three TRulerMarker children at starting positions. A marker emits its own pointer and
 * an x measured from its left edge, and does not move itself, so a listener has to add the
 * marker's position to get a place on the ruler. After a size change TRuler emits Resized, so that
 * its owner can lay out the line and markers again.
 */
#include "truler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kRulerHeight = 28;
constexpr int kMarkerHeight = 9;
constexpr int kLineTop = 13;
}

TRulerMarker::TRulerMarker(Shape shape, int width, const QString &name, QWidget *parent)
    : QWidget(parent), m_shape(shape)
{
    setFixedSize(width, kMarkerHeight);
    setAccessibleName(name);
    setToolTip(name);
    setCursor(Qt::SizeHorCursor);
}

void TRulerMarker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One pixel less than the size keeps the outline's right and bottom edges inside the widget: a
    // width of 11 gives w = 10 and puts the tip at x = 5.
    const qreal w = width() - 1, h = height() - 1;
    QPainterPath path;
    if (m_shape == PointsDown) {
        path.moveTo(0, 0);
        path.lineTo(w, 0);
        path.lineTo(w / 2, h);
    } else {
        path.moveTo(w / 2, 0);
        path.lineTo(w, h);
        path.lineTo(0, h);
    }
    path.closeSubpath();
    p.fillPath(path, palette().color(QPalette::Button));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawPath(path);
}

void TRulerMarker::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit MouseDown(this, event->position().toPoint().x());
}

void TRulerMarker::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking is not turned on here, so Qt sends moves while a button is held, but that can
    // be any button. A listener has to remember for itself whether a left press began a drag.
    emit MouseMove(this, event->position().toPoint().x());
}

void TRulerMarker::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit MouseUp(this, event->position().toPoint().x());
}

TRuler::TRuler(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kRulerHeight);
    setAccessibleName(QStringLiteral("Ruler"));
    setAutoFillBackground(true);
    RulerLine = new QFrame(this);
    RulerLine->setFrameShape(QFrame::HLine);
    RulerLine->setFrameShadow(QFrame::Sunken);
    RulerLine->setGeometry(4, kLineTop, 100, 2);
    FirstInd = new TRulerMarker(TRulerMarker::PointsDown, 11, QStringLiteral("First-line indent"), this);
    LeftInd = new TRulerMarker(TRulerMarker::PointsUp, 11, QStringLiteral("Left indent"), this);
    RightInd = new TRulerMarker(TRulerMarker::PointsUp, 10, QStringLiteral("Right indent"), this);
    // 13 - 9 = 4, so this marker covers y 4 to 12 and points at the line from above. The other two
    // start at 13 + 3 = 16, below the two-pixel line.
    FirstInd->move(2, kLineTop - kMarkerHeight);
    LeftInd->move(2, kLineTop + 3);
    RightInd->move(100, kLineTop + 3);
}

void TRuler::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    QFont f = font();
    f.setPixelSize(8);
    p.setFont(f);
    p.drawText(rect().adjusted(0, kRulerHeight - 10, 0, 0), Qt::TextExpandTabs | Qt::AlignLeft | Qt::AlignTop, Caption);
}

void TRuler::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit Resized();
}
