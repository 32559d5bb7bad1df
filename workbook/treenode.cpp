/*
 * Adds nodes with normal and selected images to a product tree, and opens whole branches.
 */
#include "treenode.h"

#include <QIcon>
#include <QTreeWidget>

QTreeWidgetItem *AddTreeNode(QTreeWidget *tree, QTreeWidgetItem *parent, const QString &text,
                             const QList<QPixmap> &images, int imageIndex, int selectedIndex)
{
    // Without a parent the node is appended at the top level. Either way Qt's tree owns it, so
    // callers must not delete the returned pointer while also keeping it in use.
    auto *node = parent ? new QTreeWidgetItem(parent, QStringList(text))
                        : new QTreeWidgetItem(tree, QStringList(text));
    QIcon icon;
    if (imageIndex >= 0 && imageIndex < images.size())
        icon.addPixmap(images[imageIndex], QIcon::Normal);
    if (selectedIndex >= 0 && selectedIndex < images.size())
        icon.addPixmap(images[selectedIndex], QIcon::Selected);
    node->setIcon(0, icon);
    // The indexes are stored as given, even when they are out of range and added no picture.
    node->setData(0, ImageIndexRole, imageIndex);
    node->setData(0, SelectedIndexRole, selectedIndex);
    return node;
}

void ExpandTreeNode(QTreeWidgetItem *node)
{
    if (!node)
        return;
    node->setExpanded(true);
    for (int i = 0; i < node->childCount(); ++i)
        ExpandTreeNode(node->child(i));
}
