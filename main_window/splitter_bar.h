#pragma once

#include <QWidget>

#include <functional>

// A vertical bar that resizes the pane on its left. A drag is shown as a moving line and
// applied on release; each proposed width is put to `canResize`, which may refuse the step.
class SplitterBar final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinPane = 30;

    explicit SplitterBar(QWidget* parent);

    std::function<void(int& newSize, bool& accept)> canResize;

signals:
    void resized(int newSize);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int proposedSize(const QPoint& parentPos) const;

    QWidget* m_line = nullptr;
    int m_grabOffset = 0;
    int m_acceptedSize = -1;
};
