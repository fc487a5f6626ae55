// `tavrin server`: loads the configuration and serves the relay until the process ends.
#pragma once

#include <string_view>

namespace tavrin::server {

// Returns only when serving cannot start or fails; the result is the exit status. version
// is the build's, as the relay's figures show it.
int Start(std::string_view config_path, std::string_view version);

}  // namespace tavrin::server
