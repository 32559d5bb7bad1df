#include "tdm.h"

#include "busycursor.h"
#include "columnstore.h"
#include "desktop.h"
#include "excelapplication.h"
#include "failurereport.h"
#include "programtexts.h"
#include "treenode.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <future>

namespace {

const QString kExcelClass = QStringLiteral("Excel.Application");

const QString UncalculatedPricesText = QStringLiteral(
    "The new margin is saved. Some prices in this price list come from formulas this program "
    "cannot work out, so they still show their old values. The spreadsheet program will "
    "recalculate them the next time it opens the price list.");

// Removes blanks and control characters at both ends.
QString TrimText(const QString &s)
{
    // Works inward from both ends: for a blank, A and a tab, begin stops at 1 and end at 2,
    // leaving A. Text made up of blanks ends with begin equal to end and gives an empty result. A
    // no-break space (0xA0) is above 0x20 and stays.
    qsizetype begin = 0, end = s.size();
    while (begin < end && s.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && s.at(end - 1).unicode() <= 0x20)
        --end;
    return s.mid(begin, end - begin);
}

// One read through a freshly started spreadsheet server: opens the workbook without showing
// it and hands worksheet 1 to the reader. The server is closed again on every path; a failure
// before that goes to the report given.
void ReadPriceSheet(const std::function<void(automation::ExcelWorksheet &)> &read,
                    const std::function<void(const std::exception &)> &report)
{
    const QString path = WorkbookPath;
    // Automation calls hold up the event loop, so pending events are handled between the steps to
    // keep the windows painted.
    ui::processMessages();
    std::shared_ptr<automation::ExcelApplication> excel;
    try {
        excel = automation::CreateExcelApplication(kExcelClass);
        excel->setVisible(false);
        excel->setIgnoreRemoteRequests(false);
        excel->Workbooks().Open(path);
        // Excel looks up an open workbook by its file name without the folder, hence fileName()
        // and not the whole path.
        auto book = excel->Workbooks().Item(QFileInfo(path).fileName());
        ui::processMessages();
        book->WorkSheets(1).Activate();
        automation::ExcelWorksheet sheet = book->WorkSheets(1);
        ui::processMessages();
        read(sheet);
    } catch (const std::exception &e) {
        // Exceptions from the reader arrive here too, so whatever it had already stored before
        // failing stays stored.
        report(e);
    }
    // Null when the server could not be created, and then there is nothing to close. Alerts are
    // turned off first, because a hidden server asking about unsaved changes would wait for an
    // answer nobody can give.
    if (excel) {
        excel->setDisplayAlerts(false);
        excel->Workbooks().Close();
        excel->Quit();
        excel.reset();
    }
    ui::processMessages();
}

// Start-up's closing steps, whichever way it ends.
struct StartupCleanup {
    std::function<void()> run;
    ~StartupCleanup() { run(); }
};

} // namespace

TDM::TDM(TDMWindows windows)
    : W(std::move(windows))
{
    m_connection = std::make_unique<TADOConnection>();
    // The unique_ptr members own these objects; the public raw pointers are plain aliases for the
    // rest of the program and dangle once this TDM is destroyed.
    PLRNDB = m_connection.get();
    PLRNDB->SetCommandTimeout(60);
    PLRNDB->SetLoginPrompt(false);
    PLRNDB->SetMode(cmShareDenyNone);

    m_plrn = std::make_unique<TADOQuery>();
    PLRN = m_plrn.get();
    PLRN->SetName(QStringLiteral("PLRN"));
    PLRN->SetConnection(PLRNDB);
    PLRN->SetCursorType(ctStatic);
    PLRN->SetCommandTimeout(30);

    m_plrnData = std::make_unique<TDataSource>();
    PLRNdata = m_plrnData.get();
    PLRNdata->setObjectName(QStringLiteral("PLRNdata"));
    PLRNdata->SetDataSet(PLRN);

    m_readWrite = std::make_unique<TADOQuery>();
    ADOReadWrite = m_readWrite.get();
    ADOReadWrite->SetName(QStringLiteral("ADOReadWrite"));
    ADOReadWrite->SetConnection(PLRNDB);
    ADOReadWrite->SetCursorType(ctStatic);
    ADOReadWrite->SetCommandTimeout(60);

    m_readOnly = std::make_unique<TADOQuery>();
    ADOReadOnly = m_readOnly.get();
    ADOReadOnly->SetName(QStringLiteral("ADOReadOnly"));
    ADOReadOnly->SetConnection(PLRNDB);
    ADOReadOnly->SetCursorType(ctStatic);
    ADOReadOnly->SetLockType(ltReadOnly);
}

