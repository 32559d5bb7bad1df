/*
 * Drives the category tree: a click loads the products of the current node into the list and grows
 * the node's children from the database. Mouse and key releases pass through eventFilter to Click,
 * which runs ClickHandler if one is set and ProductTreeView1Click otherwise. Bold type marks a
 * node as loaded, and the mark goes when the selection moves away. While SetTreeviewContainers
 * merges, DM->fProcessIsActive is set, and clicks, bold changes and focus by mouse are ignored
 * until it clears.
 */
#include "tcategorytree.h"

#include "adodb.h"
#include "busycursor.h"
#include "categorymerge.h"
#include "desktop.h"
#include "failurereport.h"
#include "processguard.h"
#include "programtexts.h"
#include "standardicon.h"
#include "tdm.h"
#include "tproductlist.h"
#include "treenode.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QStyle>
#include <QTreeWidget>

namespace {

// The merge's view of a tree node's children; new ones go in at their sorted place.
class TreeChildren : public TCategoryChildren {
public:
    TreeChildren(QTreeWidgetItem *node, std::function<QTreeWidgetItem *(QTreeWidgetItem *, const QString &)> add)
        : m_node(node), m_add(std::move(add)) {}
    int ChildCount() const override { return m_node->childCount(); }
    QString ChildText(int i) const override { return m_node->child(i)->text(0); }
    // An insertion at the sorted place shifts the later children, so an index passed to ChildText
    // holds only until the next AddChild.
    void AddChild(const QString &text) override { m_add(m_node, text); }

private:
    QTreeWidgetItem *m_node;
    std::function<QTreeWidgetItem *(QTreeWidgetItem *, const QString &)> m_add;
};

} // namespace

TCategoryTree::TCategoryTree(QTreeWidget *tree, TProductList *productList, QObject *parent)
    : QObject(parent), ProductTreeView1(tree), ProductList(productList)
{
    tree->setAccessibleName(QStringLiteral("Categories"));
    tree->setIndentation(19);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSortingEnabled(false); // children go in at their sorted place
    tree->setExpandsOnDoubleClick(true);

    // Without the focus the selected node shows no highlight.
    QPalette pal = tree->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Base));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::Text));
    tree->setPalette(pal);

    // Keys, focus and mouse entry are watched on the tree, mouse buttons on its viewport, so the
    // filter goes on both.
    tree->installEventFilter(this);
    tree->viewport()->installEventFilter(this);
    // The previous node loses its bold mark as soon as the current item changes, so coming back to
    // it later loads it afresh.
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *, QTreeWidgetItem *previous) { ProductTreeView1Changing(previous); });

    TreeviewPopupMenu = new QMenu(tree);
    TreeviewPopupMenu->setObjectName(QStringLiteral("TreeviewPopupMenu"));
    FullCollapseThisTreeItem1 = TreeviewPopupMenu->addAction(ui::standardIcon(tree->style(), QStyle::SP_ArrowUp),
                                                             QStringLiteral("Collapse this tree item"));
    FullCollapseThisTreeItem1->setObjectName(QStringLiteral("FullCollapseThisTreeItem1"));
    connect(FullCollapseThisTreeItem1, &QAction::triggered, this, &TCategoryTree::FullCollapseThisTreeItem1Click);
    TreeviewPopupMenu->addSeparator();
    TreeviewPopupMenu->addAction(QStringLiteral("Exit")); // these only close the menu
    TreeviewPopupMenu->addSeparator();
    for (int i = 0; i < 3; ++i)
        TreeviewPopupMenu->addAction(QStringLiteral(" "));
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling view the point is given in viewport coordinates, hence the mapping through
    // the viewport and not the tree.
    connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        TreeviewPopupMenu->popup(ProductTreeView1->viewport()->mapToGlobal(p));
    });
}

// Without a DM the tree counts as idle. The flag matters because the merge processes messages, and
// a click let in that way would use the same query again.
bool TCategoryTree::Busy() const
{
    return DM && DM->fProcessIsActive;
}

