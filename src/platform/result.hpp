#pragma once
// The one shape of failures below the screens: a value, or the text saying why not.

#include <expected>
#include <string>

namespace vhm {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

} // namespace vhm

// Evaluates a Result or Status expression and returns its error from the enclosing
// function when it failed; otherwise the expression's value (for a Status, nothing).
#define VHM_TRY(expression)                                                                        \
  ({                                                                                               \
    auto vhm_try_result = (expression);                                                            \
    if (!vhm_try_result) return std::unexpected(std::move(vhm_try_result).error());                \
    std::move(vhm_try_result).value();                                                             \
  })
