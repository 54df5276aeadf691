#include "server_info/reply_feed.h"

#include "common/gbk.h"

#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace {

// The box shows line breaks only: CR LF, a lone CR and a lone LF each end one line. A zero byte
// ends what can be shown of a piece.
QString boxText(const QByteArray& piece)
{
    const qsizetype zero = piece.indexOf('\0');
    QString text = fromGbk(zero < 0 ? piece : piece.left(zero));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QString broken;
    qsizetype run = 0; // characters since the last line break
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            run = 0;
        } else if (++run > ReplyFeed::kLineChars) {
            if (broken.isEmpty())
                broken = text.left(i);
            broken += QLatin1Char('\n');
            run = 1;
        }
        if (!broken.isEmpty())
            broken += c;
    }
    return broken.isEmpty() ? text : broken;
}

} // namespace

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
    enqueue(boxText(taken) + QLatin1Char('\n'));
    if (m_full)
        enqueue(truncatedNote() + QLatin1Char('\n'));
    return !m_full;
}

void ReplyFeed::reset()
{
    m_queue.clear();
    m_taken = 0;
    m_full = false;
}

void ReplyFeed::enqueue(QString text)
{
    m_queue.push_back({std::move(text)});
    // A short piece shows at once; one behind others waits for its turn.
    if (m_queue.size() == 1 && !m_stepPosted)
        step();
}

void ReplyFeed::step()
{
    m_stepPosted = false;
    if (!m_box)
        return;
    qsizetype budget = kStepChars;
    while (!m_queue.empty() && budget > 0) {
        Entry& entry = m_queue.front();
        QTextCursor cursor(m_box->document());
        cursor.movePosition(QTextCursor::End);
        // Each piece is a new line entry, also after text the user typed at the end.
        if (entry.inserted == 0 && !cursor.atBlockStart())
            cursor.insertText(QStringLiteral("\n"));
        const qsizetype n = std::min(budget, entry.text.size() - entry.inserted);
        cursor.insertText(entry.text.mid(entry.inserted, n));
        entry.inserted += n;
        budget -= n;
        if (entry.inserted == entry.text.size())
            m_queue.pop_front();
    }
    if (!m_queue.empty()) {
        m_stepPosted = true;
        QTimer::singleShot(0, this, &ReplyFeed::step);
    }
}
