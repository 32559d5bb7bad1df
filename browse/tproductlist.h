#pragma once
// The product list: loading it for a category or the whole sheet, its record count, sorting
// by a column title, and copying a product's codes to the clipboard.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class TADOQuery;
class TDM;
class TProductsGrid;

// The statement of a category's products by order code: Filter as LoadCategoryProducts takes
// it (bound as parameter "1"), empty for all of them.
QStringList CategoryProductsSQL(const QString &databaseName, const QString &sheetName, const QString &filter);

class TProductList : public QObject {
    Q_OBJECT
public:
    explicit TProductList(QObject *parent = nullptr);

    // Binds the grid's popup and title click to this list.
    void AttachGrid(TProductsGrid *grid);

    // Lists the products of SheetName whose category matches Filter (" Like " when it holds a
    // "%", " = " otherwise), or all of them for an empty filter. Failures pass to the caller.
    void LoadCategoryProducts(const QString &SheetName, const QString &Filter);
    // Lists every product with an order code, as start-up does. Failures pass to the caller.
    void ShowAllBtnClick();
    // "1 Record", "N Records", or nothing for an empty list.
    void ShowRecordCnt();
    void ProductsGridTitleClick(int column);
    void SortProductsByColumn(TADOQuery *DataSet, const QString &FieldName);

    // Puts Text on the clipboard, retrying a few times; false (after telling the user) when
    // the clipboard stayed out of reach.
    bool CopyTextToClipboard(const QString &Text);
    void CopyProductOrderCodetoClipboard1Click();
    void CopyProductShortCodetoclipboard1Click();

    static QString RecordCountText(int n);

    TDM *DM = nullptr;
    TProductsGrid *ProductsGrid = nullptr;
    QLabel *RowCountLbl = nullptr;
    QLabel *ManufacturerLbl = nullptr;
    // Shows the grid panel and its splitter.
    std::function<void()> RevealGridPanel;
    // Sets the bold mark of the tree's selected node.
    std::function<void()> MarkSelectedNode;

    bool fSortedDESC = false;

    // The clipboard and the pause between attempts; tests put their own in place.
    std::function<bool(const QString &)> ClipboardWriter;
    std::function<void(int)> Pause;
    static constexpr int kClipboardAttempts = 5;

private:
    void CopyColumn(const QString &FieldName);
};
