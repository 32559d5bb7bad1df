// The floor under the program's start, widget for widget: a fresh process that shows, in plain
// Qt and with no data, the controls the main window shows when it opens (the top band with its
// title and 15 icon buttons, the tree, the search panel with its two combo boxes and hits grid,
// the quick find row and the product grid with its titles), in the same fonts and sizes, paints
// it once and ends. bench_emptywindow is the bare floor beside it: a label, a tree and a table.
//
//   QT_QPA_PLATFORM=offscreen bench_emptyform

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QToolButton *iconButton(QWidget *parent, QStyle::StandardPixmap icon)
{
    auto *b = new QToolButton(parent);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(25, 25);
    b->setAutoRaise(true);
    return b;
}

QFont scaled(QFont f, qreal by, bool bold)
{
    f.setBold(bold);
    f.setPointSizeF(f.pointSizeF() * by);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(807, 561);
    auto *root = new QVBoxLayout(&window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The top band: a gradient, the title, the toolbar and the record buttons.
    auto *band = new QFrame(&window);
    band->setFixedHeight(33);
    QPalette bandColours = band->palette();
    QLinearGradient g(0, 0, 0, 33);
    g.setColorAt(0, QColor(0xE3, 0xEF, 0xFF));
    g.setColorAt(1, QColor(0xAF, 0xD2, 0xFF));
    bandColours.setBrush(QPalette::Window, g);
    band->setPalette(bandColours);
    band->setAutoFillBackground(true);
    auto *top = new QHBoxLayout(band);
    top->setContentsMargins(6, 2, 6, 2);
    auto *title = new QLabel(QStringLiteral("Product QuickFind"), band);
    title->setFont(scaled(title->font(), 1.3, true));
    top->addWidget(title);
    top->addStretch(1);
    auto *tools = new QFrame(band);
    tools->setFixedSize(325, 25);
    auto *toolRow = new QHBoxLayout(tools);
    toolRow->setContentsMargins(0, 0, 0, 0);
    toolRow->setSpacing(0);
    for (QStyle::StandardPixmap icon :
         {QStyle::SP_TitleBarShadeButton, QStyle::SP_TitleBarUnshadeButton, QStyle::SP_MessageBoxInformation,
          QStyle::SP_FileDialogContentsView, QStyle::SP_FileDialogDetailedView, QStyle::SP_ArrowUp,
          QStyle::SP_ArrowDown, QStyle::SP_DirOpenIcon, QStyle::SP_BrowserReload, QStyle::SP_FileIcon,
          QStyle::SP_ComputerIcon})
        toolRow->addWidget(iconButton(tools, icon));
    top->addWidget(tools);
    top->addStretch(1);
    for (QStyle::StandardPixmap icon : {QStyle::SP_MediaSkipBackward, QStyle::SP_MediaSeekBackward,
                                        QStyle::SP_MediaSeekForward, QStyle::SP_MediaSkipForward})
        top->addWidget(iconButton(band, icon));

    // The tree and the search panel.
    auto *tree = new QTreeWidget(&window);
    tree->setHeaderHidden(true);
    auto *search = new QFrame(&window);
    search->setFrameShape(QFrame::StyledPanel);
    auto *side = new QVBoxLayout(search);
    auto *marginRow = new QHBoxLayout;
    marginRow->addWidget(new QLabel(QStringLiteral("Set your Profit Margin %"), search));
    auto *margin = new QLineEdit(QStringLiteral("0"), search);
    margin->setMaximumWidth(50);
    margin->setFont(scaled(margin->font(), 1.0, true));
    marginRow->addWidget(margin);
    side->addLayout(marginRow);
    auto *field = new QComboBox(search);
    field->setEditable(true);
    field->addItems({QStringLiteral("ProductOrderCode"), QStringLiteral("ProductShortCode"),
                     QStringLiteral("ProductDescription")});
    field->setEditText(QStringLiteral("Choose a field ..."));
    side->addWidget(field);
    side->addWidget(new QLabel(QStringLiteral("Search for ..."), search));
    auto *keyRow = new QHBoxLayout;
    auto *key = new QComboBox(search);
    key->setEditable(true);
    keyRow->addWidget(key, 1);
    keyRow->addWidget(iconButton(search, QStyle::SP_FileDialogContentsView));
    side->addLayout(keyRow);
    side->addWidget(new QLabel(QStringLiteral("Hits ...    "), search));
    auto *hits = new QTableWidget(0, 3, search);
    hits->horizontalHeader()->hide();
    hits->verticalHeader()->hide();
    hits->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    side->addWidget(hits, 1);
    auto *middle = new QSplitter(Qt::Horizontal, &window);
    middle->addWidget(tree);
    middle->addWidget(search);
    middle->setSizes({807 - 215, 215});

    // The grid panel: the quick find row and the product grid.
    auto *gridPanel = new QFrame(&window);
    gridPanel->setFrameShape(QFrame::Panel);
    gridPanel->setFrameShadow(QFrame::Sunken);
    auto *panel = new QVBoxLayout(gridPanel);
    panel->setContentsMargins(2, 2, 2, 2);
    auto *findRow = new QHBoxLayout;
    findRow->addWidget(new QLabel(QStringLiteral("Order Code Quickfind"), gridPanel));
    auto *mode = new QToolButton(gridPanel);
    mode->setText(QStringLiteral("~"));
    findRow->addWidget(mode);
    findRow->addWidget(new QLineEdit(gridPanel), 1);
    findRow->addWidget(iconButton(gridPanel, QStyle::SP_LineEditClearButton));
    findRow->addWidget(iconButton(gridPanel, QStyle::SP_FileDialogListView));
    auto *maker = new QLabel(gridPanel);
    maker->setFont(scaled(maker->font(), 1.0, true));
    findRow->addWidget(maker, 1);
    findRow->addWidget(new QLabel(QStringLiteral("0 Records"), gridPanel));
    auto *count = new QLabel(gridPanel);
    count->setFont(scaled(count->font(), 0.8, false));
    findRow->addWidget(count);
    panel->addLayout(findRow);
    auto *grid = new QTableWidget(0, 8, gridPanel);
    grid->setHorizontalHeaderLabels({QStringLiteral("Order Code"), QStringLiteral("Short Code"),
                                     QStringLiteral("Description (254 chars max in SS)"), QStringLiteral("Cost"),
                                     QStringLiteral("Margin"), QStringLiteral("Sell"), QStringLiteral("Category"),
                                     QStringLiteral("Manufacturer")});
    panel->addWidget(grid, 1);
    auto *rows = new QSplitter(Qt::Vertical, &window);
    rows->addWidget(middle);
    rows->addWidget(gridPanel);
    rows->setSizes({561 - 33 - 21 - 218, 218});

    auto *status = new QFrame(&window);
    status->setFrameShape(QFrame::StyledPanel);
    status->setFixedHeight(21);
    root->addWidget(band);
    root->addWidget(rows, 1);
    root->addWidget(status);

    window.show();
    QCoreApplication::processEvents(); // the first paint
    return 0;
}
