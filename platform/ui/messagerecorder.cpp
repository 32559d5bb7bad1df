/*
 * Stands in for the desktop while it lives, logging boxes, shell opens and zooms and answering at
 * once. Recorders nest: each remembers the one before it, so they must be destroyed in reverse
 * order of creation. Event processing is not overridden and still runs for real.
 */
#include "messagerecorder.h"

namespace ui {

namespace {
Desktop *g_installed = nullptr;
}

MessageRecorder::MessageRecorder()
    : m_previous(g_installed)
{
    g_installed = this;
    setDesktop(this);
}

MessageRecorder::~MessageRecorder()
{
    g_installed = m_previous;
    setDesktop(m_previous);
}

Result MessageRecorder::showMessage(const MessageBox &box)
{
    boxes.append(box);
    // Runs before an answer is taken, so the hook can still queue the one for this box.
    if (onShow)
        onShow(box);
    if (!answers.isEmpty())
        return answers.dequeue();
    // Cancel comes last, so an unscripted box with Yes, No and Cancel answers Yes.
    const std::pair<Button, Result> order[] = {
        {Button::Ok, Result::Ok}, {Button::Yes, Result::Yes}, {Button::No, Result::No},
        {Button::Abort, Result::Abort}, {Button::Retry, Result::Retry},
        {Button::Ignore, Result::Ignore}, {Button::Cancel, Result::Cancel}};
    for (const auto &[button, result] : order)
        if (box.buttons.testFlag(button))
            return result;
    return Result::None;
}

bool MessageRecorder::shellOpen(QWidget *, const QString &target, const QStringList &arguments)
{
    opened.append({target, arguments});
    return shellSucceeds;
}

QList<Monitor> MessageRecorder::monitors() const
{
    return fakeMonitors.isEmpty() ? Desktop::monitors() : fakeMonitors;
}

QPoint MessageRecorder::pointerPos() const
{
    return fakePointer == QPoint(-1, -1) ? Desktop::pointerPos() : fakePointer;
}

void MessageRecorder::zoomWindow(const QRect &from, const QRect &to)
{
    zooms.append({from, to});
}

QStringList MessageRecorder::texts() const
{
    QStringList out;
    for (const MessageBox &b : boxes)
        out.append(b.text);
    return out;
}

} // namespace ui
