#include "server_info/reply_feed.h"

#include "common/gbk.h"

#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

ReplyFeed::ReplyFeed(QTextEdit* box) : QObject(box), m_box(box) {}

QString ReplyFeed::truncatedNote()
{
    return QStringLiteral("（回复超过 1 MB，其余部分未显示）");
}

bool ReplyFeed::addPiece(const QByteArray& piece)
{
    if (m_full)
        return false;
    const qsizetype room = kShownReplyBytes - m_taken;
    m_full = piece.size() > room;
    const QByteArray taken = m_full ? piece.left(room) : piece;
    m_taken += taken.size();
    // The box holds text: a zero byte ends what can be shown of the piece.
    const qsizetype zero = taken.indexOf('\0');
    enqueue(zero < 0 ? taken : taken.left(zero));
    if (m_full)
        enqueue(toGbk(truncatedNote()));
    return !m_full;
}

void ReplyFeed::reset()
{
    m_queue.clear();
    m_taken = 0;
    m_full = false;
}

void ReplyFeed::enqueue(const QByteArray& bytes)
{
    m_queue.emplace_back().bytes = bytes;
    // A short piece shows at once; one behind others waits for its turn.
    if (m_queue.size() == 1 && !m_stepPosted)
        step();
}

// The next slice of an entry as the box shows it: CR LF, a lone CR and a lone LF each end one
// line, and a line is broken after kLineChars characters. The last slice ends the entry's line.
QString ReplyFeed::nextSlice(Entry& entry)
{
    const qsizetype n = std::min(kStepBytes, entry.bytes.size() - entry.inserted);
    const QString decoded =
        entry.decoder.decode(QByteArrayView(entry.bytes).sliced(entry.inserted, n));
    entry.inserted += n;
    QString text;
    text.reserve(decoded.size() + decoded.size() / kLineChars + 2);
    for (const QChar c : decoded) {
        if (c == QLatin1Char('\n') && entry.afterCr) {
            entry.afterCr = false;
            continue;
        }
        entry.afterCr = c == QLatin1Char('\r');
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            text += QLatin1Char('\n');
            entry.run = 0;
            continue;
        }
        if (entry.run == kLineChars) {
            text += QLatin1Char('\n');
            entry.run = 0;
        }
        text += c;
        ++entry.run;
    }
    if (entry.inserted == entry.bytes.size())
        text += QLatin1Char('\n');
    return text;
}

void ReplyFeed::step()
{
    m_stepPosted = false;
    if (!m_box)
        return;
    qsizetype budget = kStepBytes;
    while (!m_queue.empty() && budget > 0) {
        Entry& entry = m_queue.front();
        QTextCursor cursor(m_box->document());
        cursor.movePosition(QTextCursor::End);
        // Each piece is a new line entry, also after text the user typed at the end.
        if (entry.inserted == 0 && !cursor.atBlockStart())
            cursor.insertText(QStringLiteral("\n"));
        budget -= std::min(kStepBytes, entry.bytes.size() - entry.inserted);
        cursor.insertText(nextSlice(entry));
        if (entry.inserted == entry.bytes.size())
            m_queue.pop_front();
    }
    if (!m_queue.empty()) {
        m_stepPosted = true;
        QTimer::singleShot(0, this, &ReplyFeed::step);
    }
}
