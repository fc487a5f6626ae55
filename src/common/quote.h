// Double-quoted text for messages, with backslash escapes for quotes, backslashes and
// control bytes, so a name or URL typed with odd bytes shows exactly what it holds.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// "a\"b" for a"b; \a \b \t \n \v \f \r for those controls, \xNN for the other bytes below
// 0x20 and for 0x7f; every other byte as it is.
std::string Quote(std::string_view text);

}  // namespace tavrin
