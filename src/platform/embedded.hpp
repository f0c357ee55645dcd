#pragma once
// Blocks of bytes built into the executable (cmake/embed.cmake).

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/mman.h>
#include <unistd.h>

// Declares the two symbols of an embedded block and a function that gives it as a span.
#define VHM_EMBEDDED(symbol)                                                                       \
  extern "C" const std::uint8_t symbol##_start[];                                                  \
  extern "C" const std::uint8_t symbol##_end[];                                                    \
  inline std::span<const std::uint8_t> symbol##_bytes() {                                          \
    return {symbol##_start, static_cast<std::size_t>(symbol##_end - symbol##_start)};              \
  }

// Lets the system drop the whole pages of a block from memory; the next read brings them
// back from the executable file, as nothing ever writes to a block. For a block that is
// read only now and then, such as a font file once the atlas is built from it.
inline void release_pages(std::span<const std::uint8_t> block) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(block.data()) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(block.data()) + block.size()) / page * page;
  if (first < end) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}
