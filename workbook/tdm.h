#pragma once
// The data module: the workbook connection and its queries for the whole run, the start-up
// sequence, and the few cells read through spreadsheet automation.

#include "adodb.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QTreeWidget;
class QWidget;

// The parts of the windows that start-up fills in.
struct TDMWindows {
    QWidget *Mainform = nullptr;
    QTreeWidget *ProductTreeView1 = nullptr;
    const QList<QPixmap> *TreeImages = nullptr;
    QLineEdit *DiscountTb = nullptr;
    QLabel *Label10 = nullptr;
    std::function<void()> ProductTreeView1Click;
    QWidget *PleaseWait = nullptr;             // the please-wait window
    QLabel *PleaseWaitStatus = nullptr;        // its one-line status text
};

class TDM {
public:
    explicit TDM(TDMWindows windows);
    ~TDM();
    TDM(const TDM &) = delete;
    TDM &operator=(const TDM &) = delete;

    // The start-up sequence: connects to the workbook beside the program, learns the price sheet,
    // vendor and margin, and lists the products. A failure it does not report itself leaves
    // through an exception, for the application's general error report.
    void DataModuleCreate();

    // Sets PriceSheetName and VendorName from worksheet 1; reports its own failures.
    void GetSheetNameFromExcel();
    // Puts the margin kept in cell I1 of worksheet 1 into DiscountTb; reports its own failures.
    void GetDiscountFromExcel();
    // Writes DiscountTb's number into cell I1 of worksheet 1 and saves the workbook, through the
    // running spreadsheet server when there is one; reports its own failures. Text that is not
    // a number writes nothing.
    void SetDiscountInExcel();

    static bool IsObjectAvailable(const QString &ClassName);
    static bool IsObjectActive(const QString &ClassName);

    // The connection string for the workbook at path.
    static QString WorkbookConnectionString(const QString &path);
    // Reads the workbook at path and builds its tables while the windows are built, the price
    // sheet's list already sorted for start-up; start-up's connection takes them. The statements
    // that statements names for the price sheet (database name, sheet name) run meanwhile too,
    // for start-up's queries to take.
    static void PrefetchWorkbook(const QString &path, const QString &databaseName = QString(),
                                 std::function<QStringList(const QString &, const QString &)> statements = {});
    // The statement of the start-up list: every product with an order code, by order code.
    static QStringList StartupListSQL(const QString &databaseName, const QString &sheetName);
    // What the user reads when the workbook at path cannot be opened.
    static QString ConnectionFailureText(const QString &path, const QString &kind, const QString &text);
    // What the user reads when start-up finds no workbook at path.
    static QString MissingWorkbookText(const QString &path);

    QString Cstring;
    QString SQLDatabaseName;
    QString DefaultImportsFolders;
    bool fProcessIsActive = false;
    // Told once a run that some prices wait for the spreadsheet program to recalculate them.
    bool fUncalculatedTold = false;

    TADOConnection *PLRNDB;
    TADOQuery *PLRN;
    TDataSource *PLRNdata;
    TADOQuery *ADOReadWrite;
    TADOQuery *ADOReadOnly;

private:
    void ShowPleaseWait(const QString &status);
    void SetPleaseWaitStatus(const QString &status);
    void HidePleaseWait();
    // Runs a box with the please-wait window out of its way: the window stays on top, centred as
    // the box is, and would hide it. The window comes back after the box.
    void BoxBesidePleaseWait(const std::function<void()> &box);

    TDMWindows W;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOQuery> m_plrn, m_readWrite, m_readOnly;
    std::unique_ptr<TDataSource> m_plrnData;
};
