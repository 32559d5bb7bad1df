/*
 * Qt stacks its override cursors, so the state kept here lets only real changes through: nested
 * guards push a single hourglass, and an inner guard that found the hourglass leaves it up when it
 * ends.
 */
#include "busycursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace ui {

namespace {
ScreenCursor g_cursor = ScreenCursor::Normal;
}

void setScreenCursor(ScreenCursor cursor)
{
    if (cursor == g_cursor)
        return;
    g_cursor = cursor;
    if (!qGuiApp)
        return;
    if (cursor == ScreenCursor::HourGlass)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

ScreenCursor screenCursor()
{
    return g_cursor;
}

BusyCursor::BusyCursor()
    : m_previous(g_cursor)
{
    setScreenCursor(ScreenCursor::HourGlass);
}

BusyCursor::~BusyCursor()
{
    setScreenCursor(m_previous);
}

} // namespace ui
