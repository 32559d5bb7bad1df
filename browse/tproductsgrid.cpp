/*
 * Shows the rows of a data source as a read-only table with fixed columns, and adds copying,
 * finding and a popup menu. The model turns source values into cell text in CellText, which
 * painting, SelectionText and FindText all go through, so what is copied or found is what is seen.
 * The current row is kept in step both ways: moving in the grid sets the source's row, and a
 * change in the source comes back through FollowCurrentRow. Columns can be dragged, so logical
 * indexes, used by the model, and visual ones, used for shown order, must be kept apart.
 */
#include "tproductsgrid.h"

#include "adodb.h"
#include "standardicon.h"

#include <cmath>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QStyle>
#include <cmath>

// The position in this list is the logical column number everywhere: the model, the widths and
// ColumnFieldName index it directly. Reordering entries therefore changes the numbers that
// TitleClick and CellClick send.
const QList<TGridColumn> &ProductGridColumns()
{
    static const QList<TGridColumn> columns{
        {QStringLiteral("ProductOrderCode"), QStringLiteral("Order Code"), 120, TGridColumn::Plain,
         Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter, false},
        {QStringLiteral("ProductShortCode"), QStringLiteral("Short Code"), 113, TGridColumn::Plain,
         Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter, false},
        {QStringLiteral("ProductDescription"), QStringLiteral("Description (254 chars max in SS)"), 329,
         TGridColumn::Plain, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter, true},
        {QStringLiteral("ProductCost"), QStringLiteral("Cost"), 62, TGridColumn::Fixed2,
         Qt::AlignRight | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter, false},
        {QStringLiteral("ProductMargin"), QStringLiteral("Margin"), 36, TGridColumn::Optional2,
         Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter, false},
        {QStringLiteral("ProductSell"), QStringLiteral("Sell"), 56, TGridColumn::Fixed2,
         Qt::AlignRight | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter, false},
        {QStringLiteral("ProductCategory"), QStringLiteral("Categories"), 423, TGridColumn::Plain,
         Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter, false},
    };
    return columns;
}

