// Vardenholm Relumen: chooses the data folder, hands over to a newer installed copy, and
// opens the window.

#include <cstdio>
#include <string>
#include <vector>

#include "core/data_dir.hpp"
#include "main/handoff.hpp"
#include "main/window.hpp"

int main(int argc, char** argv) {
  const std::filesystem::path data_dir = vhm::choose_data_dir();
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (vhm::hand_off_to_installed(data_dir, args)) return 0;

  std::optional<std::filesystem::path> argument;
  if (!args.empty()) argument = std::filesystem::path(args.front());

  const auto shown = vhm::run_window(data_dir, argument);
  if (!shown) {
    std::fprintf(stderr, "Error: %s\n", shown.error().c_str());
    return 1;
  }
  return 0;
}
