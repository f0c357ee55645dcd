#include "main/app.hpp"

#include <imgui.h>

namespace vhm {

LauncherApp create_launcher_app(Shell&, const std::filesystem::path& data_dir,
                                const std::optional<std::filesystem::path>&) {
  LauncherApp app;
  app.data_dir = data_dir;
  return app;
}

void update_frame(LauncherApp&, Shell&) {
  // FIXME: the screens are not connected yet; the window shows its black background.
}

} // namespace vhm
