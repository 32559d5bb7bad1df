/*
 * Fills the panel from the top colour to the bottom colour, then lets QFrame draw its frame over
 * that.
 */
#include "tgradientpanel.h"

#include <QLinearGradient>
#include <QPainter>

TGradientPanel::TGradientPanel(QWidget *parent, QColor top, QColor bottom)
    : QFrame(parent), m_top(top), m_bottom(bottom)
{
}

void TGradientPanel::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before QFrame starts its own on the same widget.
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, m_top);
        g.setColorAt(1, m_bottom);
        p.fillRect(rect(), g);
    }
    QFrame::paintEvent(event);
}
