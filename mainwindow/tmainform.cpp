#include "tmainform.h"

#include "adodb.h"
#include "busycursor.h"
#include "desktop.h"
#include "failurereport.h"
#include "programtexts.h"
#include "tdm.h"
#include "tgradientpanel.h"
#include "tnumberedit.h"
#include "tproductlistmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The tree's image list: a plain page for most places, closed and open folders at 10 and 11.
QList<QPixmap> MakeTreeImages(QStyle *style)
{
    QList<QPixmap> images;
    const QPixmap page = style->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
    for (int i = 0; i < 12; ++i)
        images.append(page);
    images[10] = style->standardIcon(QStyle::SP_DirClosedIcon).pixmap(16, 16);
    images[11] = style->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16);
    return images;
}

QFrame *Panel(QWidget *parent, const char *name, QFrame::Shape shape = QFrame::NoFrame)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFrameShape(shape);
    return f;
}

} // namespace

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
    root->setSpacing(0);
    BuildTopBand();
    BuildMiddle();
    BuildGridPanel();
    StatusLine = Panel(this, "StatusLine", QFrame::StyledPanel);
    StatusLine->setFixedHeight(21);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(Splitter2);
    Splitter1->addWidget(ProductGridPanel);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({561 - 33 - 21 - 218, 218});
    SetSplitter1Visible(false);

    root->addWidget(TopBand);
    root->addWidget(Splitter1, 1);
    root->addWidget(StatusLine);

    PleaseWaitPanel = new TGradientPanel(this, Qt::white, QColor(0xDD, 0xE8, 0xF5));
    PleaseWaitPanel->setObjectName(QStringLiteral("PleaseWaitPanel"));
    PleaseWaitPanel->setFrameShape(QFrame::Box);
    PleaseWaitPanel->setFixedSize(185, 93);
    PleaseWaitPanel->hide();

    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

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
    Panel1->setFixedSize(325, 25);

    h->addWidget(Label10);
    h->addStretch(1);
    h->addWidget(Panel1);
    h->addStretch(1);
}

void TMainform::BuildMiddle()
{
    ProductTreeView1 = new QTreeWidget(this);
    ProductTreeView1->setObjectName(QStringLiteral("ProductTreeView1"));
    ProductTreeView1->setHeaderHidden(true);
    ProductTreeView1->setColumnCount(1);
    connect(ProductTreeView1, &QTreeWidget::itemClicked, this, [this] { ProductTreeView1Click(); });

    FullSrchPnl = Panel(this, "FullSrchPnl", QFrame::StyledPanel);
    FullSrchPnl->setMinimumWidth(120);
    auto *v = new QVBoxLayout(FullSrchPnl);
    auto *marginRow = new QHBoxLayout;
    Label4 = new QLabel(QStringLiteral("Set your Profit Margin %"), FullSrchPnl);
    Label4->setObjectName(QStringLiteral("Label4"));
    DiscountTb = new TNumberEdit(FullSrchPnl);
    DiscountTb->setObjectName(QStringLiteral("DiscountTb"));
    DiscountTb->setText(QStringLiteral("0"));
    DiscountTb->setMaximumWidth(50);
    QFont bold = DiscountTb->font();
    bold.setBold(true);
    DiscountTb->setFont(bold);
    QPalette red = DiscountTb->palette();
    red.setColor(QPalette::Text, Qt::red);
    DiscountTb->setPalette(red);
    DiscountTb->setAccessibleName(QStringLiteral("Profit margin %"));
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
    Splitter2->setSizes({807 - 215, 215});
}

void TMainform::BuildGridPanel()
{
    ProductGridPanel = Panel(this, "ProductGridPanel", QFrame::Panel);
    ProductGridPanel->setFrameShadow(QFrame::Sunken);
    ProductGridPanel->setMinimumHeight(60);
    auto *v = new QVBoxLayout(ProductGridPanel);
    v->setContentsMargins(2, 2, 2, 2);
    ProductsGrid = new QTableView(ProductGridPanel);
    ProductsGrid->setObjectName(QStringLiteral("ProductsGrid"));
    ProductsGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    ProductsGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    ProductsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProductsGrid->verticalHeader()->setDefaultSectionSize(20);
    ProductsGrid->verticalHeader()->hide();
    v->addWidget(ProductsGrid);
}

// The splitter keeps its handles in step with its widgets, so a hidden handle is one of no
// height that takes no mouse.
void TMainform::SetSplitter1Visible(bool visible)
{
    Splitter1->setHandleWidth(visible ? 3 : 0);
    Splitter1->handle(1)->setEnabled(visible);
}

bool TMainform::Splitter1Visible() const
{
    return Splitter1->handleWidth() > 0 && Splitter1->handle(1)->isEnabled();
}

void TMainform::PlacePleaseWaitPanel()
{
    const QRect middle = Splitter2->geometry();
    PleaseWaitPanel->move(middle.center() - PleaseWaitPanel->rect().center());
    PleaseWaitPanel->raise();
}

void TMainform::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    PlacePleaseWaitPanel();
}

void TMainform::FormCreate(const QStringList &arguments)
{
    ui::setHintHidePause(4000);
    WorkbookName = QStringLiteral("PLRN");
    if (arguments.size() > 1 && !arguments.at(1).isEmpty())
        WorkbookName = arguments.at(1);
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QString separator = QDir::separator();
    AppFolder = QDir::toNativeSeparators(program.absolutePath());
    if (!AppFolder.endsWith(separator))
        AppFolder += separator;
    AppFileName = program.fileName();
    ArchiveFolder = AppFolder + QStringLiteral("Archive") + separator;
}

void TMainform::SetDataModule(TDM *dm)
{
    DM = dm;
    QAbstractItemModel *old = ProductsGrid->model();
    ProductsGrid->setModel(dm ? new TProductListModel(dm->PLRNdata, ProductsGrid) : nullptr);
    delete old;
}

void TMainform::ProductTreeView1Click()
{
    if (DM && DM->fProcessIsActive)
        return;
    if (m_treeClick)
        m_treeClick();
}

void TMainform::DiscountTbExit()
{
    // Messages run during the write; leaving the edit again meanwhile must not start a second
    // write while the connection is closed.
    if (!DM || m_inDiscountTbExit)
        return;
    m_inDiscountTbExit = true;
    const auto done = qScopeGuard([this] { m_inDiscountTbExit = false; });
    try {
        DM->PLRNDB->Close();
        ui::processMessages();
        ui::setScreenCursor(ui::ScreenCursor::HourGlass);
        DM->fProcessIsActive = true;
        DM->SetDiscountInExcel();
        ui::processMessages();
        DM->PLRNDB->SetConnectionString(DM->Cstring);
        ui::processMessages();
        DM->PLRNDB->Open();
        ui::setScreenCursor(ui::ScreenCursor::Normal);
        DM->fProcessIsActive = false;
    } catch (const std::exception &e) {
        ui::setScreenCursor(ui::ScreenCursor::Normal);
        DM->fProcessIsActive = false;
        ui::reportFailure(e, QStringLiteral("DiscountTbExit"));
    }
}
