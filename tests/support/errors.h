// Test helper: the message of the Error a step throws.
#pragma once

#include <functional>
#include <string>

namespace norvane::testing {

// What `step` throws as an Error, or "" when it throws nothing.
std::string ErrorOf(const std::function<void()>& step);

}  // namespace norvane::testing
