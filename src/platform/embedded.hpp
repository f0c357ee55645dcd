#pragma once
// Blocks of bytes built into the executable (cmake/embed.cmake).

#include <cstddef>
#include <cstdint>
#include <span>

// Declares the two symbols of an embedded block and a function that gives it as a span.
#define VHM_EMBEDDED(symbol)                                                                       \
  extern "C" const std::uint8_t symbol##_start[];                                                  \
  extern "C" const std::uint8_t symbol##_end[];                                                    \
  inline std::span<const std::uint8_t> symbol##_bytes() {                                          \
    return {symbol##_start, static_cast<std::size_t>(symbol##_end - symbol##_start)};              \
  }
