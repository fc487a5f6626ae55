// `tavrin server`: loads the configuration and serves the relay until the process ends.
#pragma once

#include <string_view>

namespace tavrin::server {

// Returns only when serving cannot start or fails; the result is the exit status.
int Start(std::string_view config_path);

}  // namespace tavrin::server
