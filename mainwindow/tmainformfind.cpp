// The main window's quick find and search panel: built here and tied to the grid, the tree and
// the product list in one place.

#include "tmainform.h"

#include "adodb.h"
#include "tcategorytree.h"
#include "tdm.h"
#include "thypergrid.h"
#include "tmatchdelegate.h"
#include "tpricesearch.h"
#include "tproductlist.h"
#include "tproductsgrid.h"
#include "tquickfind.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

// Runs inside the constructor, after the grid panel, the search panel and CategoryTree exist. The
// data module is not there yet; LinkFindAndSearch supplies it later.
void TMainform::BuildFindAndSearch()
{
    QuickFind = new TQuickFind(ProductGridPanel);
    QuickFind->QuickFindLabel1->setMinimumWidth(110);
    QuickFind->QuickFind1->setMinimumWidth(150);
    QuickFind->QuickFind1->setMaximumWidth(260);
    // The five inserts fill positions 0 to 4 in rising order, which moves ShowAllBtn from the
    // front to position 5.
    GridHeader->insertWidget(0, QuickFind->QuickFindLabel1);
    GridHeader->insertWidget(1, QuickFind->LeftToRightBtn);
    GridHeader->insertWidget(2, QuickFind->QuickFind1, 1);
    GridHeader->insertWidget(3, QuickFind->ClearFltrs);
    GridHeader->insertSpacing(4, 8);
    QuickFind->SetShowRecordCnt([this] { ProductList->ShowRecordCnt(); });

    auto *marks = new TMatchDelegate(ProductsGrid);
    ProductsGrid->setItemDelegate(marks);
    connect(QuickFind, &TQuickFind::FilterChanged, this, [this, marks] {
        // Stays -1 when no column shows the filtered field or the grid has no model. The field is
        // looked up again on each change, so the marks follow the columns as they stand then.
        int column = -1;
        for (int c = 0; ProductsGrid->model() && c < ProductsGrid->model()->columnCount(); ++c)
            if (ProductsGrid->ColumnFieldName(c).compare(QuickFind->AppliedField(), Qt::CaseInsensitive) == 0)
                column = c;
        marks->SetMatches(column, QuickFind->MatchKeys(), QuickFind->AppliedMode() == vfmFirstPos);
        // The delegate only paints when asked to, so the visible cells are redrawn to show the new
        // marks.
        ProductsGrid->viewport()->update();
    });
    connect(ProductsGrid, &TProductsGrid::CellClick, this, [this](int column) {
        const QString title = ProductsGrid->model()
            ? ProductsGrid->model()->headerData(column, Qt::Horizontal).toString() : QString();
        QuickFind->ProductsGridCellClick(ProductsGrid->ColumnFieldName(column), title);
    });
    // Ctrl+F finds from anywhere in the window.
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        QuickFind->QuickFind1->setFocus(Qt::ShortcutFocusReason);
        QuickFind->QuickFind1->selectAll();
    });

    PriceSearch = new TPriceSearch(FullSrchPnl);
    // The cast is unchecked and relies on BuildMiddle giving this panel a QVBoxLayout.
    auto *panel = static_cast<QVBoxLayout *>(FullSrchPnl->layout());
    // The panel's closing stretch gives way to the hits grid, which takes the height.
    if (panel->count() > 0 && panel->itemAt(panel->count() - 1)->spacerItem())
        delete panel->takeAt(panel->count() - 1);
    auto *keyRow = new QHBoxLayout;
    keyRow->addWidget(PriceSearch->SearchForTb, 1);
    keyRow->addWidget(PriceSearch->PricelistBtn);
    panel->addWidget(PriceSearch->FieldListCmb);
    panel->addWidget(PriceSearch->CurrentTableLbl);
    panel->addLayout(keyRow);
    panel->addWidget(PriceSearch->Label3);
    panel->addWidget(PriceSearch->ResultGrid, 1);

    // A click on the tree resets the search heading and empties the quick find first.
    connect(CategoryTree, &TCategoryTree::SearchReset, this, [this] {
        PriceSearch->CurrentTableLbl->setText(QStringLiteral("Search for ..."));
        QuickFind->QuickFind1->setText(QString());
        QuickFind->ClearSearch();
    });
}

// Builds the whole set of links anew on each call, so nothing of an earlier data module stays
// behind. Without one, the members set inside the condition keep their defaults, while the links
// to the window's own parts are still made.
void TMainform::LinkFindAndSearch()
{
    QuickFind->SetProductList(DM ? DM->PLRN : nullptr);
    TPriceSearch::Links links;
    if (DM) {
        links.connection = DM->PLRNDB;
        links.readWrite = DM->ADOReadWrite;
        links.productList = DM->PLRN;
        // Captures the pointer and asks for the name at each call, so a later change of database
        // is seen. The data module must outlive these links.
        links.databaseName = [dm = DM] { return dm->SQLDatabaseName; };
    }
    links.tree = ProductTreeView1;
    links.quickFind = QuickFind;
    links.showGridPanel = [this] { RevealGridPanel(); };
    links.showAll = [this] { ProductList->ShowAllBtnClick(); };
    links.showRecordCnt = [this] { ProductList->ShowRecordCnt(); };
    PriceSearch->SetLinks(std::move(links));
}
