/*
 * Reads an import file into records in batches. The constructor reads the first lines to detect
 * the format and keeps them, so the chosen line parser parses them again. next() takes lines from
 * the innermost open source, replaying its queued lines before reading on, passes each line to the
 * parser and settles the outcome into the statistics. The lines of a record that spans several
 * lines are held until the record ends; when a rejected record asks for it, its later lines are
 * queued to be parsed on their own. A zone file's $INCLUDE pushes a new source, its end pops back
 * to the including file, and records beyond a batch's max wait in m_carry.
 */
#include "lookup_service/import/record_reader.h"

#include "lookup_service/import/line_parsers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/stat.h>

namespace lookup {
namespace {

// A first-rejected line longer than this is cut to this many bytes, or fewer when a UTF-8
// character would be split.
constexpr std::size_t kRejectedTextLength = 200;
// Detection reads on past bad lines at the top, within these.
constexpr std::size_t kDetectionBytes = 4 * kMaxLineLength;

// At most max bytes, not ending inside a UTF-8 sequence.
std::string cutText(std::string_view text, std::size_t max)
{
    if (text.size() <= max)
        return std::string(text);
    // The byte at end is the first one dropped; while it is a continuation byte, the cut moves
    // back. If bytes 199 to 201 form a three-byte character, text[200] is a continuation byte, so
    // end becomes 199 and the whole character goes.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

// The real path, or "" with errno set.
std::string realPath(const std::string& path)
{
    // With a null buffer, realpath allocates the result, which is freed once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string folderOf(const std::string& path)
{
    // "zones/a.db" gives "zones", "/a.db" gives "/", and a path with no slash is in ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool inside(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return true;
    // The character after the folder must be a slash, so "/data/zones2/a" is not inside
    // "/data/zones", and a folder is not inside itself.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

} // namespace

RecordReader::RecordReader(const std::string& path, const ReadOptions& options, InputStop stop)
    : m_options(options), m_stop(stop)
{
    Source& named = m_sources.emplace_back();
    named.input = std::make_unique<InputLines>(path, kMaxLineLength, std::size_t(1) << 20,
                                               InputLines::Pipes::Wait, m_stop);
    // Standard input has no folder of its own, so its includes are looked for from the working
    // folder.
    named.folder = realPath(path == "-" ? "." : folderOf(path));
    struct stat info
    {
    };
    // For standard input, or when stat fails, device and inode stay 0. include() compares them to
    // refuse a file that is already being read.
    if (path != "-" && ::stat(path.c_str(), &info) == 0) {
        named.device = std::uint64_t(info.st_dev);
        named.inode = std::uint64_t(info.st_ino);
    }
    std::size_t dataLines = 0;
    std::size_t votes = 0;
    std::size_t bytes = 0;
    std::string_view line;
    // Every line read here, blank or not, is kept in again to be parsed later and marked as not
    // counted, so stats.lines counts it once, when it is replayed. Reading stops at the first
    // limit reached, or at the end of input.
    while (named.again.size() < kDetectionLines && dataLines < kDetectionDataLines &&
           votes < kDetectionVotes && bytes < kDetectionBytes && named.input->next(line)) {
        named.again.push_back(
            Line{std::string(line), named.input->lineNumber(), named.input->truncated(), false});
        bytes += line.size();
        if (!isBlankOrComment(line)) {
            votes += votesForFormat(line, dataLines == 0) ? 1 : 0;
            ++dataLines;
        }
    }
    if (dataLines == 0) {
        // An input error is reported ahead of the empty-file messages.
        if (!named.input->error().empty())
            throw ImportError(path + ": " + named.input->error());
        throw ImportError(
            path + (named.again.empty() ? ": the file is empty" : ": the file has no data lines"));
    }
    // These views point into the strings in again, which stay unchanged until detectFormat
    // returns.
    std::vector<std::string_view> lines;
    lines.reserve(named.again.size());
    for (const Line& pending : named.again)
        lines.emplace_back(pending.text);
    const std::optional<DetectedFormat> detected = detectFormat(lines);
    if (!detected && !named.input->error().empty())
        throw ImportError(path + ": " + named.input->error());
    if (!detected)
        throw ImportError(path + ": unrecognised format (expected CSV, TSV, forward-DNS or "
                                 "passive-DNS JSON lines, or a zone file)");
    m_format = detected->format;
    m_parser = makeLineParser(*detected, options);
}

RecordReader::~RecordReader() = default;

bool RecordReader::nextLine(Current& line)
{
    // The back source is the innermost include being read.
    Source& source = m_sources.back();
    if (!source.again.empty()) {
        // The line is moved into m_replayed, which owns the text that line.text views until the
        // next call.
        m_replayed = std::move(source.again.front());
        source.again.pop_front();
        line = {m_replayed.text, m_replayed.number, m_replayed.truncated};
        // Lines queued again after a rejected record were counted when first read.
        if (!m_replayed.counted)
            ++m_stats.lines;
        return true;
    }
    if (!source.input->next(line.text))
        return false;
    line.number = source.input->lineNumber();
    line.truncated = source.input->truncated();
    ++m_stats.lines;
    return true;
}

void RecordReader::count(const LineOutcome& outcome, std::string_view text, std::int64_t number,
                         std::size_t added)
{
    // Records adds every record the line produced, not one; kinds other than these three change
    // nothing.
    switch (outcome.kind) {
    case LineOutcome::Kind::Records:
        m_stats.records += std::int64_t(added);
        break;
    case LineOutcome::Kind::OtherType:
        ++m_stats.otherTypes;
        break;
    case LineOutcome::Kind::Rejected:
        // Only the first rejection is kept in detail, with the name of the source being read (""
        // for the file named).
        if (++m_stats.rejected == 1) {
            m_stats.firstRejectedLine = number;
            m_stats.firstRejectedFile = m_sources.back().name;
            m_stats.firstRejectedText = cutText(text, kRejectedTextLength);
            m_stats.firstRejectedReason = std::string(outcome.reason) + std::string(outcome.detail);
        }
        break;
    default:
        break;
    }
}

// line is null at the end of a file.
void RecordReader::settle(const LineOutcome& outcome, const Current* line, std::size_t added)
{
    if (outcome.kind == LineOutcome::Kind::Pending) {
        // A copy is held because a replayed line's view dies at the next nextLine call. It is
        // marked counted, since nextLine has already counted it.
        if (line)
            m_held.push_back(Line{std::string(line->text), line->number, line->truncated, true});
        return;
    }
    if (m_held.empty()) {
        if (line)
            count(outcome, line->text, line->number, added);
        else
            count(outcome, {}, m_sources.back().input->lineNumber() + 1, added);
        return;
    }
    // The record began on an earlier line: reported there.
    if (line)
        m_held.push_back(Line{std::string(line->text), line->number, line->truncated, true});
    count(outcome, m_held.front().text, m_held.front().number, added);
    // Only the lines after the first are queued again, at the front and in order, so they are
    // parsed before any new line. The first line is where the rejection has been reported.
    if (outcome.kind == LineOutcome::Kind::Rejected && outcome.again) {
        std::deque<Line>& again = m_sources.back().again;
        again.insert(again.begin(), std::make_move_iterator(m_held.begin() + 1),
                     std::make_move_iterator(m_held.end()));
    }
    m_held.clear();
}

void RecordReader::include(std::string_view file, const Current& line)
{
    // from refers into m_sources and is not used after the push_back below, which may move it.
    const Source& from = m_sources.back();
    const std::string written(file);
    // A refused include counts as a rejection at the $INCLUDE line, and the parser is told the
    // include ended, as endOfSource does after a real one.
    const auto refuse = [&](std::string_view reason, std::string_view detail = {}) {
        count(LineOutcome::rejected(reason, detail), line.text, line.number, 0);
        m_parser->includeEnded();
    };
    if (written.empty())
        return refuse("$INCLUDE names no file");
    // m_sources holds the named file plus the open includes, so at most 16 includes nest.
    if (m_sources.size() > kMaxIncludeDepth)
        return refuse("$INCLUDE nested too deep");
    // A relative name is taken from the including file's real folder, not from the working folder.
    const std::string path = written.front() == '/' ? written : from.folder + '/' + written;
    const std::string real = realPath(path);
    if (real.empty())
        return refuse("$INCLUDE cannot be read: ", std::strerror(errno));
    // The check uses the resolved path, so a symbolic link in the folder that points outside it is
    // refused.
    if (!m_options.includesAnywhere && !inside(real, from.folder))
        return refuse("$INCLUDE of a file outside the zone file's folder (allowed by "
                      "--follow-includes-anywhere)");
    struct stat info
    {
    };
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse("$INCLUDE of something other than a file");
    // Device and inode match the same file reached by another path or link, so an include loop is
    // refused at its first repeat.
    for (const Source& open : m_sources) {
        if (open.device == std::uint64_t(info.st_dev) && open.inode == std::uint64_t(info.st_ino))
            return refuse("$INCLUDE of a file that is already being read");
    }
    Source source;
    try {
        source.input = std::make_unique<InputLines>(real, kMaxLineLength, std::size_t(1) << 20,
                                                    InputLines::Pipes::Wait, m_stop);
    } catch (const ImportError&) {
        return refuse("$INCLUDE cannot be read");
    }
    source.name = written;
    source.folder = folderOf(real);
    source.device = std::uint64_t(info.st_dev);
    source.inode = std::uint64_t(info.st_ino);
    m_sources.push_back(std::move(source));
}

// False while an included file has ended and the including one goes on.
bool RecordReader::endOfSource(std::vector<ImportRecord>& out)
{
    // before marks where finish() starts appending, so the records it adds are counted.
    const std::size_t before = out.size();
    settle(m_parser->finish(), nullptr, out.size() - before);
    Source& source = m_sources.back();
    // Lines queued again by a rejected record must be parsed before this source closes.
    if (!source.again.empty())
        return false;
    // Only the first input error is kept, prefixed with the include's name when it is in one.
    if (!source.input->error().empty() && m_stats.inputError.empty()) {
        m_stats.inputError =
            (source.name.empty() ? "" : source.name + ": ") + source.input->error();
        m_stats.inputErrorLine = source.input->lineNumber() + 1;
    }
    if (m_sources.size() == 1)
        return true;
    m_sources.pop_back();
    m_parser->includeEnded();
    return false;
}

bool RecordReader::next(std::vector<ImportRecord>& out, std::size_t max)
{
    // Records left over from the last call go out first, at most max of them.
    const std::size_t fromCarry = std::min(max, m_carry.size());
    std::move(m_carry.begin(), m_carry.begin() + std::ptrdiff_t(fromCarry),
              std::back_inserter(out));
    m_carry.erase(m_carry.begin(), m_carry.begin() + std::ptrdiff_t(fromCarry));
    std::size_t given = fromCarry;
    while (given < max && !m_finished) {
        const std::size_t before = out.size();
        Current line;
        if (!nextLine(line)) {
            m_finished = endOfSource(out);
        } else if (line.truncated) {
            // Kept out of the parser: a record it is reading goes on with the next line.
            count(LineOutcome::rejected("line longer than 1 MiB"), line.text, line.number, 0);
        } else {
            const LineOutcome outcome = m_parser->parse(line.text, out);
            if (outcome.kind == LineOutcome::Kind::Include) {
                m_held.clear();
                include(outcome.text, line);
            } else {
                settle(outcome, &line, out.size() - before);
            }
        }
        given += out.size() - before;
        if (given > max) {
            // One line gave more than the batch has room for: the rest waits for the next call.
            const std::size_t spill = given - max;
            const auto from = out.end() - std::ptrdiff_t(spill);
            std::move(from, out.end(), std::back_inserter(m_carry));
            out.erase(from, out.end());
            given = max;
        }
    }
    // The result stays true while m_carry holds records after the input has ended, so the caller
    // calls again for them.
    return !(m_finished && m_carry.empty());
}

} // namespace lookup