namespace {

// Two decimals as a spreadsheet shows them: the value's 15 significant digits rounded half away
// from zero, so 74.5 * 1.15 shows 85.68 though the nearest double lies just below 85.675.
QString TwoDecimals(double v)
{
    if (!std::isfinite(v) || std::fabs(v) >= 1e15)
        return QString::number(v, 'f', 2);
    // The digits are taken from the decimal text because multiplying by 100 would carry the binary
    // error along. The layout is fixed: one digit, the point, 14 digits, "e" and the signed
    // exponent from position 17.
    const QString e = QString::number(std::fabs(v), 'e', 14); // d.dddddddddddddde+XX
    const QString digits = e.left(1) + e.mid(2, 14);
    // 85.675 gives the digits 856750000000000 and exponent 1, so keep is 4: 8567 is kept, the next
    // digit 5 rounds it to 8568, and the result reads 85.68. For 0.005 the exponent is -3 and keep
    // is 0, so the first digit alone decides and gives 0.01. Smaller values have a negative keep
    // and stay 0.
    const int keep = e.mid(17).toInt() + 3; // digits before the cut: the whole part and two decimals
    qint64 hundredths = 0;
    if (keep == 0)
        hundredths = digits.at(0) >= QLatin1Char('5') ? 1 : 0;
    else if (keep > 0)
        hundredths = digits.left(keep).toLongLong() + (digits.at(keep) >= QLatin1Char('5') ? 1 : 0);
    // A small negative value that rounds to zero, such as -0.004, loses its sign and shows as
    // 0.00.
    const QString sign = v < 0 && hundredths != 0 ? QStringLiteral("-") : QString();
    // The remainder is padded to two digits, so 1205 hundredths read 12.05 and not 12.5.
    return sign + QString::number(hundredths / 100) + QLatin1Char('.')
           + QStringLiteral("%1").arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

QString FormatGridNumber(const QVariant &value, TGridColumn::Format format, const QLocale &locale)
{
    if (value.isNull())
        return {};
    const int type = value.typeId();
    const bool number = type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int
                        || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
    // Text in a number column is shown as it stands, not converted.
    if (format == TGridColumn::Plain || !number)
        return value.toString();
    const double v = value.toDouble();
    QString s = TwoDecimals(v);
    // 12.50 becomes 12.5, 100.00 becomes 100 and 0.50 becomes .5, while 0.00 shrinks to 0 and then
    // to an empty cell. The zeros of 100 are kept because the loop stops at the point.
    if (format != TGridColumn::Fixed2) {
        // "#.##": no digit is forced on either side of the point.
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
        if (s.startsWith(QLatin1String("0.")))
            s.remove(0, 1);
        else if (s.startsWith(QLatin1String("-0.")))
            s.remove(1, 1);
        if (s == QLatin1String("0") || s == QLatin1String("-0") || s == QLatin1String("-"))
            return {};
    }
    // The locale's decimal sign goes in last, since the trimming above looks for a plain point.
    return s.replace(QLatin1Char('.'), locale.decimalPoint());
}

// ---- model ---------------------------------------------------------------------------------

TProductsGridModel::TProductsGridModel(TDataSource *source, QObject *parent)
    : QAbstractTableModel(parent), m_source(source)
{
    Reload();
    if (source) {
        // Every load, sort and filter replaces the rows whole.
        connect(source, &TDataSource::dataChanged, this, [this] {
            // The field indexes and the current row are renewed between the two reset calls, so no
            // view reads new rows through old indexes.
            beginResetModel();
            Reload();
            endResetModel();
        });
        connect(source, &TDataSource::currentRowChanged, this, &TProductsGridModel::CurrentRowMoved);
    }
}

void TProductsGridModel::Reload()
{
    m_fieldIndex.clear();
    TADOQuery *q = m_source ? m_source->DataSet() : nullptr;
    // Columns are matched to the result by field name, so the order of the fields in the statement
    // does not matter. A field the result lacks, or a closed query, gives -1 and CellText then
    // shows blanks.
    for (const TGridColumn &c : ProductGridColumns())
        m_fieldIndex.append(q && q->Active() ? q->FieldIndex(c.FieldName) : -1);
    m_currentRow = m_source ? m_source->currentRow() : -1;
}

void TProductsGridModel::CurrentRowMoved(int row)
{
    const int old = m_currentRow;
    // Stored before the signals go out: the views ask data and headerData again, and those must
    // already answer for the new row.
    m_currentRow = row;
    const int last = rowCount() - 1;
    for (int r : {old, row}) {
        // Either row may be -1 for none, and the old one may lie past the end of a list that has
        // become shorter.
        if (r >= 0 && r <= last) {
            emit headerDataChanged(Qt::Vertical, r, r);
            emit dataChanged(index(r, 0), index(r, columnCount() - 1), {Qt::BackgroundRole});
        }
    }
}

int TProductsGridModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent gets 0, as Qt expects of table models.
    return parent.isValid() || !m_source ? 0 : m_source->RecordCount();
}

int TProductsGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(ProductGridColumns().size());
}

