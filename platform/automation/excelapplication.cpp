#include "excelapplication.h"

#include "kinderror.h"
#include "recalc.h"
#include "xlswriter.h"

#include <QDateTime>
#include <QFileInfo>
#include <cmath>

namespace automation {

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw KindError(QStringLiteral("EOleException"), text);
}

// The sheet is a 0-based index into all sheets, while row and column are 1-based: F3 on the first
// sheet gives "0,3,6". Code that splits the key subtracts 1 from the last two parts.
QString changeKey(int sheet, int row, int col)
{
    return QStringLiteral("%1,%2,%3").arg(sheet).arg(row).arg(col);
}

QDateTime fromSerial(double serial, int dateMode)
{
    const QDate base = dateMode == 1 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    // A serial counts days, with the time as a fraction: on the 1899 base, 36526.25 gives
    // 2000-01-01 06:00. Rounding keeps a tiny binary error in the fraction from costing a
    // millisecond.
    const qint64 ms = qint64(std::llround(serial * 86400000.0));
    return QDateTime(base, QTime(0, 0)).addMSecs(ms);
}

} // namespace

// ---- ExcelRange ----

ExcelRange::ExcelRange(std::shared_ptr<ExcelWorkbook> book, int sheet, int row, int col)
    : m_book(std::move(book)), m_sheet(sheet), m_row(row), m_col(col)
{
}

QVariant ExcelRange::value() const
{
    return m_book->cellValue(m_sheet, m_row, m_col);
}

void ExcelRange::setValue(const QVariant &v)
{
    m_book->setCellValue(m_sheet, m_row, m_col, v);
}

// ---- ExcelWorksheet ----

ExcelWorksheet::ExcelWorksheet(std::shared_ptr<ExcelWorkbook> book, int sheet)
    : m_book(std::move(book)), m_sheet(sheet)
{
}

void ExcelWorksheet::Activate()
{
    m_book->activateSheet(m_sheet);
}

QString ExcelWorksheet::Name() const
{
    return m_book->sheetName(m_sheet);
}

ExcelRange ExcelWorksheet::Cells(int row, int col) const
{
    const bool package = m_book->package();
    if (row < 1 || row > (package ? int(xls::MaxRows) : 65536) || col < 1 || col > (package ? int(xls::MaxColumns) : 256))
        fail(QStringLiteral("Invalid cell reference (%1, %2)").arg(row).arg(col));
    return ExcelRange(m_book, m_sheet, row, col);
}

// ---- ExcelWorkbook ----

ExcelWorkbook::ExcelWorkbook(ExcelApplication *app, QString path, bool readOnly, xls::Workbook book)
    : m_app(app), m_path(std::move(path)), m_readOnly(readOnly), m_data(std::move(book))
{
    // Maps worksheet positions onto sheet indexes: for a worksheet, a chart and a worksheet the
    // list is 0, 2, so WorkSheets(2) yields the sheet with index 2.
    for (std::size_t i = 0; i < m_data.sheets.size(); ++i)
        if (m_data.sheets[i].kind == xls::SheetKind::Worksheet)
            m_worksheets.push_back(int(i));
    if (!m_worksheets.empty())
        m_activeSheet = m_worksheets.front();
}

QString ExcelWorkbook::Name() const
{
    return QFileInfo(m_path).fileName();
}

ExcelWorksheet ExcelWorkbook::WorkSheets(int index)
{
    if (index < 1 || index > int(m_worksheets.size()))
        fail(QStringLiteral("Invalid index."));
    // The handle shares ownership and so keeps the workbook alive after it is closed;
    // shared_from_this needs the workbook to be held by a shared_ptr already.
    return ExcelWorksheet(shared_from_this(), m_worksheets[std::size_t(index - 1)]);
}

