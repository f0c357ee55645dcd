// Vardenholm Relumen: chooses the data folder, hands over to a newer installed copy, takes
// the data folder's lock (or shows the launcher that holds it) and opens the window.

#include <cstdio>
#include <string>
#include <vector>

#include "core/data_dir.hpp"
#include "main/single_instance.hpp"
#include "main/window.hpp"

int main(int argc, char** argv) {
  const std::filesystem::path data_dir = vhm::choose_data_dir();
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (vhm::hand_off_to_installed(data_dir, args)) return 0;
  // A second launcher on the same data folder writes nothing: the first one's window comes
  // forward instead. The path argument is not passed on; the player drops it again.
  switch (vhm::claim_data_folder(data_dir)) {
  case vhm::Claim::Own: break;
  case vhm::Claim::OtherShown: return 0;
  case vhm::Claim::OtherNotReached: {
    const std::string text = vhm::already_open_text(data_dir);
    std::fprintf(stderr, "%s\n", text.c_str());
    vhm::show_notice(text);
    return 1;
  }
  }

  std::optional<std::filesystem::path> argument;
  if (!args.empty()) argument = args.front();
  if (const auto shown = vhm::run_window(data_dir, argument); !shown) {
    std::fprintf(stderr, "Error: %s\n", shown.error().c_str());
    return 1;
  }
  return 0;
}
