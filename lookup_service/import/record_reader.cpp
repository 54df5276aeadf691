#include "lookup_service/import/record_reader.h"

#include "lookup_service/import/line_parsers.h"

#include <algorithm>
#include <iterator>

namespace lookup {
namespace {

constexpr std::size_t kRejectedTextLength = 200;

// At most max bytes, not ending inside a UTF-8 sequence.
std::string cutText(std::string_view text, std::size_t max)
{
    if (text.size() <= max)
        return std::string(text);
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

} // namespace

RecordReader::RecordReader(const std::string& path, InputStop stop)
    : m_path(path), m_input(path, kMaxLineLength, 1 << 20, InputLines::Pipes::Wait, stop)
{
    std::size_t dataLines = 0;
    std::string_view line;
    while (m_pending.size() < kDetectionLines && dataLines < kDetectionDataLines &&
           m_input.next(line)) {
        m_pending.push_back(Pending{std::string(line), m_input.truncated()});
        if (!isBlankOrComment(line))
            ++dataLines;
    }
    if (dataLines == 0) {
        if (!m_input.error().empty())
            throw ImportError(path + ": " + m_input.error());
        throw ImportError(
            path + (m_pending.empty() ? ": the file is empty" : ": the file has no data lines"));
    }
    std::vector<std::string_view> lines;
    lines.reserve(m_pending.size());
    for (const Pending& pending : m_pending)
        lines.emplace_back(pending.text);
    const std::optional<DetectedFormat> detected = detectFormat(lines);
    if (!detected && !m_input.error().empty())
        throw ImportError(path + ": " + m_input.error());
    if (!detected)
        throw ImportError(path + ": unrecognised format (expected CSV, TSV, forward-DNS or "
                                 "passive-DNS JSON lines, or a zone file)");
    m_format = detected->format;
    m_parser = makeLineParser(*detected);
}

RecordReader::~RecordReader() = default;

bool RecordReader::nextLine(std::string_view& line, bool& truncated)
{
    if (m_pendingNext < m_pending.size()) {
        const Pending& pending = m_pending[m_pendingNext++];
        line = pending.text;
        truncated = pending.truncated;
    } else {
        if (!m_pending.empty()) {
            m_pending.clear();
            m_pending.shrink_to_fit();
            m_pendingNext = 0;
        }
        if (!m_input.next(line))
            return false;
        truncated = m_input.truncated();
    }
    ++m_stats.lines;
    return true;
}

void RecordReader::count(const LineOutcome& outcome, std::string_view line, std::size_t added)
{
    switch (outcome.kind) {
    case LineOutcome::Kind::Records:
        m_stats.records += std::int64_t(added);
        break;
    case LineOutcome::Kind::OtherType:
        ++m_stats.otherTypes;
        break;
    case LineOutcome::Kind::Nothing:
        break;
    case LineOutcome::Kind::Rejected:
        if (++m_stats.rejected == 1) {
            m_stats.firstRejectedLine = m_stats.lines;
            m_stats.firstRejectedText = cutText(line, kRejectedTextLength);
            m_stats.firstRejectedReason = std::string(outcome.reason) + std::string(outcome.detail);
        }
        break;
    }
}

void RecordReader::endOfInput(std::vector<ImportRecord>& out)
{
    m_finished = true;
    const std::size_t before = out.size();
    const LineOutcome last = m_parser->finish();
    count(last, {}, out.size() - before);
    if (!m_input.error().empty()) {
        m_stats.inputError = m_input.error();
        m_stats.inputErrorLine = m_input.lineNumber() + 1;
    }
}

bool RecordReader::next(std::vector<ImportRecord>& out, std::size_t max)
{
    const std::size_t fromCarry = std::min(max, m_carry.size());
    std::move(m_carry.begin(), m_carry.begin() + std::ptrdiff_t(fromCarry),
              std::back_inserter(out));
    m_carry.erase(m_carry.begin(), m_carry.begin() + std::ptrdiff_t(fromCarry));
    std::size_t given = fromCarry;
    while (given < max && !m_finished) {
        std::string_view line;
        bool truncated = false;
        if (!nextLine(line, truncated)) {
            endOfInput(out);
            break;
        }
        const std::size_t before = out.size();
        const LineOutcome outcome = truncated ? LineOutcome::rejected("line longer than 64 KiB")
                                              : m_parser->parse(line, out);
        const std::size_t added = out.size() - before;
        count(outcome, line, added);
        given += added;
        if (given > max) {
            // One line gave more than the batch has room for: the rest waits for the next call.
            const std::size_t spill = given - max;
            const auto from = out.end() - std::ptrdiff_t(spill);
            std::move(from, out.end(), std::back_inserter(m_carry));
            out.erase(from, out.end());
            given = max;
        }
    }
    return !(m_finished && m_carry.empty());
}

} // namespace lookup