void ExcelWorkbook::Save()
{
    if (m_readOnly)
        fail(QStringLiteral("The workbook %1 was opened read-only; nothing was saved").arg(Name()));
    if (m_changes.isEmpty())
        return;
    // A spreadsheet application that has the file open would save its own copy over ours, or
    // lose its user's work to it: the user closes it there first.
    if (const auto lock = xls::findOfficeLock(m_path))
        fail(lock->user.isEmpty()
                 ? QStringLiteral("The workbook %1 is open in a spreadsheet program; close it there and try again. "
                                  "Nothing was saved").arg(Name())
                 : QStringLiteral("The workbook %1 is open in a spreadsheet program by %2; close it there and try "
                                  "again. Nothing was saved").arg(Name(), lock->user));
    try {
        if (!m_fileId || xls::headcache::fileId(m_path) != m_fileId)
            throw xls::Error(xls::Error::Kind::Changed,
                             QFileInfo::exists(m_path)
                                 ? QStringLiteral("The workbook %1 was changed by another program since it was opened; "
                                                  "nothing was saved, so that those changes are not lost").arg(Name())
                                 : QStringLiteral("The workbook %1 is no longer there (moved, renamed or deleted); "
                                                  "nothing was saved").arg(Name()));
        if (xls::isPackageFile(m_path)) {
            savePackage();
        } else {
            xls::WorkbookFile file = xls::WorkbookFile::read(m_path);
            recalculate(file);
            applyChanges(file);
            xls::saveAtomically(m_path, file.toBytes(), m_fileId);
        }
    } catch (const xls::Error &e) {
        fail(e.message());
    }
    keepSaved();
}

void ExcelWorkbook::applyChanges(xls::WorkbookFile &file) const
{
    for (auto it = m_changes.constBegin(); it != m_changes.constEnd(); ++it) {
        const QStringList key = it.key().split(QLatin1Char(','));
        const int sheet = key[0].toInt(), row = key[1].toInt(), col = key[2].toInt();
        bool number = false;
        const double v = it.value().toDouble(&number);
        if (!number || it.value().typeId() == QMetaType::QString || it.value().typeId() == QMetaType::Bool)
            fail(QStringLiteral("Only numbers can be written into a cell"));
        // The edits for one cell are applied before those for the next are worked out, so each
        // calculation starts from the stream as it stands.
        file.applyEdits(xls::numberCellEdits(file.stream(), sheet, std::uint16_t(row - 1), std::uint16_t(col - 1), v));
    }
}

void ExcelWorkbook::recalculate(xls::WorkbookFile &file)
{
    m_uncalculated.clear();
    if (!xls::hasFormulas(file.stream()))
        return;
    std::vector<xls::CellChange> changes;
    for (auto it = m_changes.constBegin(); it != m_changes.constEnd(); ++it) {
        const QStringList key = it.key().split(QLatin1Char(','));
        bool number = false;
        const double v = it.value().toDouble(&number);
        if (number) // anything else is refused by applyChanges
            changes.push_back({{key[0].toInt(), key[1].toInt() - 1, key[2].toInt() - 1}, xls::formula::Value::number(v)});
    }
    // The formulas read every cell of the workbook, not just the head read at opening.
    ensureWhole();
    const xls::StreamRecalculation r = xls::recalculate(file.stream(), m_data, changes);
    file.applyEdits(xls::recordEdits(r));
    takeRecalculated(r);
}

void ExcelWorkbook::savePackage()
{
    m_uncalculated.clear();
    std::vector<xls::CellChange> changes;
    for (auto it = m_changes.constBegin(); it != m_changes.constEnd(); ++it) {
        const QStringList key = it.key().split(QLatin1Char(','));
        bool number = false;
        const double v = it.value().toDouble(&number);
        if (!number || it.value().typeId() == QMetaType::QString || it.value().typeId() == QMetaType::Bool)
            fail(QStringLiteral("Only numbers can be written into a cell"));
        changes.push_back({{key[0].toInt(), key[1].toInt() - 1, key[2].toInt() - 1}, xls::formula::Value::number(v)});
    }
    // The formulas read every cell: the writer reads the model whole from this very file
    // (m_fileId) when the sheet has any and only the head is here.
    takeRecalculated(xls::writePackageNumbers(m_path, changes, m_fileId, m_data.complete ? &m_data : nullptr));
}

