// Double-quoted text for messages, with backslash escapes for quotes, backslashes and
// everything a terminal would act on, so a name or URL with odd bytes shows exactly what it
// holds.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// "a\"b" for a"b; \a \b \t \n \v \f \r for those controls, \xNN for the other bytes below
// 0x20, for 0x7f and for bytes outside valid UTF-8, \uNNNN for C1 and bidirectional
// controls; every other character as it is.
std::string Quote(std::string_view text);

}  // namespace tavrin
