#pragma once
// A desktop for tests: records every box instead of showing it and answers from a script, so a
// test runs through real windows without ever waiting on a modal box. Also records shell opens
// and lets a test fix the monitors and the pointer.

#include "desktop.h"

#include <QPair>
#include <QQueue>
#include <functional>

namespace ui {

struct ShellOpen {
    QString target;
    QStringList arguments;
};

class MessageRecorder : public Desktop {
public:
    // Installs itself as the desktop; the previous one comes back when the recorder goes.
    MessageRecorder();
    ~MessageRecorder() override;
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    Result showMessage(const MessageBox &box) override;
    bool shellOpen(QWidget *owner, const QString &target, const QStringList &arguments) override;
    QList<Monitor> monitors() const override;
    QPoint pointerPos() const override;
    void zoomWindow(const QRect &from, const QRect &to) override;

    QList<MessageBox> boxes;           // every box, in the order shown
    QQueue<Result> answers;            // next answers; empty: the box's first button
    std::function<void(const MessageBox &)> onShow; // runs while the "box is up"
    QList<ShellOpen> opened;
    bool shellSucceeds = true;
    QList<Monitor> fakeMonitors;       // empty: the real ones
    QPoint fakePointer{-1, -1};        // (-1, -1): the real pointer
    QList<QPair<QRect, QRect>> zooms;  // every zoom animation, from and to

    // Texts of the boxes recorded so far, handy in failure messages.
    QStringList texts() const;

private:
    Desktop *m_previous;
};

} // namespace ui
