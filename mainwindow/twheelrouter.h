#pragma once
// Sends a mouse-wheel turn to the control under the pointer instead of the one with the
// focus, and gives that control the focus, for the whole application. Stands aside while
// the description viewer is open.

#include <QObject>
#include <functional>

class QWidget;

class TWheelRouter : public QObject {
    Q_OBJECT
public:
    // mainWindow: the target when nothing lies under the pointer; editorActive: true while
    // the wheel must behave as usual.
    TWheelRouter(QWidget *mainWindow, std::function<bool()> editorActive, QObject *parent = nullptr);
    ~TWheelRouter() override;

    // The application-wide hook: true when the wheel turn went elsewhere.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static void FocusTarget(QWidget *target);
    QWidget *m_mainWindow;
    std::function<bool()> m_editorActive;
    bool m_routing = false;
};
