#pragma once

#include <string>

namespace lookup {

// The sample data set shipped with the service: beside the program (build tree), in the
// installed data folder, or in the source tree it was built from, the first that exists.
std::string bundledSamplePath();

} // namespace lookup
