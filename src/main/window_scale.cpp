#include "main/window_scale.hpp"

// Before X11's headers, which define Status as a macro.
#include "platform/library.hpp"

#include <SDL_syswm.h>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <imgui.h>
#include <optional>
#include <string>

#include "main/gl.hpp"
#include "main/screen_scale.hpp"

namespace vhm {

namespace {

// The X server's resource string (what xrdb holds, Xft.dpi among it) on the display SDL
// opened for the window; nothing on another video driver. libX11 is the one SDL has
// loaded already: the launcher does not link against it.
std::optional<std::string> x_resources(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  const auto x11 = SharedLibrary::open("libX11.so.6", LibraryLoad::IfLoaded);
  char* (*resource_string)(Display*) = nullptr;
  if (!x11 || !x11->find(resource_string, "XResourceManagerString")) return {};
  const char* text = resource_string(info.info.x11.display);
  if (text == nullptr) return {};
  return text;
}

// The drawable's width over the window's: the scale the compositor applies by itself
// (Wayland's output scale); 1 on X11.
double drawable_ratio(SDL_Window* window) {
  int width = 0;
  int height = 0;
  int drawable_width = 0;
  int drawable_height = 0;
  SDL_GetWindowSize(window, &width, &height);
  SDL_GL_GetDrawableSize(window, &drawable_width, &drawable_height);
  return width > 0 ? static_cast<double>(drawable_width) / width : 1.0;
}

GLuint atlas_texture() {
  return static_cast<GLuint>(reinterpret_cast<std::intptr_t>(ImGui::GetIO().Fonts->TexID));
}

} // namespace

void size_window(SDL_Window* window, double window_units, int width, int height) {
  width = static_cast<int>(std::lround(width * window_units));
  height = static_cast<int>(std::lround(height * window_units));
  SDL_SetWindowMinimumSize(window, width, height);
  SDL_SetWindowSize(window, width, height);
}

ScreenScale choose_window_scale(SDL_Window* window) {
  const char* variable = std::getenv("VHM_SCALE");
  const auto resources = x_resources(window);
  const double ratio = drawable_ratio(window);
  const ChosenScale chosen = choose_screen_scale(ScaleSources{
      .variable = variable != nullptr ? std::optional<std::string_view>(variable) : std::nullopt,
      .x_resources = resources,
      .drawable_ratio = ratio});
  const bool from_compositor = chosen.source == ScaleSource::Compositor;
  return ScreenScale{.scale = chosen.scale,
                     .from_compositor = from_compositor,
                     .window_units = from_compositor ? 1.0 : chosen.scale / ratio};
}

void apply_screen_scale(SDL_Window* window, ScreenScale& screen, int width, int height) {
  if (!screen.from_compositor) {
    const double units = screen.scale / drawable_ratio(window);
    if (std::abs(units - screen.window_units) > 1e-3) {
      screen.window_units = units;
      size_window(window, units, width, height);
    }
  }
  if (screen.window_units == 1.0) return;
  ImGuiIO& io = ImGui::GetIO();
  const auto units = static_cast<float>(screen.window_units);
  const ImVec2 framebuffer(io.DisplaySize.x * io.DisplayFramebufferScale.x,
                           io.DisplaySize.y * io.DisplayFramebufferScale.y);
  io.DisplaySize = ImVec2(io.DisplaySize.x / units, io.DisplaySize.y / units);
  if (io.DisplaySize.x > 0.0f && io.DisplaySize.y > 0.0f)
    io.DisplayFramebufferScale =
        ImVec2(framebuffer.x / io.DisplaySize.x, framebuffer.y / io.DisplaySize.y);
  // The back end reads the mouse in window coordinates (polling its global state, too).
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
    io.MousePos = ImVec2(io.MousePos.x / units, io.MousePos.y / units);
}

AtlasSampling atlas_sampling_callbacks() {
  return AtlasSampling{
      .nearest = [](const ImDrawList*,
                    const ImDrawCmd*) { set_texture_filter(atlas_texture(), GL_NEAREST); },
      .smooth = [](const ImDrawList*,
                   const ImDrawCmd*) { set_texture_filter(atlas_texture(), GL_LINEAR); }};
}

} // namespace vhm
