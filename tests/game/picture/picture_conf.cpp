// Prints the emulator configuration the launcher writes for a game folder under DATA_DIR,
// with one Picture choice and full screen or a window, for the picture window test; the
// command that starts the game is replaced by COMMAND, run from the game folder.
//
//   picture_conf DATA_DIR Sharp|PixelPerfect|Crt true|false COMMAND

#include <cstdio>
#include <string>
#include <string_view>

#include "game/emulator.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: picture_conf DATA_DIR Sharp|PixelPerfect|Crt true|false COMMAND\n", stderr);
    return 2;
  }
  vhm::Settings settings;
  bool known = false;
  for (const vhm::Picture picture :
       {vhm::Picture::Sharp, vhm::Picture::PixelPerfect, vhm::Picture::Crt}) {
    if (argv[2] == std::string_view(vhm::picture_name(picture))) {
      settings.picture = picture;
      known = true;
    }
  }
  const std::string_view fullscreen = argv[3];
  if (!known || (fullscreen != "true" && fullscreen != "false")) {
    std::fprintf(stderr, "picture_conf: unknown picture '%s' or full screen '%s'\n", argv[2],
                 argv[3]);
    return 2;
  }
  settings.fullscreen = fullscreen == "true";
  std::string config = vhm::emulator_config(argv[1], settings, vhm::EmulatorMode::Play);
  const std::string_view play = "\ncall VHMRUN\n";
  const std::size_t at = config.find(play);
  if (at == std::string::npos) {
    std::fputs("picture_conf: the configuration has no line that starts the game\n", stderr);
    return 1;
  }
  config.replace(at, play.size(), "\n" + std::string(argv[4]) + "\n");
  std::fputs(config.c_str(), stdout);
  return 0;
}
