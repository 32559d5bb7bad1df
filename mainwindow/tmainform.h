#pragma once
// The program's only permanent window: category tree, product grid, search panel with the
// margin edit. Start-up fills it; each concern lives in its own small class.

#include <QList>
#include <QPixmap>
#include <QWidget>
#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QSplitter;
class QToolButton;
class QTreeWidget;
class TCategoryTree;
class TDBNavigator;
class TDM;
class TGradientPanel;
class TMainToolbar;
class TWheelRouter;
class TNumberEdit;
class TProductList;
class TProductsGrid;
class TQuickFind;
class TPriceSearch;

class TMainform : public QWidget {
    Q_OBJECT
public:
    explicit TMainform(QWidget *parent = nullptr);

    // Fixes the workbook name and the program's paths from the command line (arguments as the
    // program received them, its own path first).
    void FormCreate(const QStringList &arguments);

    // The data module whose busy flag the tree's handlers respect and whose product list the
    // grid shows; set once it exists.
    void SetDataModule(TDM *dm);

    // The separate please-wait window, which a long tree merge hides.
    void SetPleaseWaitWindow(QWidget *window);

    // The tree's click on the selected node. Does nothing while the data module is busy.
    void ProductTreeView1Click();
    void SetProductTreeView1ClickHandler(std::function<void()> handler) { m_treeClick = std::move(handler); }

    // The focus left the margin edit: the connection lets go of the workbook, the margin is
    // written into it and saved, and the connection comes back.
    void DiscountTbExit();
    // The update wizard starts here (toolbar button "Check for program updates").
    void CheckForUpdatesBtnClick();

    // The splitter above the grid panel: hidden at start, shown by the first category load.
    void SetSplitter1Visible(bool visible);
    bool Splitter1Visible() const;
    // Shows the grid panel together with its splitter.
    void RevealGridPanel();
    // The toolbar's panel buttons: hide or show the search panel, the grid panel.
    void FullSrchPnlBtnClick();
    void ProductGridPanelBtnClick();
    // A double click in the product grid: the description viewer when it lands in grid column 3.
    void ProductsGridDblClick(int gridColumn);

    TGradientPanel *TopBand;
    QLabel *Label10;
    QFrame *Panel1;
    QTreeWidget *ProductTreeView1;
    QSplitter *Splitter2;
    QFrame *FullSrchPnl;
    QLabel *Label4;
    TNumberEdit *DiscountTb;
    QSplitter *Splitter1;
    QFrame *ProductGridPanel;
    QHBoxLayout *GridHeader; // header line of the grid panel; the quick find goes first
    QToolButton *ShowAllBtn;
    QLabel *ManufacturerLbl;
    QLabel *RowCountLbl;
    QLabel *Label2;
    TProductsGrid *ProductsGrid;
    TDBNavigator *DBNavigator1;
    QFrame *StatusLine;
    TGradientPanel *PleaseWaitPanel;
    QLabel *Label1;
    QLabel *Label5;
    QLabel *CurrentProcessLbl;
    QProgressBar *PleaseWaitPanelProgressBar;
    TProductList *ProductList;   // loads, counts, sorts and copies the product list
    TCategoryTree *CategoryTree; // the category tree's handlers
    TQuickFind *QuickFind;       // the quick find above the grid
    TPriceSearch *PriceSearch;   // the search panel's cross-sheet search
    TMainToolbar *Toolbar;       // the buttons of Panel1 and the window commands
    TWheelRouter *WheelRouter;   // the wheel goes to the control under the pointer
    QList<QPixmap> TreeImages; // the tree's image list; the root node uses 10 and 11

    bool fEditorIsActive = false;
    TDM *DM = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void BuildTopBand();
    void BuildMiddle();
    void BuildGridPanel();
    void BuildPleaseWaitPanel();
    void PlacePleaseWaitPanel();
    void BuildFindAndSearch();   // tmainformfind.cpp
    void LinkFindAndSearch();

    std::function<void()> m_treeClick;
    bool m_inDiscountTbExit = false;
    QStringList m_arguments; // the command line as passed, for the update's restart
};
