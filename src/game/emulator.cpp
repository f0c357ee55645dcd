#include "game/emulator.hpp"

#include <fcntl.h>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "game/game_copy.hpp"
#include "game/payload.hpp"

namespace vhm {

namespace {

// The render section's integer_scaling and shader for the picture setting.
std::pair<std::string_view, std::string_view> picture_keys(Picture picture) {
  switch (picture) {
  case Picture::Sharp: return {"off", "sharp"};
  case Picture::PixelPerfect: return {"vertical", "sharp"};
  case Picture::Crt: return {"auto", "crt-auto"};
  }
  return {"off", "sharp"};
}

// The longest full path the mount line gives; DOSBox keeps a mounted folder's host path in
// a buffer of 512 bytes, with the names inside it added on.
constexpr std::size_t MOUNT_PATH_MAX_BYTES = 200;

// Bytes that every emulator's mount command takes as they are inside double quotes.
constexpr std::string_view MOUNT_UNCHANGED =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 /._-+,@";

} // namespace

std::string mount_path(const fs::path& data_dir) {
  const fs::path drive = DataFolder(data_dir).game_drive();
  const std::string& full = drive.native();
  if (full.size() <= MOUNT_PATH_MAX_BYTES && full.find_first_not_of(MOUNT_UNCHANGED) == full.npos)
    return full;
  return drive.filename();
}

Result<EmulatorStart> start_emulator(const GameSetup& game, EmulatorMode mode,
                                     std::span<const KnownGameFile> table) {
  // On a file system that lets no program start, the system's "Permission denied" would
  // not tell the player what to change.
  if (game.emulator && on_noexec_mount(game.emulator->executable)) {
    const fs::path& program = game.emulator->executable;
    const fs::path inside = program.lexically_relative(game.data_dir);
    if (!inside.empty() && !inside.native().starts_with(".."))
      return std::unexpected(fill("Couldn't start DOSBox: {}",
                                  {other_file_system_advice(game.data_dir, NOEXEC_LACK)}));
    return std::unexpected(
        fill("Couldn't start DOSBox: {} is on {}, which {}.",
             {lossy_utf8(program.string()), lossy_utf8(file_system_of(program)), NOEXEC_LACK}));
  }
  auto put_back = VHM_TRY(heal_game_folder(game, table));
  const DataFolder data(game.data_dir);
  if (auto removed = remove_file(data.start_mark()); !removed && !path_absent(data.start_mark()))
    return std::unexpected(fill("{}: {}", {START_MARK, removed.error()}));
  const fs::path config = data.emulator_config();
  if (auto written = write_file(config, emulator_config(game.data_dir, game.settings, mode));
      !written) {
    // What a full disk let through is no configuration the emulator could use.
    (void)remove_file(config);
    return std::unexpected(fill("Couldn't write the emulator's settings ({}): {}",
                                {config.string(), written.error()}));
  }
  const fs::path log_path = data.emulator_log();
  const auto log = open_file(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!log)
    return std::unexpected(
        fill("Couldn't make the emulator's log ({}): {}", {log_path.string(), log.error()}));
  // Standard output and error share the one open file, so their lines interleave in the
  // order the emulator writes them.
  auto child = spawn_process({
      .program = game.emulator->executable,
      .args = {"--noprimaryconf", "--nolocalconf", "--conf", config.string(), "--set",
               "startup_verbosity=quiet"},
      .working_dir = game.data_dir,
      .in = Stdio::null(),
      .out = Stdio::file(log->get()),
      .err = Stdio::file(log->get()),
  });
  if (!child) return std::unexpected(fill("Couldn't start DOSBox: {}", {child.error()}));
  return EmulatorStart{.child = std::move(*child), .put_back = std::move(put_back)};
}

Status emulator_outcome(const fs::path& data_dir, int wait_status) {
  if (wait_status != 0)
    return std::unexpected(
        std::string("DOSBox stopped with an error. \"Show DOSBox log\" under Advanced says why."));
  // DOSBox ends with 0 also when its mount failed: the rest of the configuration then ran
  // on drive Z: and exit closed it.
  if (!is_file(DataFolder(data_dir).start_mark()))
    return std::unexpected(std::string(
        "DOSBox closed without opening the game folder, so the game didn't run. \"Show DOSBox "
        "log\" under Advanced may say why."));
  return {};
}

std::string emulator_config(const fs::path& data_dir, const Settings& settings, EmulatorMode mode) {
  const auto [integer_scaling, shader] = picture_keys(settings.picture);
  const std::string mount = mount_path(data_dir);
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
              "echo started>{}\n"
              "{}\n"
              "exit\n",
              {settings.fullscreen ? "true" : "false", integer_scaling, shader, mount, START_MARK,
               command});
}

} // namespace vhm
