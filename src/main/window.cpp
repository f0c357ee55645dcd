#include "main/window.hpp"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <memory>
#include <vector>

#include "core/data_dir.hpp"
#include "look/fonts.hpp"
#include "look/pixel_art.hpp"
#include "main/app.hpp"
#include "main/frame_cache.hpp"
#include "main/gl.hpp"
#include "main/single_instance.hpp"
#include "main/window_scale.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_icon_rgba)

namespace vhm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 540;
constexpr int ICON_SIZE = 64;
// ImGui needs a frame or two after an input event before a click registers.
constexpr int FRAMES_AFTER_EVENT = 3;

std::unexpected<std::string> sdl_failure(const char* what) {
  return std::unexpected(std::string(what) + ": " + SDL_GetError());
}

class SdlShell final : public Shell {
public:
  void request_repaint_after(std::chrono::nanoseconds delay) override {
    const auto when = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    if (!repaint_at_ || when < *repaint_at_) repaint_at_ = when;
  }
  void close() override { close_requested_ = true; }
  double input_time() const override { return ImGui::GetTime(); }
  std::vector<std::filesystem::path> take_dropped_files() override {
    return std::exchange(dropped_, {});
  }
  std::uint64_t create_texture(std::span<const std::uint8_t> rgba, int width, int height) override {
    return make_texture(width, height, rgba.data());
  }

  void add_dropped(const char* path) { dropped_.emplace_back(path); }
  [[nodiscard]] bool close_requested() const { return close_requested_; }
  // The time of the earliest repaint request, cleared for the next frame to renew.
  std::optional<Clock::time_point> take_repaint() {
    return std::exchange(repaint_at_, std::nullopt);
  }

private:
  std::optional<Clock::time_point> repaint_at_;
  std::vector<std::filesystem::path> dropped_;
  bool close_requested_ = false;
};

// What set_up made so far; tear_down undoes exactly that, in reverse.
struct WindowParts {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ScreenScale screen;
  bool toolkit = false;          // the toolkit's context
  bool toolkit_platform = false; // its SDL back end
  bool toolkit_renderer = false; // its OpenGL back end
};

void tear_down(WindowParts* parts) {
  if (parts->toolkit_renderer) ImGui_ImplOpenGL3_Shutdown();
  if (parts->toolkit_platform) ImGui_ImplSDL2_Shutdown();
  if (parts->toolkit) ImGui::DestroyContext();
  if (parts->gl != nullptr) SDL_GL_DeleteContext(parts->gl);
  if (parts->window != nullptr) SDL_DestroyWindow(parts->window);
  SDL_Quit();
}

// The window with its icon, the OpenGL context and the toolkit on them, after SDL_Init.
Status set_up(WindowParts& parts) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Hidden until it has the size of the screen's scale, which needs the display it is on.
  parts.window = SDL_CreateWindow("Vardenholm Relumen", SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, WINDOW_WIDTH, WINDOW_HEIGHT,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE |
                                      SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (parts.window == nullptr) return sdl_failure("SDL_CreateWindow");
  // Children (the emulator, xdg-open) inherit the environment: they must not take on
  // the launcher's identity.
  ::unsetenv("SDL_VIDEO_X11_WMCLASS");
  ::unsetenv("SDL_VIDEO_WAYLAND_WMCLASS");
  parts.screen = choose_window_scale(parts.window);
  size_window(parts.window, parts.screen.window_units, WINDOW_WIDTH, WINDOW_HEIGHT);
  SDL_SetWindowPosition(parts.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  SDL_ShowWindow(parts.window);
  const auto icon_pixels = vhm_icon_rgba_bytes();
  if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
          const_cast<std::uint8_t*>(icon_pixels.data()), ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4,
          SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(parts.window, icon);
    SDL_FreeSurface(icon);
  }

  parts.gl = SDL_GL_CreateContext(parts.window);
  if (parts.gl == nullptr) return sdl_failure("SDL_GL_CreateContext");
  SDL_GL_MakeCurrent(parts.window, parts.gl);
  SDL_GL_SetSwapInterval(1);
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  parts.toolkit = true;
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().ConfigFlags |=
      ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  load_fonts(static_cast<float>(parts.screen.scale));
  set_atlas_sampling(atlas_sampling_callbacks());
  if (!ImGui_ImplSDL2_InitForOpenGL(parts.window, parts.gl))
    return std::unexpected(std::string("the toolkit could not take over the window"));
  parts.toolkit_platform = true;
  // Its OpenGL loader opens libGL itself, and fails without an OpenGL 3 library.
  if (!ImGui_ImplOpenGL3_Init("#version 130"))
    return std::unexpected(std::string("the toolkit could not load OpenGL 3 to draw with"));
  parts.toolkit_renderer = true;
  return {};
}

// When to draw: a few frames after any input, and at the earliest repaint asked for.
struct Pacing {
  int frames_to_draw = FRAMES_AFTER_EVENT;
  std::optional<Clock::time_point> repaint_at;
  bool input = true; // input or a window event since the last frame drawn
};

// The window shell around the application state: what set_up made, and what the frames
// keep from one to the next.
struct Window {
  WindowParts& parts;
  FrameCache cache;
  SdlShell shell;
  Pacing pacing;
};

enum class Pump { Draw, Wait, Quit, Failed };