QString TProductsGridModel::CellText(int row, int column) const
{
    if (!m_source || column < 0 || column >= m_fieldIndex.size() || m_fieldIndex[column] < 0)
        return {};
    const TGridColumn &c = ProductGridColumns()[column];
    if (c.DisplayFormat != TGridColumn::Plain)
        return FormatGridNumber(m_source->value(row, m_fieldIndex[column]), c.DisplayFormat);
    QString text = m_source->displayText(row, m_fieldIndex[column]);
    if (c.Ellipsis) {
        // One line in the cell; the tooltip keeps the line breaks.
        text.replace(QLatin1String("\r\n"), QLatin1String(" "));
        // The pair "\r\n" was replaced before the single characters; the other way round it would
        // leave two spaces.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    }
    return text;
}

QVariant TProductsGridModel::data(const QModelIndex &index, int role) const
{
    if (!m_source || !index.isValid())
        return {};
    const TGridColumn &c = ProductGridColumns()[index.column()];
    switch (role) {
    case Qt::DisplayRole:
        return CellText(index.row(), index.column());
    case Qt::ToolTipRole:
        if (c.Ellipsis && m_fieldIndex[index.column()] >= 0)
            return m_source->displayText(index.row(), m_fieldIndex[index.column()]);
        return {};
    case Qt::TextAlignmentRole:
        return int(c.CellAlignment);
    case Qt::BackgroundRole:
        // The shade depends on m_currentRow and not on the selection, so the current row stays
        // visible when other cells are selected.
        if (index.row() == m_currentRow)
            return QApplication::palette().color(QPalette::Inactive, QPalette::Highlight).lighter(160);
        return {};
    default:
        return {};
    }
}

QVariant TProductsGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // The row indicator: a mark beside the current row only.
        if (role == Qt::DisplayRole)
            return section == m_currentRow ? QStringLiteral("\u25B6") : QString();
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return {};
    }
    // The number of columns is fixed, so titles are available even while the query is closed.
    if (section < 0 || section >= ProductGridColumns().size())
        return {};
    const TGridColumn &c = ProductGridColumns()[section];
    if (role == Qt::DisplayRole)
        return c.Title;
    if (role == Qt::TextAlignmentRole)
        return int(c.TitleAlignment);
    return {};
}

// ---- view ----------------------------------------------------------------------------------

namespace {

// The row indicator, whose titles are a mark or nothing. A header measures up to 200 titles
// whenever the rows change or the current row moves: here each different title is measured
// once for the header's font and style.
class RowIndicatorHeader final : public QHeaderView {
public:
    explicit RowIndicatorHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent) {}

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        auto role = [&](int r) { return model()->headerData(logicalIndex, orientation(), r); };
        // The test for a model comes first because role reads from it. A section with its own
        // size, icon, font or sort indicator is measured by Qt directly, since its size depends on
        // more than the title and alignment that form the key below.
        if (!model() || role(Qt::SizeHintRole).isValid() || role(Qt::DecorationRole).isValid()
            || role(Qt::FontRole).isValid() || (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex))
            return QHeaderView::sectionSizeFromContents(logicalIndex);
        // The header hears of a new font only after its viewport has measured for it.
        if (m_font != font() || m_style != style() || m_dpi != logicalDpiY()) {
            m_sizes.clear();
            m_font = font();
            m_style = style();
            m_dpi = logicalDpiY();
        }
        // The null character keeps title and alignment number from running together into the same
        // key for different sections.
        const QString key = role(Qt::DisplayRole).toString() + QChar(0)
                            + QString::number(role(Qt::TextAlignmentRole).toInt());
        auto it = m_sizes.constFind(key);
        if (it == m_sizes.constEnd())
            it = m_sizes.insert(key, QHeaderView::sectionSizeFromContents(logicalIndex));
        return *it;
    }

private:
    // Mutable because Qt asks for the size through a const method. m_dpi starts at 0, so the first
    // measurement finds a difference and fills in the font and style.
    mutable QHash<QString, QSize> m_sizes;
    mutable QFont m_font;
    mutable const QStyle *m_style = nullptr;
    mutable int m_dpi = 0;
};

} // namespace

