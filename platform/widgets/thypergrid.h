#pragma once
// The list of search hits: a three-column grid without titles (column 0 hidden, then a name and
// a count), rows 16 pixels high, addressed as Cells(col, row). A double click anywhere in it, or
// Enter on a row, raises Activated.

#include <QTableWidget>

class THyperGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit THyperGrid(QWidget *parent = nullptr);

    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString &text);
    int RowCount() const { return rowCount(); }
    void SetRowCount(int rows);
    // Empties every cell; the row count stays.
    void ClearCells();

signals:
    void Activated();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
