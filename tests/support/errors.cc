/*
 * Runs a step and turns a thrown Error into text; other exceptions pass on to the caller.
 */
#include "tests/support/errors.h"

#include "engine/base/error.h"

namespace norvane::testing {

std::string ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace norvane::testing
