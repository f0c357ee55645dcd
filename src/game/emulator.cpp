#include "game/emulator.hpp"

#include <cerrno>
#include <fcntl.h>
#include <vector>

#include "game/game_folder.hpp"
#include "platform/fd.hpp"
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

Result<UniqueFd> open_log(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  return UniqueFd(fd);
}

Result<Child> launch(LauncherApp& app, EmulatorMode mode) {
  if (auto prepared = prepare_game_folder(app, Force::No); !prepared) return std::unexpected(prepared.error());
  if (!app.emulator) return std::unexpected(app.emulator.error());
  const fs::path config = app.data_dir / "vhm.conf";
  if (auto written = write_file(config, emulator_config(app, mode)); !written) return std::unexpected(written.error());
  auto log = open_log(app.data_dir / "dosbox.log");
  if (!log) return std::unexpected(log.error());
  // Standard output and error share the one open file, so their lines interleave in the
  // order the emulator writes them.
  UniqueFd log_copy(::fcntl(log->get(), F_DUPFD_CLOEXEC, 0));
  if (!log_copy.valid()) return std::unexpected(last_os_error());
  auto child = spawn_process({
      .program = app.emulator->executable,
      .args = {"--noprimaryconf", "--nolocalconf", "--conf", config.string(), "--set", "startup_verbosity=quiet"},
      .working_dir = app.data_dir,
      .in = Stdio::null(),
      .out = Stdio::file(log->get()),
      .err = Stdio::file(log_copy.get()),
  });
  if (!child) return std::unexpected(fill("Couldn't start DOSBox: {}", {child.error()}));
  return std::move(*child);
}

} // namespace

std::string emulator_config(const LauncherApp& app, EmulatorMode mode) {
  const PictureKeys keys = picture_keys(app.settings.picture);
  const std::string mount = lossy_utf8((app.data_dir / "game").string());
  const std::string_view command = mode == EmulatorMode::Play ? "call VHMRUN" : "VEDORIDA";
  return fill("[sdl]\n"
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
              {app.settings.fullscreen ? "true" : "false", keys.integer_scaling, keys.shader, mount, command});
}

void start_emulator(LauncherApp& app, EmulatorMode mode) {
  auto child = launch(app, mode);
  if (!child) {
    set_status(app, child.error(), true);
    return;
  }
  // A handle left from an earlier run is let go without waiting for that process.
  app.game_process = std::move(*child);
  set_status(app,
             mode == EmulatorMode::Play ? "Playing. Close the game window or leave the Hall to come back here."
                                        : "Setup is open: S saves, Esc closes it.",
             false);
}

} // namespace vhm
