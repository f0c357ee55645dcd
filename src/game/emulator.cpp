#include "game/emulator.hpp"

#include <fcntl.h>

#include "game/game_folder.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {

namespace {

struct PictureKeys {
  std::string_view integer_scaling;
  std::string_view shader;
};

PictureKeys picture_keys(Picture picture) {
  switch (picture) {
  case Picture::Sharp: return {"off", "sharp"};
  case Picture::PixelPerfect: return {"vertical", "sharp"};
  case Picture::Crt: return {"auto", "crt-auto"};
  }
  return {"off", "sharp"};
}

} // namespace

Result<Child> start_emulator(const GameSetup& game, EmulatorMode mode) {
  VHM_TRY(prepare_game_folder(game, Force::No));
  const fs::path config = game.data_dir / "vhm.conf";
  if (auto written = write_file(config, emulator_config(game.data_dir, game.settings, mode));
      !written) {
    // What a full disk let through is no configuration the emulator could use.
    (void)remove_file(config);
    return std::unexpected(fill("Couldn't write the emulator's settings ({}): {}",
                                {config.string(), written.error()}));
  }
  const fs::path log_path = game.data_dir / "dosbox.log";
  auto opened = open_file(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!opened)
    return std::unexpected(
        fill("Couldn't make the emulator's log ({}): {}", {log_path.string(), opened.error()}));
  const UniqueFd log = std::move(*opened);
  // Standard output and error share the one open file, so their lines interleave in the
  // order the emulator writes them.
  UniqueFd log_copy(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));
  if (!log_copy.valid()) return std::unexpected(last_os_error());
  auto child = spawn_process({
      .program = game.emulator->executable,
      .args = {"--noprimaryconf", "--nolocalconf", "--conf", config.string(), "--set",
               "startup_verbosity=quiet"},
      .working_dir = game.data_dir,
      .in = Stdio::null(),
      .out = Stdio::file(log.get()),
      .err = Stdio::file(log_copy.get()),
  });
  if (!child) return std::unexpected(fill("Couldn't start DOSBox: {}", {child.error()}));
  return std::move(*child);
}

std::string emulator_config(const fs::path& data_dir, const Settings& settings, EmulatorMode mode) {
  const PictureKeys keys = picture_keys(settings.picture);
  const std::string mount = lossy_utf8((data_dir / "game").string());
  const std::string_view command = mode == EmulatorMode::Play ? "call VHMRUN" : "VEDORIDA";
  return fill(
      "[sdl]\n"
      "fullscreen = {}\n"
      "window_size = large\n"
      "\n"
      "[render]\n"
      "aspect = auto\n"
      "integer_scaling = {}\n"
      "shader = {}\n"
      "\n"
      "[dosbox]\n"
      "machine = ega\n"
      "memsize = 16\n"
      "\n"
      "[cpu]\n"
      "core = normal\n"
      "cputype = 386\n"
      "cpu_cycles = 8000\n"
      "\n"
      "[mouse]\n"
      "mouse_capture = nomouse\n"
      "\n"
      "[serial]\n"
      "serial1 = modem listenport:0\n"
      "\n"
      "[dos]\n"
      "xms = true\n"
      "ems = true\n"
      "umb = true\n"
      "\n"
      "[autoexec]\n"
      "mount x \"{}\"\n"
      "x:\n"
      "cd \\VHM\n"
      "{}\n"
      "exit\n",
      {settings.fullscreen ? "true" : "false", keys.integer_scaling, keys.shader, mount, command});
}

} // namespace vhm
