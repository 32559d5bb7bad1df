/*
 * Builds the main window's widgets in code and wires them to the helper objects that do the work.
 * The constructor makes the bands and panels first, because ProductList and CategoryTree are then
 * given pointers to those widgets and callbacks into this window. FormCreate fixes the paths and
 * arguments, and SetDataModule connects the list, the tree, the grid and the navigator to the
 * data. DiscountTbExit closes and reopens the database connection around the write of the margin,
 * with fProcessIsActive raised so that a replaced tree click handler is not run meanwhile.
 */
#include "tmainform.h"

#include "adodb.h"
#include "busycursor.h"
#include "checkforupdates.h"
#include "descriptionviewer.h"
#include "desktop.h"
#include "failurereport.h"
#include "fontsetup.h"
#include "programfolder.h"
#include "programtexts.h"
#include "standardicon.h"
#include "tdm.h"
#include "tgradientpanel.h"
#include "tcategorytree.h"
#include "tdbnavigator.h"
#include "tmaintoolbar.h"
#include "twheelrouter.h"
#include "tnumberedit.h"
#include "tproductlist.h"
#include "tproductsgrid.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The tree's image list: a plain page for most places, closed and open folders at 10 and 11.
QList<QPixmap> MakeTreeImages(QStyle *style)
{
    QList<QPixmap> images;
    const QPixmap page = ui::standardIcon(style, QStyle::SP_FileIcon).pixmap(16, 16);
    // All twelve places are filled first so that indexes 10 and 11 exist to be assigned. The
    // copies of page share one pixmap's data.
    for (int i = 0; i < 12; ++i)
        images.append(page);
    images[10] = ui::standardIcon(style, QStyle::SP_DirClosedIcon).pixmap(16, 16);
    images[11] = ui::standardIcon(style, QStyle::SP_DirOpenIcon).pixmap(16, 16);
    return images;
}

QFrame *Panel(QWidget *parent, const char *name, QFrame::Shape shape = QFrame::NoFrame)
{
    // The parent owns the frame and deletes it, so callers keep the plain pointer without freeing
    // it.
    auto *f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFrameShape(shape);
    return f;
}

} // namespace