void ExcelWorkbook::takeRecalculated(const xls::Recalculation &r)
{
    for (const xls::CellAddress &c : r.unsupported)
        m_uncalculated << xls::cellName(m_data, c);
    // The open workbook reads back what the file now holds.
    for (const xls::CellChange &ch : r.changed) {
        std::vector<xls::Cell> &cells = m_data.sheets[std::size_t(ch.cell.sheet)].cells;
        // The binary search relies on the cells being sorted by row, then column; keepSaved
        // inserts in the same order.
        const auto at = std::lower_bound(cells.begin(), cells.end(), ch.cell, [](const xls::Cell &c, const xls::CellAddress &a) {
            return c.row != a.row ? c.row < a.row : c.col < a.col;
        });
        if (at == cells.end() || at->row != ch.cell.row || at->col != ch.cell.col)
            continue;
        xls::Cell *cell = &*at;
        const xls::formula::Value &v = ch.value;
        // text is an index into m_data.strings, with -1 for none. A text result is appended there,
        // so the indexes held by other cells stay valid.
        cell->text = -1;
        cell->number = v.num;
        switch (v.type) {
        case xls::formula::Value::Text:
            cell->type = xls::CellType::Text;
            m_data.strings.push_back(v.str);
            cell->text = std::int32_t(m_data.strings.size() - 1);
            break;
        case xls::formula::Value::Boolean: cell->type = xls::CellType::Boolean; break;
        case xls::formula::Value::Error: cell->type = xls::CellType::Error; break;
        default:
            // The type decides how cellValue reads the number: a formula cell that held a date
            // keeps giving a QDateTime.
            if (cell->type != xls::CellType::Date)
                cell->type = xls::CellType::Number;
            break;
        }
    }
}

