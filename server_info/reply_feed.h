#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>

class QTextEdit;

// Puts a server's reply into the server information box, piece by piece, each piece a new line
// entry. The box holds at most kShownReplyBytes of one reply; then a line says the rest was not
// shown. A long piece goes in a slice per turn of the event loop and a line without breaks is
// broken every kLineChars characters: the text layout costs grow with the square of a line's
// length, and no step may hold the window for more than a few milliseconds.
class ReplyFeed final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kShownReplyBytes = 1024 * 1024;
    static constexpr qsizetype kLineChars = 1024;
    static constexpr qsizetype kStepChars = 2048;

    explicit ReplyFeed(QTextEdit* box);

    // One arrival of data. Returns false once the reply has reached its limit: the caller ends
    // the probe, and further pieces are ignored.
    bool addPiece(const QByteArray& piece);
    // A new reply: nothing queued, nothing counted.
    void reset();
    // Text still waiting for its turn.
    bool pending() const { return !m_queue.empty(); }

    // "（回复超过 1 MB，其余部分未显示）"
    static QString truncatedNote();

private:
    struct Entry
    {
        QString text;
        qsizetype inserted = 0;
    };

    void enqueue(QString text);
    void step();

    QPointer<QTextEdit> m_box;
    std::deque<Entry> m_queue;
    qsizetype m_taken = 0; // bytes of the reply taken so far
    bool m_full = false;
    bool m_stepPosted = false;
};
