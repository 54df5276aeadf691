// Feeds arbitrary text, split into lines, to every format's line parser (the zone parser keeps
// its state across the lines, as on a real file) and to format detection. Nothing may crash,
// and a line gives records only when it says so.

#include "lookup_service/import/import_formats.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    (void)lookup::detectFormat(lines);

    std::vector<lookup::DetectedFormat> formats;
    for (auto format :
         {lookup::InputFormat::Csv, lookup::InputFormat::Tsv, lookup::InputFormat::ForwardDnsJson,
          lookup::InputFormat::PassiveDnsJson, lookup::InputFormat::ZoneFile}) {
        for (bool flag : {false, true})
            formats.push_back({format, flag, flag});
    }
    std::vector<lookup::ImportRecord> out;
    for (const lookup::DetectedFormat& detected : formats) {
        const auto parser = lookup::makeLineParser(detected);
        const auto check = [&out](const lookup::LineOutcome& outcome) {
            const bool records = outcome.kind == lookup::LineOutcome::Kind::Records;
            if (records == out.empty())
                std::abort();
            for (const lookup::ImportRecord& record : out) {
                if (record.name.empty() || record.name.size() > 253)
                    std::abort();
            }
            out.clear();
        };
        for (std::string_view line : lines)
            check(parser->parse(line, out));
        check(parser->finish());
    }
    return 0;
}