TProductsGrid::TProductsGrid(QWidget *parent)
    : QTableView(parent)
{
    setObjectName(QStringLiteral("ProductsGrid"));
    setAccessibleName(QStringLiteral("Products"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTextElideMode(Qt::ElideRight);
    setWordWrap(false);
    // Tab leaves the grid for the next control and does not walk through the cells.
    setTabKeyNavigation(false);
    setCornerButtonEnabled(true); // the corner selects everything
    // QTableView offers no accessor for its corner button, so it is looked up by type.
    if (auto *corner = findChild<QAbstractButton *>())
        corner->setAccessibleName(QStringLiteral("Select all"));

    setVerticalHeader(new RowIndicatorHeader(this));
    QHeaderView *rows = verticalHeader();
    // Fixed heights spare the view from measuring row contents; together with the disabled word
    // wrap each product takes one line.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(20);
    rows->setMinimumWidth(14);
    rows->setSectionsClickable(false);

    QHeaderView *titles = horizontalHeader();
    // From here on a column's place on screen can differ from its index in ProductGridColumns.
    titles->setSectionsMovable(true);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setHighlightSections(false);
    // A title click sorts; with Ctrl held it selects the column instead.
    disconnect(titles, SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
    // QTableView selects a column when its title is pressed and extends the selection as the
    // pointer is dragged over others. The slot named here is private, so it can be addressed only
    // by its signature text.
    disconnect(titles, SIGNAL(sectionEntered(int)), this, SLOT(_q_selectColumn(int)));
    connect(titles, &QHeaderView::sectionClicked, this, [this](int column) {
        if (QApplication::keyboardModifiers() & Qt::ControlModifier) {
            // There is no clear flag, so Ctrl-clicking several titles in turn adds their columns
            // to the selection.
            selectionModel()->select(model()->index(0, column),
                                     QItemSelectionModel::Select | QItemSelectionModel::Columns);
            return;
        }
        emit TitleClick(column);
    });

    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit CellClick(index.column());
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // The two signals count differently: CellClick sends the logical column from 0, DblClick
        // the shown column from 1.
        if (index.isValid())
            emit DblClick(ShownColumn(index));
    });

    ProductsGridPopupMenu = new QMenu(this);
    ProductsGridPopupMenu->setObjectName(QStringLiteral("ProductsGridPopupMenu"));
    const QIcon copyIcon = ui::standardIcon(style(), QStyle::SP_FileDialogDetailedView);
    // The two copy actions get their handlers in TProductList::AttachGrid; without that call they
    // do nothing.
    CopyProductOrderCodetoClipboard1 =
        ProductsGridPopupMenu->addAction(copyIcon, QStringLiteral("Copy Product Order Code to clipboard"));
    CopyProductOrderCodetoClipboard1->setObjectName(QStringLiteral("CopyProductOrderCodetoClipboard1"));
    CopyProductShortCodetoclipboard1 =
        ProductsGridPopupMenu->addAction(copyIcon, QStringLiteral("Copy Product Short Code to clipboard"));
    CopyProductShortCodetoclipboard1->setObjectName(QStringLiteral("CopyProductShortCodetoclipboard1"));
    ProductsGridPopupMenu->addSeparator();
    FindInList1 = ProductsGridPopupMenu->addAction(QStringLiteral("Find in the list..."));
    FindInList1->setObjectName(QStringLiteral("FindInList1"));
    FindInList1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    FindInList1->setShortcutContext(Qt::WindowShortcut);
    addAction(FindInList1); // the shortcut works while the menu is closed
    connect(FindInList1, &QAction::triggered, this, &TProductsGrid::ShowFindDialog);
    ProductsGridPopupMenu->addSeparator();
    Exit1 = ProductsGridPopupMenu->addAction(QStringLiteral("Exit")); // only closes the menu
    Exit1->setObjectName(QStringLiteral("Exit1"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Scroll areas report the position relative to the viewport, so it is mapped from there and
    // not from the grid, whose headers would shift the menu.
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { ProductsGridPopupMenu->popup(viewport()->mapToGlobal(p)); });
}

void TProductsGrid::SetDataSource(TDataSource *source)
{
    TProductsGridModel *old = m_model;
    m_model = source ? new TProductsGridModel(source, this) : nullptr;
    setModel(m_model);
    // Deleted only after setModel has moved the view to the new model, so the view does not hold a
    // model that is gone.
    delete old;
    if (!m_model)
        return;
    // The widths as laid out, widened only where this desktop's font would cut the title.
    const QList<TGridColumn> &columns = ProductGridColumns();
    // Runs after setModel, because the header has no sections to size before it has a model.
    for (int i = 0; i < columns.size(); ++i)
        setColumnWidth(i, std::max(columns[i].Width, horizontalHeader()->sectionSizeHint(i)));
    // setModel created a new selection model, so this connection has to be made after it, on each
    // change of source. Comparing the rows first ends the loop: a change that came from the source
    // finds the rows equal and is not sent back.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid() && m_model->Source() && m_model->Source()->currentRow() != current.row())
                    m_model->Source()->setCurrentRow(current.row());
            });
    connect(source, &TDataSource::currentRowChanged, this, &TProductsGrid::FollowCurrentRow);
    // A reset drops the view's current cell. This is connected after setModel, so the view's own
    // reset has already run when the row is put back.
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { FollowCurrentRow(m_model->Source() ? m_model->Source()->currentRow() : -1); });
    FollowCurrentRow(source->currentRow());
}