// With CustomizeWindowHint only the hints listed here apply: a title, a system menu and a close
// button are asked for, but no minimise or maximise button. The build steps below depend on each
// other's widgets, so their order matters.
TMainform::TMainform(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Mainform"));
    setWindowTitle(QStringLiteral("Product Price Search"));
    resize(807, 561);
    TreeImages = MakeTreeImages(style());

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSizeConstraint(QLayout::SetNoConstraint); // the window may shrink to a strip
    root->setSpacing(0);
    // This has to come before the toolbar, which puts its buttons into the Panel1 made here.
    BuildTopBand();
    // The toolbar measures no text: made while the fonts are still being read.
    Toolbar = new TMainToolbar(this, Panel1);
    // Its pictures and the navigator's are read in that time too, where there is time.
    if (ui::fontSetupRunning())
        ui::prepareButtonIcons(this);
    // BuildMiddle waits part-way through for the font setup to end, so work that can overlap with
    // that setup belongs above this call.
    BuildMiddle();
    BuildGridPanel();
    StatusLine = Panel(this, "StatusLine", QFrame::StyledPanel);
    StatusLine->setFixedHeight(21);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(Splitter2);
    Splitter1->addWidget(ProductGridPanel);
    // Height gained when the window grows goes to the tree and search part, while the grid panel
    // keeps its own.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    // The window's 561 less the top band's 33, the status line's 21 and the grid panel's 218
    // leaves 289 for the upper part.
    Splitter1->setSizes({561 - 33 - 21 - 218, 218});
    SetSplitter1Visible(false);

    root->addWidget(TopBand);
    root->addWidget(Splitter1, 1);
    root->addWidget(StatusLine);

    BuildPleaseWaitPanel();

    // The list takes labels and a grid made by BuildGridPanel, and is itself an argument of the
    // TCategoryTree constructor below, so it is made between the two.
    ProductList = new TProductList(this);
    ProductList->RowCountLbl = RowCountLbl;
    ProductList->ManufacturerLbl = ManufacturerLbl;
    ProductList->RevealGridPanel = [this] { RevealGridPanel(); };
    ProductList->AttachGrid(ProductsGrid);
    connect(ShowAllBtn, &QToolButton::clicked, ProductList, &TProductList::ShowAllBtnClick);

    CategoryTree = new TCategoryTree(ProductTreeView1, ProductList, this);
    CategoryTree->ManufacturerLbl = ManufacturerLbl;
    // The tree gets the address of the member, not a copy: the list of pictures stays with this
    // window.
    CategoryTree->TreeImages = &TreeImages;
    CategoryTree->RevealGridPanel = [this] { RevealGridPanel(); };
    // The tree's click goes through the window first, so that a handler set with
    // SetProductTreeView1ClickHandler can take its place. Without one, ProductTreeView1Click hands
    // the click back to CategoryTree.
    CategoryTree->ClickHandler = [this] { ProductTreeView1Click(); };
    CategoryTree->MergePanel.PleaseWaitPanel = PleaseWaitPanel;
    CategoryTree->MergePanel.PleaseWaitPanelProgressBar = PleaseWaitPanelProgressBar;
    CategoryTree->MergePanel.CurrentProcessLbl = CurrentProcessLbl;
    CategoryTree->MergePanel.Label2 = Label2;
    CategoryTree->MergePanel.Mainform = this;
    // The current item is looked up when the callback runs, so the node marked is the one selected
    // at that moment.
    ProductList->MarkSelectedNode = [this] {
        TCategoryTree::SetNodeBold(ProductTreeView1->currentItem(), true);
    };
    BuildFindAndSearch();

    connect(Toolbar->FullSrchPnlBtn, &QToolButton::clicked, this, &TMainform::FullSrchPnlBtnClick);
    connect(Toolbar->ProductGridPanelBtn, &QToolButton::clicked, this, &TMainform::ProductGridPanelBtnClick);
    connect(Toolbar->ProductTreeViewCollapseBtn, &QToolButton::clicked, CategoryTree,
            &TCategoryTree::ProductTreeViewCollapseBtnClick);
    connect(Toolbar->ProductTreeViewExpandBtn, &QToolButton::clicked, CategoryTree,
            &TCategoryTree::ProductTreeViewExpandBtnClick);
    connect(Toolbar->CheckForUpdatesBtn, &QToolButton::clicked, this, &TMainform::CheckForUpdatesBtnClick);
    // Tab goes as the eye reads: the toolbar, the tree, the search panel, the grid panel.
    QList<QWidget *> tabs;
    // Direct children come in the order they were made, so the Tab order follows the rows of the
    // button table in TMainToolbar.
    for (QWidget *w : Panel1->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        tabs << w;
    tabs << ProductTreeView1 << DiscountTb << ShowAllBtn << ProductsGrid;
    // Each call places one widget after its predecessor, so the chain is built in pairs: the last
    // toolbar button leads to the tree, the tree to the margin edit, and so on to the grid.
    for (int i = 1; i < tabs.size(); ++i)
        setTabOrder(tabs[i - 1], tabs[i]);
    // The router is given a function instead of a value, so it learns the state of fEditorIsActive
    // at the time it asks.
    WheelRouter = new TWheelRouter(this, [this] { return fEditorIsActive; }, this);
    // The shortcut is set before the hint, which reads it back to append its text, such as
    // "(Ctrl+Shift+L)".
    ShowAllBtn->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    ShowAllBtn->setToolTip(ShowAllBtn->toolTip() + QStringLiteral(" (")
                           + ShowAllBtn->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));

    // Centres the window in the part of the primary screen that taskbars leave free. With an area
    // of 1920 by 1040 at the origin the centres are (959, 519) and (403, 280), so the window goes
    // to (556, 239). Without a screen its position is left alone.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

// The equal stretches on both sides of Panel1 share the spare width, which keeps the buttons
// between the label and the navigator as the window widens.
void TMainform::BuildTopBand()
{
    TopBand = new TGradientPanel(this);
    TopBand->setObjectName(QStringLiteral("TopBand"));
    TopBand->setFixedHeight(33);
    auto *h = new QHBoxLayout(TopBand);
    h->setContentsMargins(6, 2, 6, 2);

    Label10 = new QLabel(QStringLiteral("Product QuickFind"), TopBand);
    Label10->setObjectName(QStringLiteral("Label10"));
    QFont big = Label10->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    Label10->setFont(big);

    Panel1 = Panel(TopBand, "Panel1");
    // Eleven buttons of 25 with ten gaps of 4 take 315, which fits in 325. A twelfth button would
    // need 344 and so a wider panel.
    Panel1->setFixedSize(325, 25);

    DBNavigator1 = new TDBNavigator(TopBand);

    h->addWidget(Label10);
    h->addStretch(1);
    h->addWidget(Panel1);
    h->addStretch(1);
    h->addWidget(DBNavigator1);
}

void TMainform::BuildMiddle()
{
    ProductTreeView1 = new QTreeWidget(this);
    ProductTreeView1->setObjectName(QStringLiteral("ProductTreeView1"));
    ProductTreeView1->setHeaderHidden(true);
    ProductTreeView1->setColumnCount(1);

    FullSrchPnl = Panel(this, "FullSrchPnl", QFrame::StyledPanel);
    // As Splitter2 does not let its children collapse, dragging its handle stops at this width.
    // Only FullSrchPnlBtnClick takes the panel away altogether.
    FullSrchPnl->setMinimumWidth(120);
    auto *v = new QVBoxLayout(FullSrchPnl);
    auto *marginRow = new QHBoxLayout;
    Label4 = new QLabel(QStringLiteral("Set your Profit Margin %"), FullSrchPnl);
    Label4->setObjectName(QStringLiteral("Label4"));
    ui::awaitFontSetup(); // the number edit measures text when it is made
    DiscountTb = new TNumberEdit(FullSrchPnl);
    DiscountTb->setObjectName(QStringLiteral("DiscountTb"));
    DiscountTb->setText(QStringLiteral("0"));
    DiscountTb->setMaximumWidth(50);
    Label4->setBuddy(DiscountTb); // screen readers name the edit by its label
    // The font and the palette are copied, changed and set back, because the getters return
    // read-only references. The edit keeps the rest of its style and differs only in bold, red
    // text.
    QFont bold = DiscountTb->font();
    bold.setBold(true);
    DiscountTb->setFont(bold);
    QPalette red = DiscountTb->palette();
    red.setColor(QPalette::Text, Qt::red);
    DiscountTb->setPalette(red);
    DiscountTb->setAccessibleName(QStringLiteral("Profit margin %"));
    // The margin is written when the edit reports that it was left, not while the user types,
    // since each write closes and reopens the connection.
    connect(DiscountTb, &TNumberEdit::exited, this, &TMainform::DiscountTbExit);
    marginRow->addWidget(Label4);
    marginRow->addWidget(DiscountTb);
    v->addLayout(marginRow);
    v->addStretch(1);

    Splitter2 = new QSplitter(Qt::Horizontal, this);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setChildrenCollapsible(false);
    Splitter2->addWidget(ProductTreeView1);
    Splitter2->addWidget(FullSrchPnl);
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    // The tree gets 807 less 215, that is 592. The splitter treats the two numbers as proportions
    // when its real width differs.
    Splitter2->setSizes({807 - 215, 215});
}

void TMainform::BuildGridPanel()
{
    ProductGridPanel = Panel(this, "ProductGridPanel", QFrame::Panel);
    ProductGridPanel->setFrameShadow(QFrame::Sunken);
    ProductGridPanel->setMinimumHeight(60);
    auto *v = new QVBoxLayout(ProductGridPanel);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);

    GridHeader = new QHBoxLayout;
    GridHeader->setContentsMargins(0, 0, 0, 0);
    ShowAllBtn = new QToolButton(ProductGridPanel);
    ShowAllBtn->setObjectName(QStringLiteral("ShowAllBtn"));
    ShowAllBtn->setIcon(ui::standardIcon(style(), QStyle::SP_FileDialogListView));
    ShowAllBtn->setToolTip(QStringLiteral("List all of this vendors products"));
    ShowAllBtn->setAccessibleName(QStringLiteral("List all of this vendors products"));
    ShowAllBtn->setAutoRaise(true);
    ManufacturerLbl = new QLabel(ProductGridPanel);
    ManufacturerLbl->setObjectName(QStringLiteral("ManufacturerLbl"));
    // Without this, QLabel would guess the format and draw text that looks like HTML as rich text.
    // RowCountLbl is set the same way.
    ManufacturerLbl->setTextFormat(Qt::PlainText);
    QFont bold = ManufacturerLbl->font();
    bold.setBold(true);
    ManufacturerLbl->setFont(bold);
    ManufacturerLbl->setMinimumWidth(40);
    // Ignored keeps a long name from widening the panel: the label takes what width is left
    // through its stretch of 1, never less than 40, and the text is cut off at its edge.
    ManufacturerLbl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    RowCountLbl = new QLabel(ProductGridPanel);
    RowCountLbl->setObjectName(QStringLiteral("RowCountLbl"));
    RowCountLbl->setTextFormat(Qt::PlainText);
    Label2 = new QLabel(ProductGridPanel);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont small = Label2->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    Label2->setFont(small);
    // A fixed size: a merge sets its text on every row, which must not lay out the panel.
    Label2->setFixedSize(QFontMetrics(small).horizontalAdvance(QStringLiteral("000000")) + 4,
                         QFontMetrics(small).height() + 2);
    GridHeader->addWidget(ShowAllBtn);
    GridHeader->addSpacing(8);
    GridHeader->addWidget(ManufacturerLbl, 1);
    GridHeader->addSpacing(8);
    GridHeader->addWidget(RowCountLbl);
    GridHeader->addWidget(Label2);
    v->addLayout(GridHeader);

    ProductsGrid = new TProductsGrid(ProductGridPanel);
    v->addWidget(ProductsGrid, 1);
    connect(ProductsGrid, &TProductsGrid::DblClick, this, &TMainform::ProductsGridDblClick);
}

