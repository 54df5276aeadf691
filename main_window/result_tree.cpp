#include "main_window/result_tree.h"

#include "artwork/artwork.h"
#include "common/gbk.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>

namespace {

// The platform's tree joins its nodes with dotted lines; Qt's Windows style draws them, the
// desktop's own style usually does not. Only the branch area is drawn that way.
class BranchLineStyle final : public QProxyStyle
{
public:
    BranchLineStyle() : m_lines(QStyleFactory::create(QStringLiteral("Windows"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_IndicatorBranch && m_lines) {
            m_lines->drawPrimitive(element, option, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    std::unique_ptr<QStyle> m_lines;
};

// One for every tree, living as long as the application: a widget's style must outlive the
// widget and its children, which look at it while they are destroyed.
QStyle* branchLineStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new BranchLineStyle;
        style->setParent(qApp);
    }
    return style;
}

void collectLines(const QTreeWidgetItem* item, int level, std::vector<TreeLine>& lines)
{
    lines.push_back({level, resultNodeBytes(item)});
    for (int i = 0; i < item->childCount(); ++i)
        collectLines(item->child(i), level + 1, lines);
}

int countNodes(const QTreeWidgetItem* item)
{
    int count = 1;
    for (int i = 0; i < item->childCount(); ++i)
        count += countNodes(item->child(i));
    return count;
}

} // namespace

ResultNode::ResultNode(QByteArray bytes) : m_bytes(std::move(bytes))
{
    setFlags(flags() | Qt::ItemIsEditable);
}

QVariant ResultNode::data(int column, int role) const
{
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        const QVariant edited = QTreeWidgetItem::data(column, role);
        return edited.isValid() ? edited : QVariant(fromGbk(m_bytes));
    }
    if (column == 0 && role == Qt::DecorationRole) {
        if (const auto* tree = qobject_cast<const ResultTree*>(treeWidget()))
            return tree->nodeIcon();
    }
    return QTreeWidgetItem::data(column, role);
}

QByteArray ResultNode::bytes() const
{
    const QVariant edited = QTreeWidgetItem::data(0, Qt::DisplayRole);
    if (!edited.isValid())
        return m_bytes;
    const QString text = edited.toString();
    return text == fromGbk(m_bytes) ? m_bytes : toGbk(text);
}

QByteArray resultNodeBytes(const QTreeWidgetItem* item)
{
    if (const auto* node = dynamic_cast<const ResultNode*>(item))
        return node->bytes();
    return toGbk(item->text(0));
}

ResultTree::ResultTree(QWidget* parent) : QTreeWidget(parent), m_nodeIcon(glyph("document"))
{
    setStyle(branchLineStyle());
    setHeaderHidden(true);
    setColumnCount(1);
    setIndentation(19);
    setRootIsDecorated(true);
    setIconSize(QSize(16, 16));
    // Every row is one line of text beside a 16-pixel image; the view need not measure them.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
}

ResultTree::~ResultTree() = default;

QTreeWidgetItem* ResultTree::showListing(const QByteArray& rootText,
                                         const std::vector<QByteArray>& children)
{
    clear();
    auto* root = new ResultNode(rootText);
    QList<QTreeWidgetItem*> nodes;
    nodes.reserve(qsizetype(children.size()));
    for (const QByteArray& child : children)
        nodes.append(new ResultNode(child));
    // Children first, then the root into the tree: one insertion, laid out once.
    root->addChildren(nodes);
    addTopLevelItem(root);
    root->setExpanded(true);
    return root;
}

std::vector<TreeLine> ResultTree::lines() const
{
    std::vector<TreeLine> lines;
    lines.reserve(size_t(nodeCount()));
    for (int i = 0; i < topLevelItemCount(); ++i)
        collectLines(topLevelItem(i), 0, lines);
    return lines;
}

int ResultTree::nodeCount() const
{
    int count = 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        count += countNodes(topLevelItem(i));
    return count;
}

void ResultTree::mousePressEvent(QMouseEvent* event)
{
    // The platform's tree keeps its selection on a right click; the context menu (which Qt
    // raises separately) acts on whatever is selected.
    if (event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

QItemSelectionModel::SelectionFlags ResultTree::selectionCommand(const QModelIndex& index,
                                                                 const QEvent* event) const
{
    // A click on empty space leaves the selection alone, so that a double click there browses
    // the selected node.
    if (!index.isValid() && event && event->isPointerEvent())
        return QItemSelectionModel::NoUpdate;
    return QTreeWidget::selectionCommand(index, event);
}
