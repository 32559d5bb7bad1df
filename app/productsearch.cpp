#include "productsearch.h"

#include "desktop.h"
#include "failurereport.h"
#include "programtexts.h"
#include "tdm.h"
#include "tmainform.h"
#include "tnumberedit.h"
#include "tpleasewait.h"

#include <QLabel>

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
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

TProgram::TProgram(const QStringList &arguments, const std::function<void(TProgram &)> &beforeStartup)
{
    ResetProgramTexts();
    ui::setApplicationTitle(QStringLiteral("Product Search"));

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
    if (!MainformOpen())
        return 0;
    return QApplication::exec();
}

int runProductSearch(int argc, char **argv)
{
    TApplication app(argc, argv);
    TProgram program(QApplication::arguments());
    return program.Run();
}
