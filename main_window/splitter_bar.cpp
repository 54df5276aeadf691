/*
 * A left press records where in the bar it was grabbed and shows a dark line over the bar. Each
 * move clamps the proposed width, offers it to canResize, and moves the line only when the step is
 * accepted. The release hides the line and emits resized with the last accepted width.
 * m_acceptedSize is -1 whenever no drag is under way.
 */
#include "main_window/splitter_bar.h"

#include <QMouseEvent>

#include <algorithm>

SplitterBar::SplitterBar(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::SplitHCursor);
    m_line = new QWidget(parent);
    m_line->setAutoFillBackground(true);
    QPalette dark = m_line->palette();
    dark.setColor(QPalette::Window, QColor(64, 64, 64));
    m_line->setPalette(dark);
    m_line->hide();
}

int SplitterBar::proposedSize(const QPoint& parentPos) const
{
    const int maxSize = parentWidget()->width() - width() - kMinPane;
    // Keeps at least kMinPane to the left and right of the bar, with the lower bound winning when
    // the two clash. For a 600-wide parent and a 4-wide bar, maxSize is 566, so a pointer at 590
    // grabbed 2 pixels in gives 566.
    return std::max(kMinPane, std::min(parentPos.x() - m_grabOffset, maxSize));
}

void SplitterBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_grabOffset = event->position().toPoint().x();
    m_acceptedSize = x();
    m_line->setGeometry(x(), y(), width(), height());
    m_line->raise();
    m_line->show();
}

void SplitterBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_acceptedSize < 0)
        return;
    int newSize = proposedSize(mapToParent(event->position().toPoint()));
    bool accept = true;
    if (canResize)
        canResize(newSize, accept);
    if (!accept)
        return;
    m_acceptedSize = newSize;
    m_line->move(newSize, y());
}

void SplitterBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_acceptedSize < 0)
        return;
    m_line->hide();
    const int size = m_acceptedSize;
    m_acceptedSize = -1;
    emit resized(size);
}
