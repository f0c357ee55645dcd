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

// The configuration as written, for a DOSBox Staging release before 0.82: those know the
// [cpu] key cycles, not cpu_cycles, which replaced it. Every other line stays as it is.
[[nodiscard]] std::string rename_cpu_cycles(std::string_view staging);

// Whether the answer of `dosbox-staging --version` names a release before 0.82. An answer
// that names no version counts as a current release.
[[nodiscard]] bool staging_before_0_82(std::string_view version_answer);

} // namespace vhm::bridge