TDM::~TDM()
{
    // The data source and the queries go before the connection they run on.
    m_plrnData.reset();
    m_readOnly.reset();
    m_readWrite.reset();
    // m_connection is left to the normal destruction of the members, which happens after this body
    // and so after the queries are gone.
    m_plrn.reset();
}

QStringList TDM::StartupListSQL(const QString &databaseName, const QString &sheetName)
{
    return {QStringLiteral("Select* from ") + SheetTableRef(databaseName, sheetName),
            QStringLiteral(" where ProductOrderCode <> ''"), QStringLiteral(" ORDER BY ProductOrderCode")};
}

void TDM::PrefetchWorkbook(const QString &path, const QString &databaseName,
                           std::function<QStringList(const QString &, const QString &)> statements)
{
    TADOConnection connection;
    connection.SetConnectionString(WorkbookConnectionString(path));
    std::function<QStringList(const db::Table &)> ahead;
    if (statements)
        ahead = [databaseName, statements = std::move(statements)](const db::Table &table) {
            QString sheet = table.name;
            sheet.chop(1); // the "$" of a worksheet's table
            return statements(databaseName, sheet);
        };
    TADOConnection::Prefetch(connection.DataSource(), connection.HasHeaderRow(), [](const db::Table &table) {
        // The price sheet is the first worksheet. Start-up lists it by order code and grows the
        // tree from its categories in order: both orders are made here, the short one beside.
        const db::ColumnData *codes = nullptr, *categories = nullptr;
        for (const db::ColumnData &column : table.columns) {
            if (column.name.compare(QLatin1String("ProductOrderCode"), Qt::CaseInsensitive) == 0)
                codes = &column;
            else if (column.name.compare(QLatin1String("ProductCategory"), Qt::CaseInsensitive) == 0)
                categories = &column;
        }
        std::future<void> beside;
        if (categories) {
            try {
                beside = std::async(std::launch::async, [categories] { categories->orderIndex(); });
            } catch (const std::system_error &) { // no thread to be had: the query sorts it
            }
        }
        if (codes)
            codes->orderIndex();
        if (beside.valid())
            beside.get();
    }, databaseName, std::move(ahead));
}

QString TDM::WorkbookConnectionString(const QString &path)
{
    // A path that holds the item separator is quoted, so that no file name can add items of its
    // own to the connection string; every other path stands as it is.
    QString source = path;
    // C:\a;b.xls becomes "C:\a;b.xls" in quotes, so the semicolon counts as part of the path. A
    // quote inside such a path is doubled, or it would end the value early.
    if (source.contains(QLatin1Char(';')))
        source = QLatin1Char('"') + source.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    // An .xlsx names the provider and properties that read that format; every other item is the same.
    const bool xlsx = path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive);
    // The .xlsx properties hold a semicolon of their own, between Excel 12.0 Xml and HDR=YES, so
    // that value has to be quoted; Excel 8.0 does not need it. The extension test ignores case, so
    // LIST.XLSX takes this branch as well.
    return (xlsx ? QStringLiteral("Provider=Microsoft.ACE.OLEDB.12.0;User ID=Admin;Data Source=")
                 : QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source="))
           + source
           + (xlsx ? QStringLiteral(";Mode=Share Deny Write;Extended Properties=\"Excel 12.0 Xml;HDR=YES\";")
                   : QStringLiteral(";Mode=Share Deny Write;Extended Properties=Excel 8.0;"))
           + QStringLiteral("Persist Security Info=False;Jet OLEDB:System database=\"\";"
                            "Jet OLEDB:Registry Path=\"\";Jet OLEDB:Database Password=\"\";"
                            "Jet OLEDB:Engine Type=35;Jet OLEDB:Database Locking Mode=0;"
                            "Jet OLEDB:Global Partial Bulk Ops=2;Jet OLEDB:Global Bulk Transactions=1;"
                            "Jet OLEDB:New Database Password=\"\";Jet OLEDB:Create System Database=False;"
                            "Jet OLEDB:Encrypt Database=False;Jet OLEDB:Don't Copy Locale on Compact=False;"
                            "Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False;HDR=YES");
}