// The panel is put into no layout, so it floats over the window's other widgets.
// PlacePleaseWaitPanel gives it its position, and it stays hidden until other code shows it. Its
// labels and bar are handed to CategoryTree's MergePanel in the constructor, so this must run
// before that.
void TMainform::BuildPleaseWaitPanel()
{
    PleaseWaitPanel = new TGradientPanel(this, Qt::white, QColor(0xDD, 0xE8, 0xF5));
    PleaseWaitPanel->setObjectName(QStringLiteral("PleaseWaitPanel"));
    PleaseWaitPanel->setFrameShape(QFrame::Box);
    PleaseWaitPanel->setFixedSize(185, 93);
    auto *v = new QVBoxLayout(PleaseWaitPanel);
    v->setContentsMargins(3, 3, 3, 1);
    v->setSpacing(1);
    Label1 = new QLabel(QStringLiteral("Please Wait ...."), PleaseWaitPanel);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont big = Label1->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    Label1->setFont(big);
    Label1->setAlignment(Qt::AlignCenter);
    Label5 = new QLabel(QStringLiteral("while we process your request"), PleaseWaitPanel);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setAlignment(Qt::AlignCenter);
    CurrentProcessLbl = new QLabel(PleaseWaitPanel);
    CurrentProcessLbl->setObjectName(QStringLiteral("CurrentProcessLbl"));
    CurrentProcessLbl->setAlignment(Qt::AlignCenter);
    CurrentProcessLbl->setWordWrap(true);
    PleaseWaitPanelProgressBar = new QProgressBar(PleaseWaitPanel);
    PleaseWaitPanelProgressBar->setObjectName(QStringLiteral("PleaseWaitPanelProgressBar"));
    PleaseWaitPanelProgressBar->setAccessibleName(QStringLiteral("Merge progress"));
    PleaseWaitPanelProgressBar->setFixedHeight(8);
    PleaseWaitPanelProgressBar->setTextVisible(false);
    // QProgressBar ignores a value outside its range, so code that moves the bar has to keep to 0
    // through 25.
    PleaseWaitPanelProgressBar->setRange(0, 25);
    PleaseWaitPanelProgressBar->setValue(0);
    v->addWidget(Label1);
    v->addWidget(Label5);
    v->addWidget(CurrentProcessLbl, 1);
    v->addWidget(PleaseWaitPanelProgressBar);
    PleaseWaitPanel->hide();
}

