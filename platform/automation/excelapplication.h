#pragma once
// The spreadsheet application's automation object model, as far as the program drives it, over
// our own workbook reader. Objects and members carry the automation names.

#include "headcache.h"
#include "oleautomation.h"
#include "workbookfile.h"

#include <QDateTime>
#include <QHash>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace xls { class WorkbookFile; struct Recalculation; }

namespace automation {

class ExcelApplication;
class ExcelWorkbook;

// One cell of a worksheet; reads its value, and keeps a written value in the open workbook.
class ExcelRange {
public:
    ExcelRange(std::shared_ptr<ExcelWorkbook> book, int sheet, int row, int col);
    QVariant value() const;
    void setValue(const QVariant &v);
private:
    std::shared_ptr<ExcelWorkbook> m_book;
    int m_sheet, m_row, m_col; // 1-based row and column
};

class ExcelWorksheet {
public:
    ExcelWorksheet(std::shared_ptr<ExcelWorkbook> book, int sheet);
    void Activate();
    QString Name() const;
    ExcelRange Cells(int row, int col) const;
private:
    std::shared_ptr<ExcelWorkbook> m_book;
    int m_sheet; // index into the workbook's sheets
};

// Opened with the head of each worksheet only (the program reads a few cells near the top);
// the first read past the head reads the whole workbook once. Values written are kept until
// Save, which changes just their records in the file and replaces the file atomically.
class ExcelWorkbook : public std::enable_shared_from_this<ExcelWorkbook> {
public:
    static constexpr std::uint32_t HeadRows = 16;

    ExcelWorkbook(ExcelApplication *app, QString path, bool readOnly, xls::Workbook book);
    QString FullName() const { return m_path; }
    QString Name() const; // the file name
    bool ReadOnly() const { return m_readOnly; }
    // Item i (1-based) of the worksheets, chart and macro sheets not counted.
    ExcelWorksheet WorkSheets(int index);
    // Writes the values set since the last save into the file. Refused, with nothing written,
    // for a workbook opened read-only, one a spreadsheet application has open (its lock file
    // lies beside it), and one that changed or vanished since it was opened. Nothing to write:
    // the file is left alone.
    void Save();
    bool Saved() const { return m_changes.isEmpty(); }
    // Formula cells ("Sheet!F3") that read what the last Save changed but could not be
    // recalculated here: they keep their old results, and the file asks the spreadsheet
    // application to recalculate when it opens it.
    QStringList uncalculated() const { return m_uncalculated; }
    void Close(); // this workbook alone; unsaved changes are dropped

    // The whole workbook (read now when only its head was).
    const xls::Workbook &data();
    bool readWhole() const { return m_data.complete; }
    QString sheetName(int sheet) const { return m_data.sheets[std::size_t(sheet)].name; }
    // The sheet grid of the file's format: 65,536 x 256 in .xls, 1,048,576 x 16,384 in .xlsx.
    bool package() const { return m_data.biffVersion == 0; }
    QVariant cellValue(int sheet, int row, int col);
    void setCellValue(int sheet, int row, int col, const QVariant &v);
    void activateSheet(int sheet) { m_activeSheet = sheet; }
    int activeSheet() const { return m_activeSheet; }
private:
    void ensureWhole();
    // The saved changes as record edits of the file, applied to it.
    void applyChanges(xls::WorkbookFile &file) const;
    // Formulas that depend on the changes get their new results in the same save.
    void recalculate(xls::WorkbookFile &file);
    void savePackage();                          // an .xlsx: its own writer
    void takeRecalculated(const xls::Recalculation &r); // the model reads what the file now holds
    void keepSaved(); // the model takes the values just saved

    ExcelApplication *m_app;
    QString m_path;
    bool m_readOnly;
    xls::Workbook m_data;
    friend class ExcelWorkbooks;
    qint64 m_fileSize = -1;        // the file as it was when opened, so that a change is
    QDateTime m_fileModified;      // noticed before the rest of it is read
    std::optional<xls::headcache::FileId> m_fileId; // and before a save writes over it
    std::vector<int> m_worksheets; // sheet indexes of the worksheets, in order
    QHash<QString, QVariant> m_changes; // "sheet,row,col" -> value written and not saved
    QStringList m_uncalculated;
    int m_activeSheet = 0;
};

class ExcelWorkbooks {
public:
    explicit ExcelWorkbooks(ExcelApplication *app) : m_app(app) {}
    std::shared_ptr<ExcelWorkbook> Open(const QString &fileName, bool readOnly = false);
    // Item by file name (letter case ignored) or by 1-based position.
    std::shared_ptr<ExcelWorkbook> Item(const QString &name) const;
    std::shared_ptr<ExcelWorkbook> Item(int index) const;
    int Count() const { return int(m_books.size()); }
    void Close(); // closes every open workbook; unsaved changes are dropped
    void remove(const ExcelWorkbook *book);
private:
    friend class ExcelApplication;
    ExcelApplication *m_app;
    std::vector<std::shared_ptr<ExcelWorkbook>> m_books;
};

class ExcelApplication : public AutomationServer {
public:
    ExcelApplication();
    ~ExcelApplication() override;
    QString progId() const override { return QStringLiteral("Excel.Application"); }

    void setVisible(bool v) { check(); m_visible = v; }
    bool Visible() const { return m_visible; }
    void setIgnoreRemoteRequests(bool v) { check(); m_ignoreRemote = v; }
    bool IgnoreRemoteRequests() const { return m_ignoreRemote; }
    void setDisplayAlerts(bool v) { check(); m_displayAlerts = v; }
    bool DisplayAlerts() const { return m_displayAlerts; }
    void setAlertBeforeOverwriting(bool v) { check(); m_alertOverwrite = v; }
    bool AlertBeforeOverwriting() const { return m_alertOverwrite; }
    ExcelWorkbooks &Workbooks() { check(); return m_workbooks; }
    std::shared_ptr<ExcelWorkbook> ActiveWorkbook();
    void Quit();
    bool hasQuit() const { return m_quit; }

    void setActiveWorkbook(const std::shared_ptr<ExcelWorkbook> &book) { m_active = book; }
private:
    void check() const; // a server that quit answers no call
    bool m_visible = false;
    bool m_ignoreRemote = false;
    bool m_displayAlerts = true;
    bool m_alertOverwrite = true;
    bool m_quit = false;
    ExcelWorkbooks m_workbooks{this};
    std::weak_ptr<ExcelWorkbook> m_active;
};

// Starts a new spreadsheet server through the class registry ("Excel.Application").
std::shared_ptr<ExcelApplication> CreateExcelApplication(const QString &progId = QStringLiteral("Excel.Application"));
// Attaches to the running spreadsheet server.
std::shared_ptr<ExcelApplication> GetActiveExcelApplication(const QString &progId = QStringLiteral("Excel.Application"));

} // namespace automation
