#pragma once
// Turning the launcher's DOSBox Staging configuration into what older emulators read.

#include <string>
#include <string_view>

namespace vhm::bridge {

// The configuration with Staging's sections and keys mapped to DOSBox 0.74's. Keys and
// sections that 0.74 lacks are left out: it would apply the keys of a section it does
// not know to the section before it. The [autoexec] lines are kept as they are, after
// an "@echo off" that keeps the screen clean. Lines end in LF.
[[nodiscard]] std::string translate_config(std::string_view staging);

} // namespace vhm::bridge
