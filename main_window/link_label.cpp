#include "main_window/link_label.h"

#include <QEvent>
#include <QMouseEvent>

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    QPalette link = palette();
    link.setColor(QPalette::Active, QPalette::WindowText, link.color(QPalette::Link));
    link.setColor(QPalette::Inactive, QPalette::WindowText, link.color(QPalette::Link));
    setPalette(link);
    updateCursor();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (isEnabled() && event->button() == Qt::LeftButton &&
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
