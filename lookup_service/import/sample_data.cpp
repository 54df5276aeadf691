/*
 * Finds the bundled sample hosts CSV by trying three places in order: beside the executable, then
 * under ../share/quorvel, then the source path fixed at build time. It returns the first regular
 * file found, or the source path if none exists.
 */
#include "lookup_service/import/sample_data.h"

#include <filesystem>

namespace lookup {

std::string bundledSamplePath()
{
    namespace fs = std::filesystem;
    std::error_code error;
    // If the link cannot be read, exe is empty and the first two candidates become relative paths.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    const fs::path candidates[] = {
        exe.parent_path() / "sample_hosts.csv",
        exe.parent_path().parent_path() / "share" / "quorvel" / "sample_hosts.csv",
        fs::path(QUORVEL_SAMPLE_SOURCE),
    };
    for (const fs::path& candidate : candidates) {
        if (fs::is_regular_file(candidate, error))
            return candidate.string();
    }
    return fs::path(QUORVEL_SAMPLE_SOURCE).string();
}

} // namespace lookup