// The splitter keeps its handles in step with its widgets, so a hidden handle is one of no
// height that takes no mouse.
void TMainform::SetSplitter1Visible(bool visible)
{
    Splitter1->setHandleWidth(visible ? 3 : 0);
    // Handle 1 is the one between the two widgets. Handle 0, before the first widget, is kept
    // hidden by Qt.
    Splitter1->handle(1)->setEnabled(visible);
}

bool TMainform::Splitter1Visible() const
{
    // Both settings made by SetSplitter1Visible must hold, so a handle that has its width but
    // takes no mouse does not count as visible.
    return Splitter1->handleWidth() > 0 && Splitter1->handle(1)->isEnabled();
}

// The toolbar button, ProductList and CategoryTree all show the grid panel through here, which
// keeps the panel and its splitter handle in step.
void TMainform::RevealGridPanel()
{
    ProductGridPanel->show();
    SetSplitter1Visible(true);
}

void TMainform::FullSrchPnlBtnClick()
{
    // isVisible also asks whether the parents are shown. Called while the whole window is hidden,
    // it gives false, and the panel is set to be shown.
    FullSrchPnl->setVisible(!FullSrchPnl->isVisible());
}

void TMainform::ProductGridPanelBtnClick()
{
    if (ProductGridPanel->isVisible()) {
        ProductGridPanel->hide();
        SetSplitter1Visible(false);
    } else {
        RevealGridPanel();
    }
}

