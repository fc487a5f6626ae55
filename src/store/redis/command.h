// A Redis command in the protocol's request form, formatted by hiredis.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::store::redis {

// The request bytes for one command: binary-safe arguments, none interpreted.
std::string FormatCommand(std::initializer_list<std::string_view> args);
std::string FormatCommand(const std::vector<std::string_view>& args);

}  // namespace tavrin::store::redis