QString TDM::ConnectionFailureText(const QString &path, const QString &kind, const QString &text)
{
    // A missing provider is the one failure the user can do something about.
    const QString note = kind == QLatin1String("EOleException") && text.contains(QLatin1String("Provider"))
                             ? QStringLiteral("Note that this application version requires Microsoft Excel to be available.")
                             : QString();
    // With an empty note the line breaks around it remain, so two blank lines separate the path
    // from the error.
    return QStringLiteral("Cannot open Excel Workbook ") + path + QStringLiteral("\r\n") + note
           + QStringLiteral("\r\n\r\nThe error was ") + text;
}

QString TDM::MissingWorkbookText(const QString &path)
{
    QString text = QStringLiteral("Cannot find ") + path
                   + QStringLiteral("\r\n\r\nYou may need to save your xlsx spreadsheet in the "
                                    "older xls format to make it accessible to this application.");
    // An installed program keeps its price list apart from its read-only folder: say where.
    if (!DataFolder.isEmpty() && DataFolder != AppFolder)
        text += QStringLiteral("\r\n\r\nThis program's folder cannot be written to, so it looks for its price list in ")
                + DataFolder;
    return text;
}

void TDM::DataModuleCreate()
{
    SQLDatabaseName = WorkbookName;
    fProcessIsActive = true;
    W.Mainform->show();
    // While the list is still being read, the window system's answer to the show is waited
    // for: the window is then up, and painted, during the read and the connect.
    ui::awaitShown(W.Mainform, &TADOConnection::PrefetchPending, 500);

    StartupCleanup cleanup{[this] {
        HidePleaseWait();
        ui::setScreenCursor(ui::ScreenCursor::Normal);
    }};

    ui::setScreenCursor(ui::ScreenCursor::HourGlass);
    PLRNDB->Close();
    ui::processMessages();

    const QString path = StartupWorkbookFile(DataFolder, WorkbookName);
    if (!QFileInfo(path).isFile()) {
        // The folder the box names is there to put the price list into.
        if (DataFolder != AppFolder)
            QDir().mkpath(DataFolder);
        ui::systemMessageBox(nullptr, QStringLiteral("Problem!"), MissingWorkbookText(path),
                             ui::Icon::Error, ui::Button::Ok, true);
        W.Mainform->close();
        return;
    }

    WorkbookPath = path;
    PLRNDB->SetConnectionString(WorkbookConnectionString(WorkbookPath));
    Cstring = PLRNDB->ConnectionString();
    // Statements name the workbook by SQLDatabaseName, whatever its file is called.
    PLRNDB->SetDatabaseName(SQLDatabaseName);

    ui::setScreenCursor(ui::ScreenCursor::HourGlass);
    try {
        PLRNDB->Open();
    } catch (const std::exception &e) {
        ui::setScreenCursor(ui::ScreenCursor::Normal);
        ui::messageDlg(ConnectionFailureText(WorkbookPath, ui::kindOf(e), ui::textOf(e)), ui::Icon::Error,
                       ui::Button::Ok);
        W.Mainform->close();
        ui::processMessages();
        return;
    }
    fProcessIsActive = false;

    ShowPleaseWait(QStringLiteral("...Updating Product Tree"));
    GetSheetNameFromExcel();

    W.ProductTreeView1->clear();
    static const QList<QPixmap> noImages;
    AddTreeNode(W.ProductTreeView1, nullptr, PriceSheetName, W.TreeImages ? *W.TreeImages : noImages, 10, 11);

    SetPleaseWaitStatus(QStringLiteral("...Getting discount setting"));
    GetDiscountFromExcel();

    PLRN->Close();
    PLRN->SQL().Clear();
    for (const QString &line : StartupListSQL(SQLDatabaseName, PriceSheetName))
        PLRN->SQL().Add(line);
    PLRN->Open();
    ui::processMessages();

    if (PLRN->RecordCount() == 0) {
        // The please-wait window stays on top, centred as the box is: it would hide the box.
        HidePleaseWait();
        ui::applicationMessageBox(QStringLiteral("Warning"),
                                  QStringLiteral("The ") + PLRN->Name() + QStringLiteral(" table is empty!"),
                                  ui::Icon::None, ui::Button::Ok);
    }

    ui::setApplicationTitle(VendorName + QStringLiteral(" Product Search"));
    W.Mainform->setWindowTitle(VendorName + QStringLiteral(" Price Search"));

    QTreeWidget *tree = W.ProductTreeView1;
    if (tree->isVisible() && tree->isEnabled()) {
        tree->setFocus();
        // Taking the focus with nothing selected selects the first node. The node may be current
        // already and not selected: a tree that gets the focus from the window system takes its
        // first node as current without selecting it.
        if (tree->selectedItems().isEmpty() && tree->topLevelItemCount() > 0)
            tree->setCurrentItem(tree->currentItem() ? tree->currentItem() : tree->topLevelItem(0));
    }
    ui::processMessages();
    if (W.ProductTreeView1Click)
        W.ProductTreeView1Click();
    ExpandTreeNode(tree->topLevelItem(0));

    HidePleaseWait();
    W.Label10->setToolTip(ui::plainHint(WorkbookPath));
    qCInfo(ui::lcDesktop).noquote() << "ready:" << QDir::toNativeSeparators(WorkbookPath) << PLRN->RecordCount() << "records";
}

