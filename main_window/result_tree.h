#pragma once

#include "listing/tree_export.h"

#include <QByteArray>
#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <vector>

// One node of the result tree. It keeps the exact bytes it was made from and shows them decoded
// only when drawn, so a page of 100,000 domains makes 100,000 small items and no texts up front.
// A text the user edits in place is kept as edited.
class ResultNode final : public QTreeWidgetItem
{
public:
    explicit ResultNode(QByteArray bytes);

    QVariant data(int column, int role) const override;
    // The bytes behind the node: those it was made from, or the user's edit in GBK (the original
    // bytes while the edit reads the same).
    QByteArray bytes() const;

private:
    QByteArray m_bytes;
};

// The result tree: dotted lines, expand buttons and root lines as the platform's tree draws them;
// a right click opens the context menu without moving the selection, and a click on empty space
// keeps it; nodes show one image.
class ResultTree final : public QTreeWidget
{
    Q_OBJECT
public:
    explicit ResultTree(QWidget* parent);
    ~ResultTree() override;

    // Replaces the whole tree by the root and its children, expanded. Returns the root.
    QTreeWidgetItem* showListing(const QByteArray& rootText,
                                 const std::vector<QByteArray>& children);
    // Every node in tree order with its depth, as the export writes them.
    std::vector<TreeLine> lines() const;
    // Number of nodes, the root included.
    int nodeCount() const;

    const QIcon& nodeIcon() const { return m_nodeIcon; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    QIcon m_nodeIcon;
};

// The exact bytes behind any node of the tree (see ResultNode::bytes).
QByteArray resultNodeBytes(const QTreeWidgetItem* item);