void ExcelWorkbook::keepSaved()
{
    for (auto it = m_changes.constBegin(); it != m_changes.constEnd(); ++it) {
        const QStringList key = it.key().split(QLatin1Char(','));
        xls::Sheet &sheet = m_data.sheets[std::size_t(key[0].toInt())];
        xls::Cell c;
        c.row = std::uint32_t(key[1].toInt() - 1);
        c.col = std::uint32_t(key[2].toInt() - 1);
        c.type = xls::CellType::Number;
        c.number = it.value().toDouble();
        auto pos = std::lower_bound(sheet.cells.begin(), sheet.cells.end(), c, [](const xls::Cell &a, const xls::Cell &b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        if (pos != sheet.cells.end() && pos->row == c.row && pos->col == c.col)
            *pos = c;
        else
            sheet.cells.insert(pos, c);
        sheet.nrows = std::max<std::uint32_t>(sheet.nrows, c.row + 1u);
        sheet.ncols = std::max<std::uint32_t>(sheet.ncols, c.col + 1u);
    }
    m_changes.clear();
    const QFileInfo file(m_path);
    m_fileSize = file.size();
    m_fileModified = file.lastModified();
    m_fileId = xls::headcache::fileId(m_path);
}

void ExcelWorkbook::Close()
{
    // This may release the last owner of the workbook, so no member may be touched after the call.
    m_app->Workbooks().remove(this);
}

const xls::Workbook &ExcelWorkbook::data()
{
    ensureWhole();
    return m_data;
}

void ExcelWorkbook::ensureWhole()
{
    if (m_data.complete)
        return;
    // The rest must come from the workbook that was opened, not from a file put in its place.
    const QFileInfo file(m_path);
    if (!file.exists() || file.size() != m_fileSize || file.lastModified() != m_fileModified)
        fail(QStringLiteral("The workbook %1 has changed since it was opened").arg(Name()));
    xls::Workbook whole;
    try {
        whole = xls::readWorkbook(m_path);
    } catch (const xls::Error &e) {
        fail(e.message());
    }
    // Worksheet handles and m_worksheets hold indexes taken from the first read, so names and
    // kinds must agree in number and order before the model is swapped.
    bool same = whole.sheets.size() == m_data.sheets.size();
    for (std::size_t i = 0; same && i < whole.sheets.size(); ++i)
        same = whole.sheets[i].name == m_data.sheets[i].name && whole.sheets[i].kind == m_data.sheets[i].kind;
    if (!same)
        fail(QStringLiteral("The workbook %1 has changed since it was opened").arg(Name()));
    // Pending writes survive the swap, because they live in m_changes.
    m_data = std::move(whole);
}

QVariant ExcelWorkbook::cellValue(int sheet, int row, int col)
{
    const auto changed = m_changes.constFind(changeKey(sheet, row, col));
    if (changed != m_changes.constEnd())
        return changed.value();
    if (std::uint32_t(row - 1) >= HeadRows)
        ensureWhole();
    const xls::Cell *c = m_data.sheets[std::size_t(sheet)].find(std::uint32_t(row - 1), std::uint32_t(col - 1));
    if (!c)
        return QVariant();
    switch (c->type) {
    case xls::CellType::Text: return m_data.text(*c);
    case xls::CellType::Number: return c->number;
    case xls::CellType::Date: return fromSerial(c->number, m_data.dateMode);
    case xls::CellType::Boolean: return c->number != 0;
    case xls::CellType::Error: return xls::errorText(int(c->number));
    case xls::CellType::Empty: break;
    }
    return QVariant();
}

void ExcelWorkbook::setCellValue(int sheet, int row, int col, const QVariant &v)
{
    // Kept for Save, which changes the file's records and needs no more of the model.
    m_changes.insert(changeKey(sheet, row, col), v);
}

// ---- ExcelWorkbooks ----

std::shared_ptr<ExcelWorkbook> ExcelWorkbooks::Open(const QString &fileName, bool readOnly)
{
    const QString path = QFileInfo(fileName).absoluteFilePath();
    // Taken before reading, so that a change during the read shows later.
    const QFileInfo file(path);
    const qint64 size = file.size();
    const QDateTime modified = file.lastModified();
    const auto id = xls::headcache::fileId(path);
    xls::Workbook data;
    try {
        data = xls::readWorkbook(path, xls::ReadOptions{ExcelWorkbook::HeadRows});
    } catch (const xls::Error &e) {
        fail(e.message());
    }
    // The read is finished before the list changes, so a failed open leaves the open workbooks as
    // they are. Names carry no folder: opening new/Stock.xls displaces old/stock.xls, which lives
    // on only while a handle or caller still holds it.
    auto book = std::make_shared<ExcelWorkbook>(m_app, path, readOnly, std::move(data));
    book->m_fileSize = size;
    book->m_fileModified = modified;
    book->m_fileId = id;
    // Opening a workbook of the same name again replaces the open one.
    std::erase_if(m_books, [&](const auto &b) { return b->Name().compare(book->Name(), Qt::CaseInsensitive) == 0; });
    m_books.push_back(book);
    m_app->setActiveWorkbook(book);
    return book;
}

std::shared_ptr<ExcelWorkbook> ExcelWorkbooks::Item(const QString &name) const
{
    for (const auto &b : m_books)
        if (b->Name().compare(name, Qt::CaseInsensitive) == 0)
            return b;
    fail(QStringLiteral("Invalid index."));
}

// Positions follow the order of opening and shift down when an earlier workbook is removed.
std::shared_ptr<ExcelWorkbook> ExcelWorkbooks::Item(int index) const
{
    if (index < 1 || index > int(m_books.size()))
        fail(QStringLiteral("Invalid index."));
    return m_books[std::size_t(index - 1)];
}

void ExcelWorkbooks::remove(const ExcelWorkbook *book)
{
    std::erase_if(m_books, [book](const auto &b) { return b.get() == book; });
    if (m_app->ActiveWorkbook().get() == book)
        m_app->setActiveWorkbook(m_books.empty() ? nullptr : m_books.back());
}

void ExcelWorkbooks::Close()
{
    m_books.clear();
    m_app->setActiveWorkbook(nullptr);
}

// ---- ExcelApplication ----

ExcelApplication::ExcelApplication() = default;

ExcelApplication::~ExcelApplication()
{
    // Covers an application that is dropped without Quit.
    revokeRunning(this);
}

std::shared_ptr<ExcelWorkbook> ExcelApplication::ActiveWorkbook()
{
    check();
    // m_active is a weak pointer, so the result is null when no workbook is active or the active
    // one no longer exists.
    return m_active.lock();
}

void ExcelApplication::Quit()
{
    check();
    m_workbooks.Close();
    m_quit = true;
    revokeRunning(this);
}

void ExcelApplication::check() const
{
    if (m_quit)
        fail(QStringLiteral("The object invoked has disconnected from its clients"));
}

std::shared_ptr<ExcelApplication> CreateExcelApplication(const QString &progId)
{
    // The cast gives null when the object is of another class, and that is reported as an
    // unsupported interface instead of returning null to the caller.
    auto app = std::dynamic_pointer_cast<ExcelApplication>(CreateOleObject(progId));
    if (!app)
        fail(QStringLiteral("No such interface supported"));
    return app;
}

std::shared_ptr<ExcelApplication> GetActiveExcelApplication(const QString &progId)
{
    // The same cast as in CreateExcelApplication, here on a server that is already running, so a
    // caller gets a usable pointer or an exception.
    auto app = std::dynamic_pointer_cast<ExcelApplication>(GetActiveOleObject(progId));
    if (!app)
        fail(QStringLiteral("No such interface supported"));
    return app;
}

} // namespace automation
