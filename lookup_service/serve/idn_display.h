#pragma once

#include <string>
#include <string_view>

namespace lookup {

// The GBK bytes a listing shows for a stored name. A name with "xn--" labels is shown in its
// Unicode form when GBK encodes all of it and none of its bytes is an ASCII capital (the desktop
// program lowers such bytes, which would change a double-byte character); otherwise, and for
// ASCII names, the name as stored.
std::string displayName(std::string_view aLabelName);

} // namespace lookup