void TMainform::SetPleaseWaitWindow(QWidget *window)
{
    CategoryTree->MergePanel.PleaseWaitWindow = window;
}

// Runs on every resize whether or not the panel is showing, so the panel need not be placed again
// when it appears.
void TMainform::PlacePleaseWaitPanel()
{
    const QRect middle = Splitter2->geometry();
    PleaseWaitPanel->move(middle.center() - PleaseWaitPanel->rect().center());
    // Siblings made later lie on top of earlier ones, so the panel is raised to stay uncovered.
    PleaseWaitPanel->raise();
}

bool TMainform::event(QEvent *event)
{
    // A grid lays out a change of rows when it next paints, and that layout asks for another
    // paint of the whole grid: laid out just before the window paints, the change shows in one.
    if (event->type() == QEvent::UpdateRequest && ProductsGrid)
        ProductsGrid->LayOutPending();
    // The event is passed on in every case, because QWidget does the painting that the request
    // asks for.
    return QWidget::event(event);
}

void TMainform::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    PlacePleaseWaitPanel();
}

void TMainform::CheckForUpdatesBtnClick()
{
    // True once the updated program has been started: this one makes way for it.
    if (CheckForUpdates(this, AppFolder, AppFileName, ArchiveFolder, m_arguments))
        QApplication::quit();
}

