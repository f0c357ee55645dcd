#include "main/window_scale.hpp"

#include <SDL_syswm.h>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <imgui.h>
#include <imgui_impl_opengl3_loader.h>
#include <optional>
#include <string>

#include "main/screen_scale.hpp"

// The OpenGL back end's loader names only the constants that ImGui's renderer uses.
#ifndef GL_NEAREST
#define GL_NEAREST 0x2600
#endif

namespace vhm {

namespace {

// The X server's resource string (what xrdb holds, Xft.dpi among it) on the display SDL
// opened for the window; nothing on another video driver. libX11 is the one SDL has
// loaded already: the launcher does not link against it.
std::optional<std::string> x_resources(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return {};
  std::optional<std::string> resources;
  using ResourceString = char* (*)(Display*);
  if (const auto resource_string =
          reinterpret_cast<ResourceString>(::dlsym(x11, "XResourceManagerString")))
    if (const char* text = resource_string(info.info.x11.display)) resources = text;
  ::dlclose(x11);
  return resources;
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

namespace {

void sample_atlas(GLint filter) {
  glBindTexture(GL_TEXTURE_2D,
                static_cast<GLuint>(reinterpret_cast<std::intptr_t>(ImGui::GetIO().Fonts->TexID)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}
void sample_atlas_nearest(const ImDrawList*, const ImDrawCmd*) { sample_atlas(GL_NEAREST); }
void sample_atlas_smooth(const ImDrawList*, const ImDrawCmd*) { sample_atlas(GL_LINEAR); }

} // namespace

AtlasSampling atlas_sampling_callbacks() {
  return AtlasSampling{.nearest = &sample_atlas_nearest, .smooth = &sample_atlas_smooth};
}

} // namespace vhm
