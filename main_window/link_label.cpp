#include "main_window/link_label.h"

#include <QEvent>
#include <QMouseEvent>

#include <utility>

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    QPalette link = palette();
    link.setColor(QPalette::Active, QPalette::WindowText, link.color(QPalette::Link));
    link.setColor(QPalette::Inactive, QPalette::WindowText, link.color(QPalette::Link));
    setPalette(link);
    updateCursor();
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    m_secondPressOfDoubleClick = false;
    QLabel::mousePressEvent(event);
}

void LinkLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt's default treats it as a press, which would start a click of its own.
    QLabel::mouseDoubleClickEvent(event);
    // The second press of a double click: the platform's label reports one click, not two.
    if (event->button() == Qt::LeftButton)
        m_secondPressOfDoubleClick = true;
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool secondRelease = std::exchange(m_secondPressOfDoubleClick, false);
    if (!secondRelease && isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        emit clicked();
}

void LinkLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        updateCursor();
}

void LinkLabel::updateCursor()
{
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}