void TMainform::FormCreate(const QStringList &arguments)
{
    // Kept because CheckForUpdatesBtnClick passes the arguments on later, long after this call has
    // returned.
    m_arguments = arguments;
    ui::setHintHidePause(4000);
    ui::setHintHelpLine(QStringLiteral("Press F1 for more help."));
    QPalette hints = QToolTip::palette(); // a light, office-like hint window
    hints.setColor(QPalette::ToolTipBase, QColor(0xF4, 0xF8, 0xFD));
    hints.setColor(QPalette::ToolTipText, QColor(0x1F, 0x2D, 0x3D));
    QToolTip::setPalette(hints);
    WorkbookName = WorkbookNameIn(arguments);
    AppFolder = ProgramFolder();
    AppFileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The order matters: DataFolder is derived from AppFolder, and ArchiveFolder from DataFolder.
    // Names are appended to these folders without a separator between, so each must end with one,
    // as ArchiveFolder does here.
    DataFolder = ui::DataFolderFor(AppFolder);
    ArchiveFolder = DataFolder + QStringLiteral("Archive") + QDir::separator();
}

// Null is accepted and takes the data source away from the grid and the navigator.
// LinkFindAndSearch comes last, when DM and the other objects already hold the new module.
void TMainform::SetDataModule(TDM *dm)
{
    DM = dm;
    ProductList->DM = dm;
    CategoryTree->DM = dm;
    ProductsGrid->SetDataSource(dm ? dm->PLRNdata : nullptr);
    DBNavigator1->SetDataSource(dm ? dm->PLRNdata : nullptr);
    LinkFindAndSearch();
}

void TMainform::ProductTreeView1Click()
{
    // The busy test below covers only a handler set from outside. The default way leaves the
    // decision to CategoryTree.
    if (!m_treeClick) {
        CategoryTree->ProductTreeView1Click();
        return;
    }
    if (DM && DM->fProcessIsActive)
        return;
    m_treeClick();
}

void TMainform::DiscountTbExit()
{
    // Messages run during the write; leaving the edit again meanwhile must not start a second
    // write while the connection is closed.
    if (!DM || m_inDiscountTbExit)
        return;
    m_inDiscountTbExit = true;
    // The guard clears the flag on every way out, including an exception that the catch below does
    // not match. Otherwise no later exit from the edit would write the margin again.
    const auto done = qScopeGuard([this] { m_inDiscountTbExit = false; });
    try {
        DM->PLRNDB->Close();
        ui::processMessages();
        ui::setScreenCursor(ui::ScreenCursor::HourGlass);
        DM->fProcessIsActive = true;
        DM->SetDiscountInExcel();
        ui::processMessages();
        // The string is set again from Cstring while the connection is still closed, so that Open
        // uses the data module's current one.
        DM->PLRNDB->SetConnectionString(DM->Cstring);
        ui::processMessages();
        DM->PLRNDB->Open();
        ui::setScreenCursor(ui::ScreenCursor::Normal);
        DM->fProcessIsActive = false;
    } catch (const std::exception &e) {
        // Cursor and busy flag are put back before the report, so the failure is shown with a
        // normal cursor and the window no longer counts as busy.
        ui::setScreenCursor(ui::ScreenCursor::Normal);
        DM->fProcessIsActive = false;
        ui::reportFailure(e, QStringLiteral("DiscountTbExit"));
    }
}

void TMainform::ProductsGridDblClick(int gridColumn)
{
    // Either the grid's model or the model's source can be null, and both cases end as a null
    // source, which OpensDescriptionViewer is told of as false.
    TDataSource *source = ProductsGrid->GridModel() ? ProductsGrid->GridModel()->Source() : nullptr;
    // The viewer gets the address of fEditorIsActive, the same flag that WheelRouter's function
    // reads, so a change made through it reaches the router at once.
    if (OpensDescriptionViewer(source != nullptr, gridColumn))
        ShowDescriptionViewer(this, source, &fEditorIsActive);
}