// The event another launcher's request to show the window arrives as; 0 when SDL had no
// event number left (the requests then go unanswered by the window).
Uint32 show_request_event = 0;

// Brings the window forward: out of the task bar if it was minimised, then on top. A
// desktop that refuses to let a program take the focus may only mark it as wanting
// attention.
void show_window(SDL_Window* window) {
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(window);
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
}

// Waits for events as long as the pacing allows and hands them to the toolkit and the
// shell; Draw when a frame is due, Quit when the window is to close, Failed when waiting
// for events failed (SDL_GetError says why).
Pump pump_events(Window& window) {
  Pacing& pacing = window.pacing;
  SDL_Event event;
  bool have_event;
  if (pacing.frames_to_draw > 0) {
    have_event = SDL_PollEvent(&event) != 0;
  } else if (pacing.repaint_at) {
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*pacing.repaint_at - Clock::now()).count();
    have_event = SDL_WaitEventTimeout(
                     &event, static_cast<int>(std::clamp<long long>(wait, 0, 1 << 30))) != 0;
    if (!have_event && Clock::now() >= *pacing.repaint_at)
      pacing.frames_to_draw = 1;
    else if (!have_event)
      return Pump::Wait;
  } else if (SDL_WaitEvent(&event) != 0) {
    have_event = true;
  } else {
    return Pump::Failed;
  }
  bool running = true;
  while (have_event) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT) running = false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)
      running = false;
    if (event.type == SDL_DROPFILE) {
      window.shell.add_dropped(event.drop.file);
      SDL_free(event.drop.file);
    }
    if (show_request_event != 0 && event.type == show_request_event)
      show_window(window.parts.window);
    pacing.frames_to_draw = FRAMES_AFTER_EVENT;
    pacing.input = true;
    have_event = SDL_PollEvent(&event) != 0;
  }
  if (!running) return Pump::Quit;
  if (pacing.frames_to_draw == 0) return Pump::Wait;
  --pacing.frames_to_draw;
  return Pump::Draw;
}

// One frame of the application state, drawn and shown.
void render_frame(Window& window, LauncherApp& app) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  apply_screen_scale(window.parts.window, window.parts.screen, WINDOW_WIDTH, WINDOW_HEIGHT);
  ImGui::NewFrame();
  update_frame(app, window.shell);
  ImGui::Render();
  snap_to_screen_pixels(ImGui::GetDrawData(), ImGui::GetIO().DisplayFramebufferScale.x);
  // ImGui's OpenGL renderer takes the GL texture name as its texture id.
  std::array<ImTextureID, 4> picture{};
  if (app.hall_frames)
    std::ranges::transform(app.hall_frames->frames, picture.begin(), [](std::uint64_t name) {
      return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
    });
  window.cache.draw(*ImGui::GetDrawData(), picture, std::exchange(window.pacing.input, false));
  SDL_GL_SwapWindow(window.parts.window);
}

// Text with characters the font atlas lacks was drawn: the atlas gains them between two
// frames, and the next frame shows them at once.
void refresh_fonts(SdlShell& shell) {
  if (!fonts_outdated()) return;
  rebuild_fonts();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  shell.request_repaint_after(std::chrono::nanoseconds(0));
}

} // namespace

void show_notice(const std::string& text) {
  (void)SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Vardenholm Relumen", text.c_str(),
                                 nullptr);
}

Status run_window(const std::filesystem::path& data_dir,
                  const std::optional<std::filesystem::path>& argument) {
  // SDL takes the X11 class and the Wayland app id only from these variables, read at
  // SDL_Init. With no display it would fall back to an invisible driver, so only the
  // two real desktop drivers are allowed.
  ::setenv("SDL_VIDEO_X11_WMCLASS", APP_ID, 1);
  ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", APP_ID, 1);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0)
    return sdl_failure("SDL_Init");
  WindowParts parts;
  // The one clean-up of the window, whichever way this function is left.
  const std::unique_ptr<WindowParts, decltype(&tear_down)> teardown(&parts, &tear_down);
  VHM_TRY(set_up(parts));
  show_request_event = SDL_RegisterEvents(1);
  if (show_request_event == static_cast<Uint32>(-1)) show_request_event = 0;
  // Pushing an event is the one SDL call made safe for other threads.
  if (show_request_event != 0)
    serve_show_requests([event_type = show_request_event] {
      SDL_Event event{};
      event.type = event_type;
      (void)SDL_PushEvent(&event);
    });

  // Declared after the guard, so they go first: the frame cache while there is OpenGL, and
  // the application state before anything else (a running emulator keeps running, its
  // handle is only closed). The state is made once the toolkit is there, as its start-up
  // applies the look.
  Window window{.parts = parts, .cache = FrameCache::load()};
  LauncherApp app = create_launcher_app(data_dir, argument);
  while (true) {
    const Pump pumped = pump_events(window);
    if (pumped == Pump::Failed) return sdl_failure("SDL_WaitEvent");
    if (pumped == Pump::Quit) break;
    if (pumped == Pump::Wait) continue;
    render_frame(window, app);
    refresh_fonts(window.shell);
    window.pacing.repaint_at = window.shell.take_repaint();
    if (window.shell.close_requested()) break;
  }
  return {};
}

} // namespace vhm
