#pragma once
// Program entry: the application object, the three top-level objects and the message loop.

#include <QApplication>
#include <QStringList>
#include <functional>
#include <memory>

class TDM;
class TMainform;
class TPleaseWait;

// The application object. A failure that escapes an event handler, a timer or start-up ends up
// in its general error report instead of ending the process; the program then carries on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

    // Runs work under the same guard as every event.
    static void Guard(const std::function<void()> &work);
    // Shows the general error report for the exception being handled.
    static void HandleException();
};

// The program's windows and data module, built and started as the entry does it.
class TProgram {
public:
    // Sets the title, creates the main window (FormCreate), the hidden please-wait window and
    // the data module, whose creation runs start-up. arguments: the command line, program first.
    // beforeStartup runs once everything exists and before start-up runs (tests hook in there).
    explicit TProgram(const QStringList &arguments,
                      const std::function<void(TProgram &)> &beforeStartup = {});
    ~TProgram();
    // Starts reading the price list the arguments name, on a thread: before the application
    // object exists too. The program's own start goes on with the read.
    static void StartReading(const QStringList &arguments);
    // Lets the threads that start from here on share a few memory heaps rather than each take
    // one of its own. StartReading does it first.
    static void ShareHeaps();
    TProgram(const TProgram &) = delete;
    TProgram &operator=(const TProgram &) = delete;

    // False once start-up closed the main window (missing or unreadable workbook).
    bool MainformOpen() const;
    // Lets pending messages run once, then runs the message loop until the main window closes.
    int Run();

    std::unique_ptr<TMainform> Mainform;
    std::unique_ptr<TPleaseWait> PleaseWait;
    std::unique_ptr<TDM> DM;
};

// The command line split between the program and Qt. The program gets every argument exactly
// as passed; Qt gets only the program name, so that an argument such as "-reverse" or
// "-style X" stays a workbook name instead of becoming a Qt option.
struct ProgramArguments {
    ProgramArguments(int argc, char **argv);
    QStringList program;
    int qtArgc = 0;
    char *qtArgv[2] = {nullptr, nullptr};
};

int runProductSearch(int argc, char **argv);
