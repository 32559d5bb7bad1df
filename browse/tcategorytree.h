#pragma once
// The category tree: a click lists the products of the selected node and grows the node's
// children from the category values below it, one level at a time.

#include "splittext.h"
#include "tmergepanel.h"

#include <QList>
#include <QSet>
#include <QObject>
#include <QPixmap>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TDM;
class TProductList;

class TCategoryTree : public QObject {
    Q_OBJECT
public:
    // Takes over the tree widget's events, settings and popup menu.
    TCategoryTree(QTreeWidget *tree, TProductList *productList, QObject *parent = nullptr);

    void ProductTreeView1Click();
    void ProductTreeView1Changing(QTreeWidgetItem *selectedBefore);
    void ProductTreeView1KeyUp();
    void ProductTreeView1MouseEnter();
    void ProductTreeView1Exit();
    void ProductTreeViewCollapseBtnClick();
    void ProductTreeViewExpandBtnClick();
    void FullCollapseThisTreeItem1Click();

    QString GetRootNodeText();
    static QString GetCategoryPath(QTreeWidgetItem *Node, const QString &RootText);
    static QTreeWidgetItem *FindChildNode(QTreeWidgetItem *Node, const QString &Text);
    static bool IsNodeBold(QTreeWidgetItem *Node);
    static void SetNodeBold(QTreeWidgetItem *Node, bool Bold);
    static int NodeLevel(QTreeWidgetItem *Node);
    void SetTreeviewContainers(const QString &RootText, QTreeWidgetItem *Node);

    QTreeWidget *ProductTreeView1;
    TProductList *ProductList;
    TDM *DM = nullptr;
    QLabel *ManufacturerLbl = nullptr;
    TMergePanel MergePanel;
    const QList<QPixmap> *TreeImages = nullptr;
    std::function<void()> RevealGridPanel;
    // What a mouse click or key release in the tree runs; empty: ProductTreeView1Click.
    std::function<void()> ClickHandler;
    TSplitArray fSplitArray;

    QMenu *TreeviewPopupMenu;
    QAction *FullCollapseThisTreeItem1;

signals:
    // A click reached the tree (not dropped as busy): the search heading and the quick find
    // reset now, before anything is loaded.
    void SearchReset();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool Busy() const;
    void Click();
    QTreeWidgetItem *AddCategoryNode(QTreeWidgetItem *parent, const QString &text);

    // Keys whose press reached the tree: a release whose press went to another control (Enter
    // in the search box, which then focuses the tree) is not a key of the tree's.
    QSet<int> fKeysPressedHere;
};
