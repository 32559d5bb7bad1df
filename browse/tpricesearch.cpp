/*
 * Searches the price sheets for a key and leads from the hits to the product list. The button or
 * Enter runs PricelistBtnClick, which checks the input, lets SearchPriceSheets fill the hit grid
 * sheet by sheet, then stores the key and calls ShowSearchHits. A double click in the hit grid
 * runs that last step again. Messages are processed during a search, so m_searching guards both
 * entry points against running inside it. Exceptions from either path end in the error report.
 */
#include "tpricesearch.h"

#include "adodb.h"
#include "busycursor.h"
#include "desktop.h"
#include "failurereport.h"
#include "programtexts.h"
#include "standardicon.h"
#include "thypergrid.h"
#include "tpricesearchrule.h"
#include "tquickfind.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

namespace {
const int kHistoryItems = 8;
const char *const kChooseField = "Choose a field ...";
const char *const kSearchFor = "Search for ...";

// Walks node and its following siblings, going down into the children of each before moving on, so
// the first match is the topmost one in the tree. It does not climb above the level it was started
// on: begun at the second of three siblings, it covers the second and third with their subtrees
// and leaves out the first. A null node gives null.
QTreeWidgetItem *FindInLevel(QTreeWidgetItem *node, const QString &text)
{
    for (; node; ) {
        if (node->text(0) == text)
            return node;
        if (node->childCount() > 0)
            if (QTreeWidgetItem *found = FindInLevel(node->child(0), text))
                return found;
        QTreeWidgetItem *parent = node->parent();
        // Qt's items have no cheap link to the next sibling here, so the position is looked up in
        // the parent, or in the tree widget for a top-level item, which has no parent.
        const int next = (parent ? parent->indexOfChild(node) : node->treeWidget()->indexOfTopLevelItem(node)) + 1;
        node = parent ? (next < parent->childCount() ? parent->child(next) : nullptr)
                      : (next < node->treeWidget()->topLevelItemCount() ? node->treeWidget()->topLevelItem(next) : nullptr);
    }
    return nullptr;
}

// Runs a handler and shows what escapes it in the application's general error report.
template <typename F>
void Reported(F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        ui::showErrorReport(ui::textOf(e));
    }
}
} // namespace

QTreeWidgetItem *FindTreeNodeByText(QTreeWidget *tree, QTreeWidgetItem *start, const QString &text)
{
    // An empty or null tree leaves start null, and the search then returns null.
    if (!start)
        start = tree && tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
    return FindInLevel(start, text);
}

TPriceSearch::TPriceSearch(QWidget *parent)
    : QObject(parent)
{
    FieldListCmb = new QComboBox(parent);
    FieldListCmb->setObjectName(QStringLiteral("FieldListCmb"));
    FieldListCmb->setEditable(true);
    FieldListCmb->setInsertPolicy(QComboBox::NoInsert);
    FieldListCmb->addItems({QStringLiteral("ProductOrderCode"), QStringLiteral("ProductShortCode"),
                            QStringLiteral("ProductDescription")});
    // The prompt is edit text and not a list item; ParametersSet has to refuse it by comparing
    // with the same constant.
    FieldListCmb->setEditText(QLatin1String(kChooseField));
    FieldListCmb->setAccessibleName(QStringLiteral("Search field"));
    FieldListCmb->lineEdit()->setAccessibleName(QStringLiteral("Search field"));
    FieldListCmb->view()->setAccessibleName(QStringLiteral("Search fields"));

    CurrentTableLbl = new QLabel(QLatin1String(kSearchFor), parent);
    CurrentTableLbl->setObjectName(QStringLiteral("CurrentTableLbl"));

    SearchForTb = new QComboBox(parent);
    SearchForTb->setObjectName(QStringLiteral("SearchForTb"));
    SearchForTb->setEditable(true);
    SearchForTb->setInsertPolicy(QComboBox::NoInsert);
    // The drop-down is as tall as the history can get, so it shows every key without scrolling.
    SearchForTb->setMaxVisibleItems(kHistoryItems);
    SearchForTb->setToolTip(QStringLiteral("You can use a vertical bar ( I ) to delimit multiple search keys. E.G AventosIfront"));
    SearchForTb->setAccessibleName(QStringLiteral("Search key"));
    SearchForTb->lineEdit()->setAccessibleName(QStringLiteral("Search key"));
    SearchForTb->view()->setAccessibleName(QStringLiteral("Search history"));
    CurrentTableLbl->setBuddy(SearchForTb);

    PricelistBtn = new QToolButton(parent);
    PricelistBtn->setObjectName(QStringLiteral("PricelistBtn"));
    PricelistBtn->setIcon(ui::standardIcon(parent->style(), QStyle::SP_FileDialogContentsView));
    PricelistBtn->setToolTip(QStringLiteral("Start searching"));
    PricelistBtn->setAccessibleName(QStringLiteral("Search"));

    Label3 = new QLabel(QStringLiteral("Hits ...    "), parent);
    Label3->setObjectName(QStringLiteral("Label3"));

    ResultGrid = new THyperGrid(parent);
    ResultGrid->setObjectName(QStringLiteral("ResultGrid"));
    ResultGrid->setToolTip(QStringLiteral("Double Click to view product items"));
    ResultGrid->setAccessibleName(QStringLiteral("Search hits"));
    Label3->setBuddy(ResultGrid);

    connect(PricelistBtn, &QToolButton::clicked, this, &TPriceSearch::PricelistBtnClick);
    // Enter in the key box searches, as the button does.
    connect(SearchForTb->lineEdit(), &QLineEdit::returnPressed, this, &TPriceSearch::PricelistBtnClick);
    connect(ResultGrid, &THyperGrid::Activated, this, &TPriceSearch::ResultGridDblClick);
}

