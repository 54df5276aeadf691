#include "lookup_service/discover/targets.h"

#include "lookup_service/base/ipv4.h"
#include "lookup_service/job/progress_bar.h"

#include <algorithm>
#include <charconv>

namespace lookup {

std::optional<AddressRange> parseRange(std::string_view text)
{
    const std::size_t slash = text.find('/');
    const std::optional<std::uint32_t> address = parseIpv4(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    if (slash == std::string_view::npos)
        return AddressRange{*address, 1};
    const std::string_view digits = text.substr(slash + 1);
    unsigned prefix = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (digits.empty() || digits.size() > 2 || error != std::errc() ||
        end != digits.data() + digits.size() || prefix > 32)
        return std::nullopt;
    const std::uint64_t count = std::uint64_t(1) << (32 - prefix);
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return AddressRange{*address & mask, count};
}

bool looksLikeRange(std::string_view text)
{
    return parseRange(text).has_value();
}

TargetList::TargetList(const std::vector<std::string>& args, std::uint64_t maxAddresses)
    : m_paths([&args] {
          std::vector<std::string> paths;
          for (const std::string& arg : args) {
              if (!looksLikeRange(arg))
                  paths.push_back(arg);
          }
          return paths;
      }()),
      m_files(m_paths, [maxAddresses](std::string_view text, std::string& out) -> const char* {
          const std::optional<AddressRange> range = parseRange(text);
          if (!range)
              return "not an address or range";
          if (range->count > maxAddresses)
              return "range larger than --max-addresses";
          out.assign(text);
          return nullptr;
      })
{
    for (const std::string& arg : args) {
        const std::optional<AddressRange> range = parseRange(arg);
        if (!range)
            continue;
        if (range->count > maxAddresses) {
            throw TargetError(arg + " holds " + withThousands(std::int64_t(range->count)) +
                              " addresses, more than the " +
                              withThousands(std::int64_t(maxAddresses)) +
                              " allowed (--max-addresses)");
        }
        m_given.push_back(*range);
    }
    std::reverse(m_given.begin(), m_given.end());
}

NameList::Next TargetList::next(std::uint32_t& address)
{
    while (m_current.count == 0) {
        if (!m_given.empty()) {
            m_current = m_given.back();
            m_given.pop_back();
            continue;
        }
        const NameList::Next next = m_files.next(m_line);
        if (next != NameList::Next::Name)
            return next;
        m_current = *parseRange(m_line);
    }
    address = m_current.first++;
    --m_current.count;
    return NameList::Next::Name;
}

void appendSkippedTargets(SummaryLine& line, const NameListStats& targets)
{
    if (targets.rejected > 0) {
        line.clause(counted(targets.rejected, "line", "lines") +
                    " skipped (first: " + targets.firstRejected + ")");
    }
}

} // namespace lookup
