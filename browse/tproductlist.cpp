/*
 * Fills the product list query, sorts it, counts it and copies codes from its current record.
 * LoadCategoryProducts and ShowAllBtnClick both rebuild the statement of the shared query
 * DM->PLRN, so each replaces what the other listed. DM must be set before loading, counting or
 * copying. Grid events arrive through the connections made in AttachGrid, while the tree and
 * panels are reached through optional callbacks.
 */
#include "tproductlist.h"

#include "adodb.h"
#include "busycursor.h"
#include "desktop.h"
#include "failurereport.h"
#include "processguard.h"
#include "programtexts.h"
#include "tdm.h"
#include "tproductsgrid.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QThread>

namespace {

bool WriteSystemClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->clear();
    clipboard->setText(text);
    // Another program may hold the clipboard open; only a read-back tells.
    return clipboard->text() == text;
}

// Puts the normal cursor back on every way out, including an exception from opening the query.
struct RestoreCursor {
    ~RestoreCursor() { ui::setScreenCursor(ui::ScreenCursor::Normal); }
};

} // namespace

TProductList::TProductList(QObject *parent)
    : QObject(parent), ClipboardWriter(WriteSystemClipboard), Pause([](int ms) { QThread::msleep(ulong(ms)); })
{
}

void TProductList::AttachGrid(TProductsGrid *grid)
{
    ProductsGrid = grid;
    connect(grid, &TProductsGrid::TitleClick, this, &TProductList::ProductsGridTitleClick);
    connect(grid->CopyProductOrderCodetoClipboard1, &QAction::triggered, this,
            &TProductList::CopyProductOrderCodetoClipboard1Click);
    connect(grid->CopyProductShortCodetoclipboard1, &QAction::triggered, this,
            &TProductList::CopyProductShortCodetoclipboard1Click);
}

QStringList CategoryProductsSQL(const QString &databaseName, const QString &sheetName, const QString &filter)
{
    QStringList lines{QStringLiteral("Select * from ") + SheetTableRef(databaseName, sheetName)};
    // A filter such as "Hinges%" gives a Like comparison and plain "Hinges" an equality. The text
    // itself stays out of the statement and is bound as parameter 1.
    if (!filter.isEmpty()) {
        const QString op = filter.contains(QLatin1Char('%')) ? QStringLiteral(" Like ") : QStringLiteral(" = ");
        lines << QStringLiteral(" WHERE ProductCategory ") + op + QStringLiteral(":1");
    }
    lines << QStringLiteral(" ORDER BY ProductOrderCode");
    return lines;
}

void TProductList::LoadCategoryProducts(const QString &SheetName, const QString &Filter)
{
    // Undone in reverse: the flag, the cursor, then pending messages.
    struct Pump {
        ~Pump() { ui::processMessages(); }
    } pump;
    RestoreCursor restore;
    TProcessGuard busy(DM->fProcessIsActive);
    ui::setScreenCursor(ui::ScreenCursor::HourGlass);
    // Lets the hourglass appear before the query blocks the thread.
    ui::processMessages();

    TADOQuery *q = DM->PLRN;
    q->Close();
    q->SQL().Clear();
    for (const QString &line : CategoryProductsSQL(DM->SQLDatabaseName, SheetName, Filter))
        q->SQL().Add(line);
    // The statement has a parameter only when there is a filter, so the same test decides both.
    if (!Filter.isEmpty())
        q->Parameters().ParamByName(QStringLiteral("1")).SetValue(Filter);
    q->Open();

    // Only an unfiltered load that found rows reveals the grid and marks the node here; filtered
    // loads leave both to the caller.
    if (Filter.isEmpty() && q->RecordCount() > 0) {
        if (RevealGridPanel)
            RevealGridPanel();
        if (MarkSelectedNode)
            MarkSelectedNode();
    }
}

void TProductList::ShowAllBtnClick()
{
    RestoreCursor restore;
    ui::setScreenCursor(ui::ScreenCursor::HourGlass);
    TADOQuery *q = DM->PLRN;
    q->Close();
    q->SQL().Clear();
    for (const QString &line : TDM::StartupListSQL(DM->SQLDatabaseName, PriceSheetName))
        q->SQL().Add(line);
    q->Open();
    // Cleared after Open, so a failed load leaves the label's text in place.
    if (ManufacturerLbl)
        ManufacturerLbl->clear();
    ShowRecordCnt();
}

QString TProductList::RecordCountText(int n)
{
    if (n <= 0)
        return {};
    return QString::number(n) + (n == 1 ? QStringLiteral(" Record") : QStringLiteral(" Records"));
}

void TProductList::ShowRecordCnt()
{
    try {
        // A failure here is reported and goes no further, so a caller that has just loaded the
        // list is not interrupted by its count.
        RowCountLbl->setText(RecordCountText(DM->PLRNdata->RecordCount()));
    } catch (const std::exception &e) {
        ui::reportFailure(e, QStringLiteral("ShowRecordCnt"));
    }
}

void TProductList::ProductsGridTitleClick(int column)
{
    if (!DM || !ProductsGrid)
        return;
    SortProductsByColumn(DM->PLRN, ProductsGrid->ColumnFieldName(column));
}

void TProductList::SortProductsByColumn(TADOQuery *DataSet, const QString &FieldName)
{
    try {
        if (DataSet->RecordCount() == 0)
            return;
        // One direction is shared by all columns and turns on each sort. It starts as false, so
        // the first title clicked sorts descending, and a click on a different title next sorts
        // that one ascending.
        fSortedDESC = !fSortedDESC;
        DataSet->SetSort(QuoteField(FieldName) + (fSortedDESC ? QStringLiteral(" DESC") : QString()));
        // Sorting moves the rows, so the list starts again from the top.
        DataSet->First();
    } catch (...) {
        // A column the list cannot sort by stays as it is; the direction has turned anyway.
    }
}

bool TProductList::CopyTextToClipboard(const QString &Text)
{
    RestoreCursor restore;
    ui::setScreenCursor(ui::ScreenCursor::HourGlass);
    // Five attempts at most. The pauses are 100 ms after the first failure and 200 ms after the
    // second; the remaining attempts follow without a wait, so the window is held up for about 300
    // ms in pauses.
    for (int failures = 0; failures < kClipboardAttempts;) {
        if (ClipboardWriter(Text))
            return true;
        ++failures;
        if (failures == 1)
            Pause(100);
        else if (failures == 2)
            Pause(200);
    }
    // The guard's destructor runs only after the message box closes, so the hourglass has to go
    // before it opens.
    ui::setScreenCursor(ui::ScreenCursor::Normal);
    ui::messageDlg(QStringLiteral("The clipboard is in use by another program, so \"") + Text
                       + QStringLiteral("\" was not copied.\r\nPlease try again."),
                   ui::Icon::Warning, ui::Button::Ok);
    return false;
}

void TProductList::CopyColumn(const QString &FieldName)
{
    TADOQuery *q = DM->PLRN;
    QString text;
    // The value comes from the query's current record, not from the cells selected in the grid.
    // With no open query, no rows or no such field the text stays empty and is still passed on.
    if (q->Active() && q->RecordCount() > 0) {
        const TField f = q->FindField(FieldName);
        if (f.IsValid())
            text = f.AsString();
    }
    CopyTextToClipboard(text);
}

void TProductList::CopyProductOrderCodetoClipboard1Click()
{
    CopyColumn(QStringLiteral("ProductOrderCode"));
}

void TProductList::CopyProductShortCodetoclipboard1Click()
{
    CopyColumn(QStringLiteral("ProductShortCode"));
}
