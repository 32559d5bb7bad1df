/*
 * Sets up a table widget as a compact read-only list and wraps its cell access in column-first
 * order, the reverse of Qt's. Cell items are created on the first write and reused afterwards, and
 * rows are added as needed. Double clicks and Enter both end in the Activated signal, which
 * carries no row.
 */
#include "thypergrid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

THyperGrid::THyperGrid(QWidget *parent)
    : QTableWidget(1, 3, parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(16);
    setColumnWidth(0, 0);
    setColumnHidden(0, true);
    setColumnWidth(1, 155);
    setColumnWidth(2, 39);
    // The name takes what the panel leaves beside the count, so the count always shows.
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the stretched name column from changing width as rows come
    // and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    // The grid's corner button is a control of its own for screen readers.
    if (auto *corner = findChild<QAbstractButton *>())
        corner->setAccessibleName(QStringLiteral("Select all hits"));
}

// A cell never written gives an empty string, just like one holding empty text.
QString THyperGrid::Cells(int col, int row) const
{
    const QTableWidgetItem *it = item(row, col);
    return it ? it->text() : QString();
}

void THyperGrid::SetCells(int col, int row, const QString &text)
{
    // Only rows grow: writing to row 5 of a one-row grid makes six rows.
    if (row >= rowCount())
        setRowCount(row + 1);
    if (QTableWidgetItem *it = item(row, col)) {
        it->setText(text);
        return;
    }
    // The table owns the item once setItem has taken it. Alignment is set only at creation.
    auto *it = new QTableWidgetItem(text);
    if (col == 2)
        it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setItem(row, col, it);
}

void THyperGrid::SetRowCount(int rows)
{
    setRowCount(rows);
}

void THyperGrid::ClearCells()
{
    // This deletes the items, so the next SetCells creates and aligns them afresh.
    clearContents();
}

void THyperGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableWidget::mouseDoubleClickEvent(event);
    // Anywhere in the grid, the empty rows below the hits included.
    if (event->button() == Qt::LeftButton)
        emit Activated();
}

void THyperGrid::keyPressEvent(QKeyEvent *event)
{
    // Without a current row, Enter goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentRow() >= 0) {
        emit Activated();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}
