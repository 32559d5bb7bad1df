#pragma once
// Nodes of the category tree carry two places of the tree's image list: one drawn normally and
// one while selected. The places are kept on the node so they can be read back.

#include <QList>
#include <QPixmap>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

enum TreeNodeRole {
    ImageIndexRole = 0x0100 + 1,    // Qt::UserRole + 1
    SelectedIndexRole = 0x0100 + 2
};

// Adds a node at the top level of the tree, or under parent when given.
QTreeWidgetItem *AddTreeNode(QTreeWidget *tree, QTreeWidgetItem *parent, const QString &text,
                             const QList<QPixmap> &images, int imageIndex, int selectedIndex);

// Expands the node together with every node below it.
void ExpandTreeNode(QTreeWidgetItem *node);