// Moves the current cell to the source's row. Rows out of range, such as -1 for none, are ignored,
// and so is the row the grid is already on, which is the case when the user moved there in the
// grid.
void TProductsGrid::FollowCurrentRow(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex now = currentIndex();
    if (now.isValid() && now.row() == row)
        return;
    // The column is kept, so stepping with the navigator goes straight down. NoUpdate moves the
    // current cell without touching what the user has selected.
    const QModelIndex target = m_model->index(row, now.isValid() ? now.column() : 0);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    scrollTo(target);
}

QString TProductsGrid::ColumnFieldName(int column) const
{
    const QList<TGridColumn> &columns = ProductGridColumns();
    // A column out of range gives an empty name.
    return column >= 0 && column < columns.size() ? columns[column].FieldName : QString();
}

int TProductsGrid::ShownColumn(const QModelIndex &index) const
{
    // If Cost, logical column 3, has been dragged to the front, its visual index is 0 and the
    // result is 1.
    return horizontalHeader()->visualIndex(index.column()) + 1;
}

QString TProductsGrid::SelectionText() const
{
    if (!m_model)
        return {};
    QModelIndexList cells = selectionModel()->selectedIndexes();
    // With nothing selected the current cell alone is copied.
    if (cells.isEmpty() && currentIndex().isValid())
        cells << currentIndex();
    if (cells.isEmpty())
        return {};
    // The bounding rows and shown columns of the selection; cells outside it stay empty.
    QMap<int, QMap<int, QString>> grid;
    QSet<int> shown;
    for (const QModelIndex &i : cells) {
        // Keyed by the place on screen, so the text follows the order the user sees after dragging
        // columns.
        const int v = horizontalHeader()->visualIndex(i.column());
        grid[i.row()][v] = m_model->CellText(i.row(), i.column());
        shown.insert(v);
    }
    QList<int> cols(shown.begin(), shown.end());
    std::sort(cols.begin(), cols.end());
    QStringList lines;
    // Only rows and columns that hold a selected cell appear. With A selected in row 2, shown
    // column 0, and B in row 4, shown column 3, the result is two lines of two fields: A and an
    // empty one, then an empty one and B. Rows come out in order because QMap sorts its keys.
    for (auto r = grid.cbegin(); r != grid.cend(); ++r) {
        QStringList cellsOut;
        for (int v : cols)
            cellsOut << r.value().value(v);
        lines << cellsOut.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void TProductsGrid::CopySelection()
{
    QApplication::clipboard()->setText(SelectionText());
}

bool TProductsGrid::FindText(const QString &text)
{
    if (!m_model || text.isEmpty() || m_model->rowCount() == 0)
        return false;
    const int rows = m_model->rowCount();
    const int cols = m_model->columnCount();
    const QModelIndex now = currentIndex();
    int row = now.isValid() ? now.row() : 0;
    // Without a current cell the position starts at -1, one before the first, so the first step
    // tests row 0, shown column 0.
    int shown = now.isValid() ? horizontalHeader()->visualIndex(now.column()) : -1;
    // Every cell once, starting after the current one.
    for (qint64 step = 0; step < qint64(rows) * cols; ++step) {
        // With 2 rows and 3 columns and the last cell current, the first step wraps to row 0,
        // column 0, and the sixth tests the starting cell itself. A text found only there is
        // therefore still a hit. The counter is 64-bit so that rows times columns cannot overflow.
        if (++shown >= cols) {
            shown = 0;
            row = (row + 1) % rows;
        }
        // The search runs in the order shown, while the model needs the logical column.
        const int column = horizontalHeader()->logicalIndex(shown);
        if (m_model->CellText(row, column).contains(text, Qt::CaseInsensitive)) {
            const QModelIndex hit = m_model->index(row, column);
            // Making the hit current also moves the source's row, through the connection in
            // SetDataSource, so the next search goes on from here.
            selectionModel()->setCurrentIndex(hit, QItemSelectionModel::ClearAndSelect);
            scrollTo(hit);
            return true;
        }
    }
    return false;
}

void TProductsGrid::ShowFindDialog()
{
    // Built on first use and kept afterwards, so the last search text is still there when it opens
    // again. As a child of the grid it is destroyed with it.
    if (!FindDialog) {
        FindDialog = new QDialog(this, Qt::Tool);
        FindDialog->setObjectName(QStringLiteral("FindDialog"));
        FindDialog->setWindowTitle(QStringLiteral("Find"));
        auto *h = new QHBoxLayout(FindDialog);
        auto *label = new QLabel(QStringLiteral("Find what:"), FindDialog);
        auto *edit = new QLineEdit(FindDialog);
        edit->setObjectName(QStringLiteral("FindEdit"));
        label->setBuddy(edit);
        auto *next = new QPushButton(QStringLiteral("Find Next"), FindDialog);
        // Enter in the text box then starts the search.
        next->setDefault(true);
        auto *status = new QLabel(FindDialog);
        status->setObjectName(QStringLiteral("FindStatus"));
        h->addWidget(label);
        h->addWidget(edit);
        h->addWidget(next);
        h->addWidget(status);
        connect(next, &QPushButton::clicked, this, [this, edit, status] {
            status->setText(FindText(edit->text()) ? QString() : QStringLiteral("Not found"));
        });
    }
    FindDialog->show();
    FindDialog->raise();
    FindDialog->activateWindow();
    if (auto *edit = FindDialog->findChild<QLineEdit *>())
        edit->setFocus();
}

void TProductsGrid::keyPressEvent(QKeyEvent *event)
{
    // Repeats the search from the grid with the text in the dialog, even when that has been
    // closed. Before the dialog has been opened once there is no text to look for, and the key
    // falls through to the base class.
    if (event == QKeySequence::FindNext && FindDialog) {
        if (auto *edit = FindDialog->findChild<QLineEdit *>())
            FindText(edit->text());
        event->accept();
        return;
    }
    // The view's own copy takes just the current cell; this one takes the whole selection. It must
    // stay ahead of the test for Insert below, which would swallow Ctrl+Insert where the platform
    // uses that for copying.
    if (event == QKeySequence::Copy) {
        CopySelection();
        event->accept();
        return;
    }
    if (event == QKeySequence::Paste || event == QKeySequence::Cut || event->key() == Qt::Key_Delete
        || event->key() == Qt::Key_Insert) {
        // Accepting the event also keeps these keys from travelling on to the parent widgets.
        event->accept(); // read-only: nothing to change
        return;
    }
    QTableView::keyPressEvent(event);
}