bool TCategoryTree::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ProductTreeView1->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Let the view finish the click (selection, expanding) first.
            ProductTreeView1->viewport()->removeEventFilter(this);
            // With the filter off, this call reaches the viewport directly instead of coming back
            // here.
            QCoreApplication::sendEvent(watched, event);
            // Put back before Click, because handling the click processes further messages.
            ProductTreeView1->viewport()->installEventFilter(this);
            Click();
            // The viewport has already had this release; returning true keeps it from arriving a
            // second time.
            return true;
        }
    } else if (watched == ProductTreeView1) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Every press is offered first; one that a shortcut takes never arrives as a press.
            fShortcutTookAKey = true;
            break;
        case QEvent::KeyPress:
            // The press did arrive, so no shortcut took it, and its release will count as a click.
            fShortcutTookAKey = false;
            fKeysPressedHere.insert(static_cast<QKeyEvent *>(event)->key());
            break;
        case QEvent::KeyRelease: {
            const auto *key = static_cast<QKeyEvent *>(event);
            // A held key sends repeated releases; only the real one counts, so holding an arrow
            // key loads once, at the end.
            if (key->isAutoRepeat())
                break;
            // A release whose press went elsewhere, or one after a shortcut took a key: the chord
            // was the shortcut's, and so are the releases of the keys held for it, in any order.
            if (fShortcutTookAKey || !fKeysPressedHere.contains(key->key())) {
                // With Ctrl+F as a shortcut, Ctrl arrives as a press but F does not. The first
                // release finds the flag set and clears the keys; the second finds its key missing
                // and is dropped as well.
                fShortcutTookAKey = false;
                fKeysPressedHere.clear();
                break;
            }
            fKeysPressedHere.remove(key->key());
            ProductTreeView1KeyUp();
            break;
        }
        case QEvent::FocusIn:
            fShortcutTookAKey = false;
            fKeysPressedHere.clear();
            break;
        case QEvent::Enter:
            ProductTreeView1MouseEnter();
            break;
        case QEvent::FocusOut:
            // A key still held when the focus leaves must not count as a click on return.
            fShortcutTookAKey = false;
            fKeysPressedHere.clear();
            ProductTreeView1Exit();
            break;
        default:
            break;
        }
    }
    return false;
}

// Inserts a child by binary search, which relies on the siblings already being in CategoryLessThan
// order; a child added in any other way must keep that order.
QTreeWidgetItem *TCategoryTree::AddCategoryNode(QTreeWidgetItem *parent, const QString &text)
{
    static const QList<QPixmap> none;
    QTreeWidgetItem *node = AddTreeNode(nullptr, nullptr, text, TreeImages ? *TreeImages : none, 0, 0);
    // Sorted place among the siblings: after every sibling that does not sort after it.
    int lo = 0, hi = parent->childCount();
    // Saws among Drills, Hammers, Tools: mid 1 is Hammers, so lo becomes 2; mid 2 is Tools, so hi
    // becomes 2, and Saws goes in at index 2.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (CategoryLessThan(text, parent->child(mid)->text(0)))
            hi = mid;
        else
            lo = mid + 1;
    }
    // insertChild accepts only an item that has no parent or tree yet; from here on the parent
    // owns the node.
    parent->insertChild(lo, node);
    return node;
}