void TDM::GetSheetNameFromExcel()
{
    ReadPriceSheet(
        [](automation::ExcelWorksheet &sheet) {
            PriceSheetName = TrimText(automation::VarToStr(sheet.Name()));
            VendorName = TrimText(automation::VarToStr(sheet.Cells(2, 1).value()));
        },
        [this](const std::exception &e) {
            BoxBesidePleaseWait([&] {
                ui::messageDlg(ui::kindOf(e) + QLatin1Char(' ') + ui::textOf(e)
                                   + QStringLiteral("\r\n\r\n An unknown or unexpected error has occurred at GetSheetNameFromExcel"),
                               ui::Icon::Error, ui::Button::Ok);
            });
        });
}

void TDM::GetDiscountFromExcel()
{
    ReadPriceSheet(
        [this](automation::ExcelWorksheet &sheet) {
            W.DiscountTb->setText(TrimText(automation::VarToStr(sheet.Cells(1, 9).value())));
        },
        [this](const std::exception &e) {
            BoxBesidePleaseWait([&] { ui::reportFailure(e, QStringLiteral("GetDiscountFromExcel")); });
        });
}

namespace {

// The edit's text as a number in the user's number format, as the platform's StrToFloat reads
// it: blanks around it allowed, nothing else.
double StrToFloat(const QString &text)
{
    bool ok = false;
    // The default QLocale decides the decimal sign: under a German one, 0,25 reads as 0.25. The
    // error message quotes the text as typed, before trimming.
    const double v = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        throw KindError(QStringLiteral("EConvertError"),
                        QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return v;
}

} // namespace

void TDM::SetDiscountInExcel()
{
    const QString operation = QStringLiteral("SetDiscountInExcel");
    const QString path = WorkbookPath;
    ui::processMessages();
    std::shared_ptr<automation::ExcelApplication> excel;
    bool attached = false;
    std::shared_ptr<automation::ExcelWorkbook> book;
    try {
        // Remembered outside the try because the closing steps depend on it: a server started here
        // is quit, while one that was already running is left running.
        attached = IsObjectActive(kExcelClass);
        excel = attached ? automation::GetActiveExcelApplication(kExcelClass)
                         : automation::CreateExcelApplication(kExcelClass);
        excel->setVisible(false);
        excel->setIgnoreRemoteRequests(false);
        // Assigned before the lookup below, so that if the lookup throws, the closing steps still
        // have the opened workbook to close.
        book = excel->Workbooks().Open(path, false);
        book = excel->Workbooks().Item(QFileInfo(path).fileName());
        ui::processMessages();
        book->WorkSheets(1).Activate();
        automation::ExcelWorksheet sheet = book->WorkSheets(1);
        ui::processMessages();
        // StrToFloat throws before setValue is called, so text that is not a number leaves the
        // cell with its old value.
        sheet.Cells(1, 9).setValue(StrToFloat(W.DiscountTb->text()));
    } catch (const std::exception &e) {
        ui::reportFailure(e, operation);
    }
    // Null when the server could be neither joined nor started; the failure has been reported by
    // then and nothing is left to save or close.
    if (excel) {
        // The save is the write itself: its failure is reported like the steps before it, and
        // the server is still let go.
        try {
            excel->setDisplayAlerts(false);
            excel->setAlertBeforeOverwriting(false);
            if (auto active = excel->ActiveWorkbook()) {
                active->Save();
                // Checked after Save, because the message says the margin is saved; a failed Save
                // skips it. The flag is set before the dialog opens and is not cleared here, so
                // later saves stay quiet.
                if (!active->uncalculated().isEmpty() && !fUncalculatedTold) {
                    fUncalculatedTold = true;
                    ui::messageDlg(UncalculatedPricesText, ui::Icon::Information, ui::Button::Ok);
                }
            }
        } catch (const std::exception &e) {
            ui::reportFailure(e, operation);
        }
        // A separate try, so that a failed save does not keep the workbook and server from being
        // closed.
        try {
            if (attached) {
                // A server the user runs keeps everything else it has open.
                if (book)
                    book->Close();
            } else {
                excel->Workbooks().Close();
                excel->Quit();
            }
        } catch (const std::exception &e) {
            ui::reportFailure(e, operation);
        }
        // The workbook reference is dropped before the server it came from.
        book.reset();
        excel.reset();
    }
    ui::processMessages();
}

bool TDM::IsObjectAvailable(const QString &ClassName)
{
    return automation::classRegistered(ClassName);
}

bool TDM::IsObjectActive(const QString &ClassName)
{
    // A class that is not registered cannot be running, which spares the lookup. For a registered
    // one, GetActiveOleObject signals that no instance runs by throwing, and that becomes false.
    if (!automation::classRegistered(ClassName))
        return false;
    try {
        automation::GetActiveOleObject(ClassName); // released at once
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TDM::ShowPleaseWait(const QString &status)
{
    // The text is set before the window shows, so an earlier status does not flash up.
    SetPleaseWaitStatus(status);
    if (W.PleaseWait) {
        W.PleaseWait->show();
        W.PleaseWait->raise();
    }
    // Gives the window a chance to paint before the caller starts work that blocks the event loop.
    ui::processMessages();
}

void TDM::SetPleaseWaitStatus(const QString &status)
{
    // Both please-wait pointers are optional and are tested separately, so start-up also works
    // without that window.
    if (W.PleaseWaitStatus)
        W.PleaseWaitStatus->setText(status);
}

void TDM::HidePleaseWait()
{
    if (W.PleaseWait)
        W.PleaseWait->hide();
}

void TDM::BoxBesidePleaseWait(const std::function<void()> &box)
{
    const bool shown = W.PleaseWait && W.PleaseWait->isVisible();
    HidePleaseWait();
    box();
    if (shown && W.PleaseWait) {
        W.PleaseWait->show();
        W.PleaseWait->raise();
    }
}
