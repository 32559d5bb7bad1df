#pragma once
// What the program asks of the desktop: message boxes and dialogs, letting pending messages run,
// the shell's "open", monitors and the pointer. One replaceable object, so that tests can put a
// recorder in its place and no test ever waits on a modal box.

#include <QFlags>
#include <QLoggingCategory>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace ui {

// "productsearch.desktop", off unless QT_LOGGING_RULES turns its info on: one line on standard error
// for every box the program shows and when start-up has listed the products, so that an installed
// program can be checked (or a support call answered) without a window to look at.
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

// Which of the platform's boxes is meant; they differ in owner, title and placement rules.
enum class BoxKind {
    MessageDialog,      // the program's own dialog: titled with the application title, centred
    SystemMessageBox,   // the operating system's box: title and flags as given
    ApplicationBox,     // a box owned by the application object
    ErrorReport         // the application's general report of a failure nobody handled
};

enum class Icon { None, Information, Warning, Error, Question };

enum class Button { Ok = 0x1, Cancel = 0x2, Yes = 0x4, No = 0x8, Abort = 0x10, Retry = 0x20, Ignore = 0x40 };
Q_DECLARE_FLAGS(Buttons, Button)

// The button that closed a box.
enum class Result { None, Ok, Cancel, Yes, No, Abort, Retry, Ignore };

struct MessageBox {
    BoxKind kind = BoxKind::MessageDialog;
    QString title;
    QString text;
    Icon icon = Icon::None;
    Buttons buttons = Button::Ok;
    QPointer<QWidget> owner;   // null: no owner window
    bool topmost = false;      // kept above all other windows
    bool centred = false;      // centred on the screen
};

struct Monitor {
    QRect geometry;            // the whole monitor
    QRect workArea;            // without task bars and docks
};

class Desktop {
public:
    virtual ~Desktop() = default;

    virtual Result showMessage(const MessageBox &box);
    virtual void processMessages();
    // Opens a file or folder with its registered application, or starts a program with the given
    // arguments (never through a shell command line). False when nothing could be started.
    virtual bool shellOpen(QWidget *owner, const QString &target, const QStringList &arguments = {});
    virtual QList<Monitor> monitors() const;
    virtual QPoint pointerPos() const;
    // The desktop's window-zoom animation: an outline growing or shrinking from one rectangle to
    // another. Runs on its own; the caller does not wait for it.
    virtual void zoomWindow(const QRect &from, const QRect &to);
};

// The desktop in use; the Qt one unless a test installed another. Not owned.
Desktop &desktop();
void setDesktop(Desktop *replacement); // nullptr: back to the Qt desktop

// The application title: the general error report and the program's dialogs carry it.
QString applicationTitle();
void setApplicationTitle(const QString &title);

// A hint (tooltip) that shows text from outside exactly as written, even when it looks like
// markup; other texts come back unchanged.
QString plainHint(const QString &text);
// A hint's text as the hint window shows it: a carriage return alone, as hints of the older
// desktop were written, breaks the line as CR LF does (Qt would draw it as nothing).
QString hintLines(const QString &text);

// How long a hint stays up, for every widget of the application.
void setHintHidePause(int milliseconds);
int hintHidePause();
// A line shown below every hint, after a blank line; empty: none.
void setHintHelpLine(const QString &line);
QString hintHelpLine();

// Shorthands for the boxes the program shows.
Result messageDlg(const QString &text, Icon icon = Icon::None, Buttons buttons = Button::Ok);
Result systemMessageBox(QWidget *owner, const QString &title, const QString &text, Icon icon,
                        Buttons buttons = Button::Ok, bool topmost = false);
Result applicationMessageBox(const QString &title, const QString &text, Icon icon = Icon::None,
                             Buttons buttons = Button::Ok);
void showErrorReport(const QString &text);
void processMessages();
// A window just shown is up once the window system has answered for it, later than the show
// on some systems. While meanwhile() holds (other work is going on anyway), and for at most
// maxMs, everything but the user's input runs until it is up and has painted.
void awaitShown(QWidget *window, const std::function<bool()> &meanwhile, int maxMs);

// Monitor lookups in the manner of the platform: the nearest monitor when none holds the point.
Monitor monitorNearestPoint(const QPoint &p);
Monitor monitorOfRect(const QRect &r);

} // namespace ui

Q_DECLARE_OPERATORS_FOR_FLAGS(ui::Buttons)
