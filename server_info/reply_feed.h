#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>

#include <deque>

class QTextEdit;

// Puts a server's reply into the server information box, piece by piece, each piece a new line
// entry. The box holds at most kShownReplyBytes of one reply; then a line says the rest was not
// shown. A piece is converted and inserted a slice per turn of the event loop, and a line without
// breaks is broken every kLineChars characters: the text layout's cost grows with the square of a
// line's length, and no step may hold the window for more than a few milliseconds.
class ReplyFeed final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kShownReplyBytes = 1024 * 1024;
    static constexpr qsizetype kLineChars = 1024;
    static constexpr qsizetype kStepBytes = 2048;

    explicit ReplyFeed(QTextEdit* box);

    // One arrival of data. Returns false once the reply has reached its limit: the caller ends
    // the probe, and further pieces are ignored.
    bool addPiece(const QByteArray& piece);
    // A new reply: nothing queued, nothing counted.
    void reset();

    // "（回复超过 1 MB，其余部分未显示）"
    static QString truncatedNote();

private:
    struct Entry
    {
        QByteArray bytes; // GBK, without a zero byte
        qsizetype inserted = 0;
        QStringDecoder decoder{"GBK"}; // a character may span two slices
        bool afterCr = false;          // a CR ended the last slice: an LF next belongs to it
        qsizetype run = 0;             // characters since the last line break
    };

    void enqueue(const QByteArray& bytes);
    void step();
    QString nextSlice(Entry& entry);

    QPointer<QTextEdit> m_box;
    std::deque<Entry> m_queue;
    qsizetype m_taken = 0; // bytes of the reply taken so far
    bool m_full = false;
    bool m_stepPosted = false;
};
