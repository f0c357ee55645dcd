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
#include <string_view>
#include <vector>

#include "core/data_dir.hpp"
#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/pixel_art.hpp"
#include "main/app.hpp"
#include "main/gl.hpp"
#include "main/single_instance.hpp"
#include "main/window_scale.hpp"
#include "platform/embedded.hpp"
#include "platform/os.hpp"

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
  bool border_closes() const override { return border_closes_; }
  double input_time() const override { return ImGui::GetTime(); }
  std::vector<std::filesystem::path> take_dropped_files() override {
    return std::exchange(dropped_, {});
  }
  std::uint64_t create_texture(std::span<const std::uint8_t> rgba, int width, int height) override {
    return make_texture(width, height, rgba.data());
  }

  void add_dropped(const char* path) { dropped_.emplace_back(path); }
  void set_border_closes(bool closes) { border_closes_ = closes; }
  [[nodiscard]] bool close_requested() const { return close_requested_; }
  // The time of the earliest repaint request, cleared for the next frame to renew.
  std::optional<Clock::time_point> take_repaint() {
    return std::exchange(repaint_at_, std::nullopt);
  }

private:
  std::optional<Clock::time_point> repaint_at_;
  std::vector<std::filesystem::path> dropped_;
  bool close_requested_ = false;
  bool border_closes_ = false;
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

// Once the font atlas is in its texture, its pixels and the font files it read are
// megabytes that nothing reads; a rebuild makes or reads them again.
void release_atlas_inputs() {
  ImGui::GetIO().Fonts->ClearInputData();
  ImGui::GetIO().Fonts->ClearTexData();
  release_font_files();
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
  // The shaders and the font texture now rather than at the first frame, so that the
  // atlas's inputs can go at once.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  release_atlas_inputs();
  return {};
}

// Where the pointer presses in the striped border, the window moves with it: a Wayland
// compositor may draw no title bar (weston, a desktop without libdecor's plugin), and
// this is then the one way to move it. The data is the window's ScreenScale.
SDL_HitTestResult border_hit_test(SDL_Window* window, const SDL_Point* point, void* data) {
  const double border = WINDOW_BORDER * static_cast<const ScreenScale*>(data)->window_units;
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(window, &width, &height);
  const bool inside = point->x >= border && point->y >= border && point->x < width - border &&
                      point->y < height - border;
  // The close mark in the border takes its clicks itself.
  const double mark = CLOSE_MARK_OFFSET / WINDOW_BORDER * border;
  const bool on_mark = point->y < border && point->x >= width - mark && point->x < width - border;
  return inside || on_mark ? SDL_HITTEST_NORMAL : SDL_HITTEST_DRAGGABLE;
}

// The window is a Wayland one: no title bar may be drawn for it, so its border moves and
// closes it.
bool on_wayland() { return std::string_view(SDL_GetCurrentVideoDriver()) == "wayland"; }

// SDL on the first of the video drivers named that starts, and the window on it.
Status open_window(WindowParts& parts, const char* drivers) {
  // SDL takes the X11 class and the Wayland app id only from these variables, read at
  // SDL_Init and when the window is made. With no display it would fall back to an
  // invisible driver, so only the two real desktop drivers are allowed. SDL_VIDEODRIVER,
  // the player's own choice, outranks this hint.
  ::setenv("SDL_VIDEO_X11_WMCLASS", APP_ID, 1);
  ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", APP_ID, 1);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0)
    return sdl_failure("SDL_Init");
  VHM_TRY(set_up(parts));
  if (on_wayland()) (void)SDL_SetWindowHitTest(parts.window, border_hit_test, &parts.screen);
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

// Pushing an event is the one SDL call made safe for other threads.
void push_event(Uint32 type) {
  SDL_Event event{};
  event.type = type;
  (void)SDL_PushEvent(&event);
}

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
  release_atlas_inputs();
  shell.request_repaint_after(std::chrono::nanoseconds(0));
}

} // namespace

void show_notice(const std::string& text) {
  (void)SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Vardenholm Relumen", text.c_str(),
                                 nullptr);
}

Status run_window(const std::filesystem::path& data_dir,
                  const std::optional<std::filesystem::path>& argument) {
  // A Wayland session (which sets DISPLAY too, for XWayland) gets a native window; SDL
  // takes the next driver when the first one cannot reach its display server.
  const bool wayland_session = !env_var("WAYLAND_DISPLAY").value_or("").empty();
  WindowParts parts;
  // The one clean-up of the window, whichever way this function is left.
  const std::unique_ptr<WindowParts, decltype(&tear_down)> teardown(&parts, &tear_down);
  if (const Status opened = open_window(parts, wayland_session ? "wayland,x11" : "x11,wayland");
      !opened) {
    // The compositor answered but gave no window (no EGL for Wayland, say): the X server
    // may still. Its failure would say less than the first one.
    if (!wayland_session || env_var("DISPLAY").value_or("").empty()) return opened;
    tear_down(&parts);
    parts = WindowParts{};
    if (!open_window(parts, "x11")) return opened;
  }
  // Two events of the launcher's own: another launcher's request to show the window, and
  // a background job's news, which only has to bring a frame as any event does.
  show_request_event = SDL_RegisterEvents(2);
  if (show_request_event == static_cast<Uint32>(-1)) show_request_event = 0;
  Wake wake;
  if (show_request_event != 0) {
    serve_show_requests([event_type = show_request_event] { push_event(event_type); });
    wake = [event_type = show_request_event + 1] { push_event(event_type); };
  }

  // Declared after the guard, so they go first: the frame cache while there is OpenGL, and
  // the application state before anything else (a running emulator keeps running, its
  // handle is only closed). The state is made once the toolkit is there, as its start-up
  // applies the look.
  Window window{.parts = parts, .cache = FrameCache::load()};
  window.shell.set_border_closes(on_wayland());
  LauncherApp app = create_launcher_app(data_dir, argument, std::move(wake));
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