// Counts the ancestors: 0 for the root, but also for a null node, so callers test for null
// themselves.
int TCategoryTree::NodeLevel(QTreeWidgetItem *Node)
{
    int level = 0;
    for (QTreeWidgetItem *p = Node ? Node->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

QString TCategoryTree::GetRootNodeText()
{
    QTreeWidgetItem *node = ProductTreeView1->currentItem();
    if (!node)
        return {};
    try {
        // The empty text makes ProductTreeView1Click stop, so a node at the deepest level neither
        // loads products nor grows.
        if (NodeLevel(node) >= kDeepestCategoryLevel)
            return {};
        while (node->parent())
            node = node->parent();
        return node->text(0);
    } catch (const std::exception &e) {
        ui::messageDlg(ui::kindOf(e) + QLatin1Char(' ') + ui::textOf(e)
                           + QStringLiteral("\r\nUnknown or unexpected error has occurred at GetRootNodeText - Level ")
                           + QString::number(NodeLevel(ProductTreeView1->currentItem())),
                       ui::Icon::None, ui::Button::Ok);
        return {};
    }
}

// Joins the texts from the node up to the child of the root, leaving the root out: Saws under
// Tools gives Tools\Saws. For the root itself the result is its own text. Node must not be null.
QString TCategoryTree::GetCategoryPath(QTreeWidgetItem *Node, const QString &RootText)
{
    QString s = Node->text(0);
    QTreeWidgetItem *n = Node;
    while (n->parent() && n->parent()->text(0) != RootText) {
        n = n->parent();
        s = n->text(0) + QLatin1Char('\\') + s;
    }
    return s;
}

QTreeWidgetItem *TCategoryTree::FindChildNode(QTreeWidgetItem *Node, const QString &Text)
{
    if (!Node)
        return nullptr;
    for (int i = 0; i < Node->childCount(); ++i)
        if (SameCategoryText(Node->child(i)->text(0), Text))
            return Node->child(i);
    return nullptr;
}

bool TCategoryTree::IsNodeBold(QTreeWidgetItem *Node)
{
    return Node && Node->font(0).bold();
}

void TCategoryTree::SetNodeBold(QTreeWidgetItem *Node, bool Bold)
{
    if (!Node || Node->font(0).bold() == Bold)
        return;
    QFont f = Node->font(0);
    f.setBold(Bold);
    Node->setFont(0, f);
}

void TCategoryTree::ProductTreeView1Click()
{
    if (Busy())
        return;
    // Sent before the root text is checked, so a click on a node of the deepest level still resets
    // the search.
    emit SearchReset();
    const QString rootText = GetRootNodeText();
    if (rootText.isEmpty())
        return;
    ui::setScreenCursor(ui::ScreenCursor::HourGlass);
    ui::processMessages();

    QTreeWidgetItem *node = ProductTreeView1->currentItem();
    const int level = NodeLevel(node);
    if (level == 0) {
        ProductList->LoadCategoryProducts(rootText, QString());
        // The root's products are loaded on every click, but its children are fetched only while
        // it has none.
        if (node->childCount() == 0)
            SetTreeviewContainers(rootText, node);
        SetNodeBold(node, true);
    } else if (!IsNodeBold(node)) {
        // A node that is already bold skips all this; clicking it again only refreshes the record
        // count.
        const QString path = GetCategoryPath(node, rootText);
        ProductList->LoadCategoryProducts(rootText, path + QLatin1Char('%'));
        SetTreeviewContainers(rootText, node);
        if (ManufacturerLbl)
            ManufacturerLbl->setText(VendorName + QLatin1Char('\\') + path);
        // With 12 products and 3 children the node turns bold. With 3 and 3 it stays plain, and
        // the next click loads it again.
        if (DM->PLRN->RecordCount() != node->childCount()) {
            if (RevealGridPanel)
                RevealGridPanel();
            SetNodeBold(node, true);
        }
    }
    ProductList->ShowRecordCnt();
    ui::setScreenCursor(ui::ScreenCursor::Normal);
    ui::processMessages();
}

// Queries the categories below Node and adds the missing ones. Children already there stay, so
// repeating the call adds no duplicates.
void TCategoryTree::SetTreeviewContainers(const QString &RootText, QTreeWidgetItem *Node)
{
    const int level = NodeLevel(Node);
    TADOQuery *q = DM->ADOReadWrite;
    TCategoryMerge merge;
    QString statement;
    {
        // Clean-up, in this order, whichever way the merge ends.
        struct CleanUp {
            // Declared ahead of the try block, so the destructor runs after the catch block too:
            // the tree stays busy while an error message is open.
            TCategoryTree *tree;
            ~CleanUp()
            {
                ui::setScreenCursor(ui::ScreenCursor::Normal);
                tree->ProductTreeView1->setUpdatesEnabled(true);
                // Cleared before messages are processed, so events handled there find the tree
                // idle again.
                tree->DM->fProcessIsActive = false;
                ui::processMessages();
                tree->MergePanel.Hide();
            }
        } cleanUp{this};
        // Set before the first processMessages, so clicks waiting in the queue are ignored.
        DM->fProcessIsActive = true;
        ui::setScreenCursor(ui::ScreenCursor::HourGlass);
        ProductTreeView1->setUpdatesEnabled(false);
        ui::processMessages();
        try {
            // The query belongs to DM and may hold an earlier statement; Add would only append to
            // it.
            q->Close();
            q->SQL().Clear();
            statement = CategoryStatement(DM->SQLDatabaseName, RootText, Node->text(0),
                                          Node->text(0) == RootText ? QString() : GetCategoryPath(Node, RootText));
            q->SQL().Add(statement);
            q->Open();
            const int n = q->RecordCount();
            if (n > TMergePanel::kPanelThreshold)
                MergePanel.Show(n);
            // Rows too short for this level are counted but not reported, so i can jump, say from
            // 2 to 5.
            merge.RowMerged = [this](int i, int) { MergePanel.Advance(i); };
            TreeChildren children(Node, [this](QTreeWidgetItem *p, const QString &t) { return AddCategoryNode(p, t); });
            MergeCategories(*q, level, Node->text(0), children, merge);
            fSplitArray = merge.SplitArray;
        } catch (const std::exception &e) {
            // merge is declared outside the try block, so the segments and candidate reached
            // before the failure can still be read.
            fSplitArray = merge.SplitArray;
            MergePanel.Hide();
            // If no row had yielded a candidate yet, the message names the statement instead.
            const QString container = merge.HaveCandidate ? merge.LastCandidate : statement;
            ui::applicationMessageBox(ui::applicationTitle(),
                                      QStringLiteral("SetTreeviewContainers encountered an error! The affected container is ")
                                          + container + QStringLiteral("\r\nThe error was...\r\n") + ui::textOf(e),
                                      ui::Icon::Information, ui::Button::Ok);
        }
    }
}

void TCategoryTree::ProductTreeView1Changing(QTreeWidgetItem *selectedBefore)
{
    if (!Busy())
        SetNodeBold(selectedBefore, false);
}

void TCategoryTree::ProductTreeView1KeyUp()
{
    Click();
}

// A handler replaces the default action altogether; it has to call ProductTreeView1Click itself if
// the node should still load.
void TCategoryTree::Click()
{
    if (ClickHandler)
        ClickHandler();
    else
        ProductTreeView1Click();
}

void TCategoryTree::ProductTreeView1MouseEnter()
{
    QTreeWidget *t = ProductTreeView1;
    // Moving the mouse over the tree gives it the focus, but not during a merge or while it cannot
    // take input.
    if (!Busy() && t->isVisible() && t->isEnabled() && t->focusPolicy() != Qt::NoFocus)
        t->setFocus(Qt::MouseFocusReason);
}

void TCategoryTree::ProductTreeView1Exit()
{
    // The inactive palette set up front draws the selection without highlight.
    ProductTreeView1->viewport()->update();
}

void TCategoryTree::ProductTreeViewCollapseBtnClick()
{
    ProductTreeView1->collapseAll();
    ProductTreeView1->viewport()->update();
}

void TCategoryTree::ProductTreeViewExpandBtnClick()
{
    ProductTreeView1->expandAll();
}

void TCategoryTree::FullCollapseThisTreeItem1Click()
{
    QTreeWidgetItem *node = ProductTreeView1->currentItem();
    if (!node)
        return;
    // Removes the whole subtree instead of just folding it; takeChildren hands over ownership, so
    // the nodes are deleted here. The root grows again at its next click, while another node that
    // is still bold does so only after the selection has moved away and back.
    const QList<QTreeWidgetItem *> children = node->takeChildren();
    qDeleteAll(children);
}
