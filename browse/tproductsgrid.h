#pragma once
// The product grid: the product list's rows through its data source, in seven fixed columns
// with their titles, widths, number formats and alignments. Rows are read from the query
// result as they are painted, so a long list is never copied.

#include <QAbstractTableModel>
#include <QLocale>
#include <QPointer>
#include <QTableView>

class QDialog;
class QMenu;
class QAction;
#include "adodb.h"

// One column of the grid.
struct TGridColumn {
    enum Format { Plain, Fixed2, Optional2 };
    QString FieldName;
    QString Title;
    int Width;
    Format DisplayFormat;
    Qt::Alignment TitleAlignment;
    Qt::Alignment CellAlignment;
    bool Ellipsis; // cut on one line, the whole text as a tooltip
};

const QList<TGridColumn> &ProductGridColumns();

// "0.00": always two decimals. "#.##": at most two decimals, no forced digit, so 0.5 shows
// ".5" and 0 shows nothing. The point is the locale's decimal separator, no digits grouped.
// Values that are not numbers show as they are.
QString FormatGridNumber(const QVariant &value, TGridColumn::Format format, const QLocale &locale = QLocale());

class TProductsGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TProductsGridModel(TDataSource *source, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    TDataSource *Source() const { return m_source; }
    // Text of a cell as the grid shows it (formatted, description on one line).
    QString CellText(int row, int column) const;

private:
    void Reload();
    void CurrentRowMoved(int row);
    QPointer<TDataSource> m_source;
    QList<int> m_fieldIndex; // grid column -> field of the result, -1 when the sheet lacks it
    int m_currentRow = -1;
};

class TProductsGrid : public QTableView {
    Q_OBJECT
public:
    explicit TProductsGrid(QWidget *parent = nullptr);

    // Binds the grid to the product list; nullptr unbinds.
    void SetDataSource(TDataSource *source);
    // Lays the rows out now if a change left that for the next paint.
    void LayOutPending() { executeDelayedItemsLayout(); }
    TProductsGridModel *GridModel() const { return m_model; }

    // Field name of a grid column (model order).
    QString ColumnFieldName(int column) const;
    // The selection as tab-separated lines, in the order the columns are shown.
    QString SelectionText() const;
    void CopySelection();

    // Moves the current cell to the next cell (row by row, wrapping) whose shown text holds
    // text, ignoring case; false when none does.
    bool FindText(const QString &text);
    // The find dialog: a small window beside the grid; F3 finds the next.
    void ShowFindDialog();
    QDialog *FindDialog = nullptr;

    QMenu *ProductsGridPopupMenu;
    QAction *CopyProductOrderCodetoClipboard1;
    QAction *CopyProductShortCodetoclipboard1;
    // Opens the find dialog from the popup menu and by Ctrl+Shift+F anywhere in the window
    // (Ctrl+F belongs to the quick find).
    QAction *FindInList1;
    QAction *Exit1;

signals:
    // A click on a column title (model column).
    void TitleClick(int column);
    // A click on a cell of the given model column (see ColumnFieldName, ProductGridColumns).
    void CellClick(int column);
    // A double click on a cell; gridColumn is the place on screen, counting the row indicator
    // as 0 (the description stands at 3 until the user moves columns).
    void DblClick(int gridColumn);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int ShownColumn(const QModelIndex &index) const;
    void FollowCurrentRow(int row);
    TProductsGridModel *m_model = nullptr;
};
