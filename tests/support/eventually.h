// Waiting in tests for something another process or thread will do.
#pragma once

#include <functional>

namespace tavrin::testing {

// Checks the condition every 10 ms until it holds (true) or 10 s have passed (false).
bool Eventually(const std::function<bool()>& condition);

}  // namespace tavrin::testing
