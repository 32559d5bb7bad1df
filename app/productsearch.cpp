#include "productsearch.h"

#include "activationfilter.h"
#include "adodb.h"
#include "categorymerge.h"
#include "desktop.h"
#include "failurereport.h"
#include "fontsetup.h"
#include "programfolder.h"
#include "programtexts.h"
#include "tdm.h"
#include "tmainform.h"
#include "tnumberedit.h"
#include "tpleasewait.h"
#include "tproductlist.h"

#include <QLabel>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

TApplication::TApplication(int &argc, char **argv)
    : QApplication((ui::startFontSetup(), argc), argv) // the fonts are read while Qt starts
{
    ui::installActivationRepaintFilter();
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        // The event counts as not handled, since the receiver broke off part-way.
        return false;
    }
}

void TApplication::Guard(const std::function<void()> &work)
{
    try {
        work();
    } catch (...) {
        HandleException();
    }
}

void TApplication::HandleException()
{
    // Reporting must not fail in turn: whatever goes wrong now is dropped.
    try {
        // Rethrows the exception in flight to learn its type, so call this only from inside a
        // catch block; with none active, throw ends the process.
        throw;
    } catch (const std::exception &e) {
        try {
            ui::showErrorReport(ui::textOf(e));
        } catch (...) {
        }
    } catch (...) {
        try {
            ui::showErrorReport(QStringLiteral("Unknown error"));
        } catch (...) {
        }
    }
}

void TProgram::ShareHeaps()
{
#ifdef __GLIBC__
    // By default each thread that allocates gets a heap of its own, up to eight per processor.
    // Start-up's threads (the read, its strings, the sorts, the table's parts) share them:
    // every further heap is fresh memory to fault in, and growing one holds up the others.
    mallopt(M_ARENA_MAX, 3); // the main thread's and two for the others
#endif
}

void TProgram::StartReading(const QStringList &arguments)
{
    ShareHeaps();
    // Qt takes the first thread that makes a Qt object for its main thread. Before the
    // application object exists, this one claims it before the reading thread makes any.
    if (!QCoreApplication::instance())
        QThread::currentThread();
    const QString folder = ProgramFolder();
    if (folder.isEmpty())
        return;
    // Start-up takes the list when it connects; a read already going for the same file goes on.
    // Start-up's first statements run meanwhile too: its list, the root's list and categories.
    const QString workbook = WorkbookNameIn(arguments);
    TDM::PrefetchWorkbook(StartupWorkbookFile(ui::DataFolderFor(folder), workbook), workbook,
                          [](const QString &database, const QString &sheet) {
                              // Each as the query's text will read, lines joined by the query's own rule.
                              auto text = [](const QStringList &lines) {
                                  TStrings sql;
                                  for (const QString &line : lines)
                                      sql.Add(line);
                                  return sql.Text();
                              };
                              return QStringList{text(TDM::StartupListSQL(database, sheet)),
                                                 text(CategoryProductsSQL(database, sheet, QString())),
                                                 CategoryStatement(database, sheet, sheet, QString())};
                          });
}

TProgram::TProgram(const QStringList &arguments, const std::function<void(TProgram &)> &beforeStartup)
{
    ResetProgramTexts();
    ui::setApplicationTitle(QStringLiteral("Product Search"));
    // The price list is read while the windows are built.
    StartReading(arguments);

    Mainform = std::make_unique<TMainform>();
    TApplication::Guard([&] { Mainform->FormCreate(arguments); });

    PleaseWait = std::make_unique<TPleaseWait>();
    Mainform->SetPleaseWaitWindow(PleaseWait.get());

    TDMWindows windows;
    windows.Mainform = Mainform.get();
    windows.ProductTreeView1 = Mainform->ProductTreeView1;
    windows.TreeImages = &Mainform->TreeImages;
    windows.DiscountTb = Mainform->DiscountTb;
    windows.Label10 = Mainform->Label10;
    windows.ProductTreeView1Click = [form = Mainform.get()] { form->ProductTreeView1Click(); };
    windows.PleaseWait = PleaseWait.get();
    windows.PleaseWaitStatus = PleaseWait->CurrentProcessLbl;
    DM = std::make_unique<TDM>(windows);
    Mainform->SetDataModule(DM.get());
    if (beforeStartup)
        beforeStartup(*this);
    TApplication::Guard([&] { DM->DataModuleCreate(); });
}

TProgram::~TProgram()
{
    TADOConnection::DropPrefetch();
    Mainform->SetDataModule(nullptr);
    DM.reset();
    PleaseWait.reset();
    Mainform.reset();
}

bool TProgram::MainformOpen() const
{
    return Mainform->isVisible();
}

int TProgram::Run()
{
    TApplication::Guard([] { ui::processMessages(); });
    // Start-up may already have closed the window; the loop would then wait for a close that has
    // already happened.
    if (!MainformOpen())
        return 0;
    return QApplication::exec();
}

ProgramArguments::ProgramArguments(int argc, char **argv)
{
#ifdef Q_OS_WIN
    // argv holds the command line in the ANSI code page; the wide one keeps every character.
    int n = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i)
            program << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#endif
    // Reached off Windows, or when the wide command line could not be split.
    if (program.isEmpty())
        for (int i = 0; i < argc; ++i)
            program << QString::fromLocal8Bit(argv[i]);
    if (argc > 0) {
        qtArgc = 1;
        qtArgv[0] = argv[0];
    }
}

int runProductSearch(int argc, char **argv)
{
    ProgramArguments arguments(argc, argv);
    // The list is read while Qt starts, and then while the windows are built.
    TProgram::StartReading(arguments.program);
    TApplication app(arguments.qtArgc, arguments.qtArgv);
    TProgram program(arguments.program);
    return program.Run();
}