QStringList TPriceSearch::History() const
{
    QStringList items;
    for (int i = 0; i < SearchForTb->count(); ++i)
        items << SearchForTb->itemText(i);
    return items;
}

bool TPriceSearch::ParametersSet(const QString &key, const QString &field) const
{
    // The field box is editable, so its text can be anything. A typed name passes when the product
    // list has such a field, even if the drop-down does not offer it.
    if (key.isEmpty() || field.isEmpty() || field == QLatin1String(kChooseField))
        return false;
    return L.productList && L.productList->FieldIndex(field) >= 0;
}

void TPriceSearch::PricelistBtnClick()
{
    // A search lets pending messages run between tables; a second start meanwhile is ignored
    // rather than run inside the first, which would interleave rows of both in the grid.
    if (m_searching)
        return;
    const QString key = TrimSearchKey(SearchForTb->currentText());
    const QString field = FieldListCmb->currentText();
    if (!ParametersSet(key, field)) {
        ui::applicationMessageBox(QStringLiteral("Warning"), QStringLiteral("Please set the search parameters!"));
        return;
    }
    // A key enters the history only after it found something; a search without hits returns before
    // that and leaves the product list as it was.
    Reported([&] {
        if (!SearchPriceSheets(key, field))
            return;
        AddToHistory(key);
        ShowSearchHits();
        if (L.showRecordCnt)
            L.showRecordCnt();
    });
}

void TPriceSearch::AddToHistory(const QString &key)
{
    // A key already there in another case counts as the same one and keeps its place. A new key
    // goes on top, and with 8 keys stored the ninth pushes out the oldest at the bottom.
    for (int i = 0; i < SearchForTb->count(); ++i)
        if (SearchForTb->itemText(i).compare(key, Qt::CaseInsensitive) == 0)
            return;
    // Inserting may select the new item; the box keeps the text the user typed.
    const QString text = SearchForTb->currentText();
    SearchForTb->insertItem(0, key);
    while (SearchForTb->count() > kHistoryItems)
        SearchForTb->removeItem(SearchForTb->count() - 1);
    SearchForTb->setEditText(text);
}

bool TPriceSearch::SearchPriceSheets(const QString &key, const QString &field)
{
    ResultGrid->ClearCells();
    ResultGrid->SetRowCount(1);
    int written = 0;
    const QStringList tables = SearchTables(L.connection->GetTableNames(false), PriceSheetName);
    // Raised after the table names are read: an exception from that call would otherwise leave the
    // flag up for good, as Reset is not in place yet.
    m_searching = true;
    int total = 0;
    {
        ui::BusyCursor busy;
        // Runs on a normal end and on an exception alike, so a failed statement does not block
        // later searches or leave a sheet's name in the label.
        struct Reset {
            TPriceSearch *s;
            ~Reset()
            {
                s->m_searching = false;
                s->CurrentTableLbl->setText(QLatin1String(kSearchFor));
            }
        } reset{this};
        total = SearchPriceSheetsWith(
            *L.readWrite, L.databaseName ? L.databaseName() : QString(), tables, field, key,
            [this](const QString &table) {
                CurrentTableLbl->setText(QStringLiteral("Searching ") + table + QStringLiteral(" ..."));
                ui::processMessages();
            },
            [&](const QString &table, int rows) {
                // Sheets without hits take no row. If the first and third sheets have hits, they
                // fill rows 0 and 1, and a "$" in the table name is dropped for display.
                if (rows >= 1) {
                    ++written;
                    QString name = table;
                    ResultGrid->SetCells(1, written - 1, name.remove(QLatin1Char('$')));
                    ResultGrid->SetCells(2, written - 1, QString::number(rows));
                    ResultGrid->SetRowCount(written);
                }
                ui::processMessages();
            });
    }
    if (total >= 1)
        return true;
    // Set after the block above has ended, because Reset puts the normal label text back and would
    // wipe this message.
    CurrentTableLbl->setText(QStringLiteral("- NOT FOUND -"));
    return false;
}

void TPriceSearch::ShowSearchHits()
{
    // A double click on a hit while the search still runs lands here and is ignored.
    if (m_searching || !L.tree || !L.quickFind)
        return;
    QTreeWidgetItem *node = FindTreeNodeByText(L.tree, nullptr, PriceSheetName);
    if (!node)
        return;
    ui::BusyCursor busy;
    ui::processMessages();
    if (L.showGridPanel)
        L.showGridPanel();
    // Field and key are read from the boxes again and not passed on from the search, so a later
    // double click uses what the boxes hold by then.
    const QString field = FieldListCmb->currentText();
    L.quickFind->SetDataField(field);
    L.quickFind->QuickFindLabel1->setText(field + QStringLiteral(" QF"));
    L.tree->setFocus();
    // Selecting runs the tree's selection handlers, not its click.
    L.tree->setCurrentItem(node);
    if (L.showAll)
        L.showAll();
    // The key goes in last, once the field is set and the full list has been asked for.
    L.quickFind->QuickFind1->SetText(TrimSearchKey(SearchForTb->currentText()));
    ui::processMessages();
}

void TPriceSearch::ResultGridDblClick()
{
    Reported([this] { ShowSearchHits(); });
}
