#include "main/window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
// X11's headers define Status as a macro, which would hide the project's type.
#undef Status
#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data_dir.hpp"
#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/pixel_art.hpp"
#include "main/app_state.hpp"
#include "main/gl.hpp"
#include "main/home.hpp"
#include "main/screen_scale.hpp"
#include "main/single_instance.hpp"
#include "platform/embedded.hpp"
#include "platform/library.hpp"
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

// How the window's logical pixels meet the screen.
struct ScreenScale {
  double scale = 1.0; // screen pixels per logical pixel
  // Nothing but the compositor gave the scale: follow its ratio as it changes.
  bool from_compositor = true;
  // Window coordinates per logical pixel; the compositor's ratio does the rest.
  double window_units = 1.0;
  ScaleSource source = ScaleSource::Compositor;
};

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
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// The drawable's width over the window's: the scale the compositor applies by itself
// (Wayland's output scale); 1 on X11.
double drawable_ratio(SDL_Window* window) {
  int width = 0;
  int drawable_width = 0;
  SDL_GetWindowSize(window, &width, nullptr);
  SDL_GL_GetDrawableSize(window, &drawable_width, nullptr);
  return width > 0 ? static_cast<double>(drawable_width) / width : 1.0;
}

// Sizes the window to the launcher's logical size in window coordinates, and its minimum
// and maximum to the same: a window of one fixed size, which tiling desktops (sway, i3)
// float at that size instead of stretching it over their tiles. SDL refuses a minimum
// above the maximum and keeps every size within the two, so the bound that moves away goes
// first, and the size follows the bounds.
void size_window(SDL_Window* window, double window_units) {
  const auto width = static_cast<int>(std::lround(WINDOW_WIDTH * window_units));
  const auto height = static_cast<int>(std::lround(WINDOW_HEIGHT * window_units));
  int max_width = 0;
  int max_height = 0;
  SDL_GetWindowMaximumSize(window, &max_width, &max_height);
  if (width > max_width || height > max_height) {
    SDL_SetWindowMaximumSize(window, width, height);
    SDL_SetWindowMinimumSize(window, width, height);
  } else {
    SDL_SetWindowMinimumSize(window, width, height);
    SDL_SetWindowMaximumSize(window, width, height);
  }
  SDL_SetWindowSize(window, width, height);
  // SDL's Wayland driver tells the compositor the bounds of a window of fixed size as the
  // size it has when they are set, which has only now become the new one.
  SDL_SetWindowMinimumSize(window, width, height);
}

// The scale for a window just made (hidden, so that it can still take its size): from
// VHM_SCALE, the Xft.dpi of the X server SDL opened, or the compositor's drawable ratio.
ScreenScale choose_window_scale(SDL_Window* window) {
  const auto variable = env_var("VHM_SCALE");
  const auto resources = x_resources(window);
  const double ratio = drawable_ratio(window);
  const ChosenScale chosen = choose_screen_scale(
      {.variable = variable, .x_resources = resources, .drawable_ratio = ratio});
  if (chosen.source == ScaleSource::Compositor) return {.scale = chosen.scale};
  return {.scale = chosen.scale,
          .from_compositor = false,
          .window_units = chosen.scale / ratio,
          .source = chosen.source};
}

// After the toolkit's SDL back end has read the window: its display size becomes the
// logical size, the framebuffer scale what the screen gives each logical pixel, and the
// mouse is in logical pixels. A change of the compositor's ratio (the window moved to
// another output) resizes the window to keep the scale asked for.
void apply_screen_scale(SDL_Window* window, ScreenScale& screen) {
  if (!screen.from_compositor) {
    const double units = screen.scale / drawable_ratio(window);
    if (std::abs(units - screen.window_units) > 1e-3) {
      screen.window_units = units;
      size_window(window, units);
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

// What set_up made so far; tear_down undoes exactly that, in reverse.
struct WindowParts {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ScreenScale screen;
  std::unique_ptr<ImFontAtlas> fonts; // the toolkit's, which outlives its context
  bool toolkit = false;               // the toolkit's context
  bool toolkit_platform = false;      // its SDL back end
  bool toolkit_renderer = false;      // its OpenGL back end
  // Shown once the start-up has written the menu entry (see set_up).
  bool show_after_start_up = false;
};

// Shows the window at the size of its screen's scale. SDL's Wayland driver makes the
// window's toplevel only now and does not give it the bounds set while it was hidden; given
// again, they reach the compositor before the first frame, at which a tiling desktop decides
// to float it.
void show_window(WindowParts& parts) {
  SDL_ShowWindow(parts.window);
  size_window(parts.window, parts.screen.window_units);
}

void tear_down(WindowParts* parts) {
  if (parts->toolkit_renderer) ImGui_ImplOpenGL3_Shutdown();
  if (parts->toolkit_platform) ImGui_ImplSDL2_Shutdown();
  if (parts->toolkit) ImGui::DestroyContext();
  parts->fonts.reset();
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

// Every face and size in an atlas of its own, built, with the pixels the renderer takes.
std::unique_ptr<ImFontAtlas> build_font_atlas(float scale) {
  auto atlas = std::make_unique<ImFontAtlas>();
  load_fonts(*atlas, scale);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  return atlas;
}

// The work done on threads of its own while SDL makes the window and the OpenGL driver
// starts, most of the time before the first frame:
// - the font atlas, for the scale the window most likely takes: the one VHM_SCALE asks
//   for, else 1. Its thread makes no toolkit context, and none may be made until it is
//   done, as the toolkit's allocations count themselves in the current one;
// - the payload's check (on a first start, its unpacking).
// Neither reads environment variables, which set_up changes meanwhile.
struct InAdvance {
  const std::filesystem::path& data_dir;
  float scale = 1.0f;
  std::future<std::unique_ptr<ImFontAtlas>> atlas;
  PayloadCheck payload;

  // Starts what is not under way.
  void start() {
    if (!atlas.valid()) {
      scale = static_cast<float>(choose_screen_scale({.variable = env_var("VHM_SCALE")}).scale);
      atlas = std::async(std::launch::async | std::launch::deferred, build_font_atlas, scale);
    }
    if (!payload.valid()) payload = start_payload_check(data_dir);
  }

  // The atlas for a window of that scale: the one built in advance when it was built for
  // that scale (and not taken yet), else one built now.
  std::unique_ptr<ImFontAtlas> take_fonts(float window_scale) {
    std::unique_ptr<ImFontAtlas> built;
    if (atlas.valid()) built = atlas.get();
    return built && window_scale == scale ? std::move(built) : build_font_atlas(window_scale);
  }
};

bool on_wayland() { return std::string_view(SDL_GetCurrentVideoDriver()) == "wayland"; }

// Whether the window's border must stand in for a title bar: on Wayland where neither the
// compositor (server-side decorations, as sway and KDE's kwin draw them) nor libdecor's
// plugin (as on GNOME) gives it one, as weston without the plugin does. The launcher's
// SDL carries a change of ours that tells (scripts/patches/sdl2-2.26.5-wayland-
// decorations.patch); it changes with the compositor's answers, so it is asked each time.
// On X11 the window manager decorates the window, or the player runs none.
bool undecorated(SDL_Window* window) {
  return on_wayland() && SDL_GetWindowData(window, "wayland.decorated_by") == nullptr;
}

// Where the pointer presses in the striped border of an undecorated window, the window
// moves with it, from every side: this is then the one way to move it. The border never
// resizes it, as its size is fixed. The data is the window's ScreenScale.
SDL_HitTestResult border_hit_test(SDL_Window* window, const SDL_Point* point, void* data) {
  if (!undecorated(window)) return SDL_HITTEST_NORMAL;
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

// SDL on the first of the video drivers named that starts, then the window with its icon,
// the OpenGL context and the toolkit on them.
Status set_up(WindowParts& parts, const char* drivers, InAdvance& advance) {
  // SDL takes the X11 class and the Wayland app id only from these variables, read at
  // SDL_Init and when the window is made. With no display it would fall back to an
  // invisible driver, so only the two real desktop drivers are allowed. SDL_VIDEODRIVER,
  // the player's own choice, outranks this hint.
  for (const auto& [name, value] : WINDOW_CLASS_VARIABLES) ::setenv(name, value, 1);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return sdl_failure("SDL_Init");
  // Not before: the process starts no thread until SDL has opened the X input method (see
  // serve_show_requests).
  advance.start();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Hidden until it has the size of the screen's scale, which needs the display it is on.
  parts.window = SDL_CreateWindow("Vardenholm Relumen", SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, WINDOW_WIDTH, WINDOW_HEIGHT,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (parts.window == nullptr) return sdl_failure("SDL_CreateWindow");
  // Children (the emulator, xdg-open) inherit the environment: they must not take on
  // the launcher's identity.
  for (const auto& [name, value] : WINDOW_CLASS_VARIABLES) ::unsetenv(name);
  parts.screen = choose_window_scale(parts.window);
  size_window(parts.window, parts.screen.window_units);
  SDL_SetWindowPosition(parts.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  // A Wayland compositor (KWin) looks for the menu entry named by the application id once,
  // when the window is first shown, and takes the window's icon from it. On a first start
  // the entry is written by the start-up's installation, so the window waits for that.
  const auto entry = menu_entry_path();
  parts.show_after_start_up = on_wayland() && entry && path_absent(*entry);
  if (!parts.show_after_start_up) show_window(parts);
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
  parts.fonts = advance.take_fonts(static_cast<float>(parts.screen.scale));
  ImGui::CreateContext(parts.fonts.get());
  parts.toolkit = true;
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().ConfigFlags |=
      ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  atlas_sampling = atlas_sampling_callbacks();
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
  if (on_wayland()) (void)SDL_SetWindowHitTest(parts.window, border_hit_test, &parts.screen);
  return {};
}

// The window as the report for support describes it. A scale the compositor gives follows
// the output the window is on now.
WindowFacts describe_window(const WindowParts& parts) {
  const ScreenScale& screen = parts.screen;
  const double scale = screen.from_compositor ? drawable_ratio(parts.window) : screen.scale;
  const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* source = screen.source == ScaleSource::Variable     ? "VHM_SCALE"
                       : screen.source == ScaleSource::XResources ? "the X server's Xft.dpi"
                       : driver == "wayland"                      ? "the compositor's"
                                                                  : "no VHM_SCALE or Xft.dpi";
  char number[32];
  std::snprintf(number, sizeof number, "%g", scale);
  const GlDriver gl = gl_driver();
  return {.video_driver = std::string(driver),
          .screen_scale = std::string(number) + " (" + source + ")",
          .gl_renderer = gl.renderer,
          .gl_version = gl.version};
}

// The window shell around the application state: what set_up made, and what the frames
// keep from one to the next, with when to draw: a few frames after any input, and at the
// earliest repaint asked for.
struct Window final : Shell {
  explicit Window(WindowParts& made) : parts(made) {}

  void request_repaint_after(std::chrono::nanoseconds delay) override {
    const auto when = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    if (!repaint_asked || when < *repaint_asked) repaint_asked = when;
  }
  void close() override { close_asked = true; }
  bool border_closes() const override { return undecorated(parts.window); }
  double input_time() const override { return ImGui::GetTime(); }
  WindowFacts window_facts() const override { return describe_window(parts); }
  Status put_on_clipboard(const std::string& text) override {
    if (SDL_SetClipboardText(text.c_str()) != 0) return sdl_failure("SDL_SetClipboardText");
    return {};
  }
  std::vector<std::filesystem::path> take_dropped_files() override {
    return std::exchange(dropped, {});
  }
  std::uint64_t create_texture(std::span<const std::uint8_t> rgba, int width, int height) override {
    return make_texture(width, height, rgba.data());
  }

  WindowParts& parts;
  FrameCache cache;
  std::vector<std::filesystem::path> dropped;
  bool close_asked = false;
  // The earliest repaint asked for while drawing the last frame, and the one waited for.
  std::optional<Clock::time_point> repaint_asked;
  std::optional<Clock::time_point> repaint_at;
  int frames_to_draw = FRAMES_AFTER_EVENT;
  bool input = true; // input or a window event since the last frame drawn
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

// Waits for events as long as the pacing allows and hands them to the toolkit and the
// shell; Draw when a frame is due, Quit when the window is to close, Failed when waiting
// for events failed (SDL_GetError says why).
Pump pump_events(Window& window) {
  SDL_Event event;
  bool have_event = true;
  if (window.frames_to_draw > 0) {
    have_event = SDL_PollEvent(&event) != 0;
  } else if (window.repaint_at) {
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*window.repaint_at - Clock::now()).count();
    have_event = SDL_WaitEventTimeout(
                     &event, static_cast<int>(std::clamp<long long>(wait, 0, 1 << 30))) != 0;
    if (!have_event && Clock::now() < *window.repaint_at) return Pump::Wait;
    if (!have_event) window.frames_to_draw = 1;
  } else if (SDL_WaitEvent(&event) == 0) {
    return Pump::Failed;
  }
  bool running = true;
  for (; have_event; have_event = SDL_PollEvent(&event) != 0) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
      running = false;
    if (event.type == SDL_DROPFILE) {
      window.dropped.emplace_back(event.drop.file);
      SDL_free(event.drop.file);
    }
    // Brings the window forward: out of the task bar if it was minimised, then on top. A
    // desktop that refuses to let a program take the focus may only mark it as wanting
    // attention.
    if (show_request_event != 0 && event.type == show_request_event) {
      SDL_Window* shown = window.parts.window;
      if ((SDL_GetWindowFlags(shown) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(shown);
      SDL_ShowWindow(shown);
      SDL_RaiseWindow(shown);
    }
    window.frames_to_draw = FRAMES_AFTER_EVENT;
    window.input = true;
  }
  if (!running) return Pump::Quit;
  if (window.frames_to_draw == 0) return Pump::Wait;
  --window.frames_to_draw;
  return Pump::Draw;
}

void render_frame(Window& window, LauncherApp& app) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  apply_screen_scale(window.parts.window, window.parts.screen);
  ImGui::NewFrame();
  update_frame(app, window);
  ImGui::Render();
  snap_to_screen_pixels(ImGui::GetDrawData(), ImGui::GetIO().DisplayFramebufferScale.x);
  // ImGui's OpenGL renderer takes the GL texture name as its texture id.
  std::array<ImTextureID, 4> picture{};
  if (app.hall_frames)
    std::ranges::transform(app.hall_frames->frames, picture.begin(), [](std::uint64_t name) {
      return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
    });
  window.cache.draw(*ImGui::GetDrawData(), picture, std::exchange(window.input, false));
  SDL_GL_SwapWindow(window.parts.window);
}

// Text with characters the font atlas lacks was drawn: the atlas gains them between two
// frames, and the next frame shows them at once.
void refresh_fonts(Shell& shell) {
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
  InAdvance advance{.data_dir = data_dir};
  WindowParts parts;
  // The one clean-up of the window, whichever way this function is left.
  const std::unique_ptr<WindowParts, decltype(&tear_down)> teardown(&parts, &tear_down);
  if (const Status opened = set_up(parts, wayland_session ? "wayland,x11" : "x11,wayland", advance);
      !opened) {
    // The compositor answered but gave no window (no EGL for Wayland, say): the X server
    // may still. Its failure would say less than the first one.
    if (!wayland_session || env_var("DISPLAY").value_or("").empty()) return opened;
    tear_down(&parts);
    parts = WindowParts{};
    if (!set_up(parts, "x11", advance)) return opened;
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
  Window window(parts);
  LauncherApp app =
      create_launcher_app(data_dir, argument, std::move(wake), std::move(advance.payload));
  if (parts.show_after_start_up) show_window(parts);
  bool first_frame_drawn = false;
  while (true) {
    const Pump pumped = pump_events(window);
    if (pumped == Pump::Failed) return sdl_failure("SDL_WaitEvent");
    if (pumped == Pump::Quit) break;
    if (pumped == Pump::Wait) continue;
    render_frame(window, app);
    // Gamepads and the background checks once the first frame is up: nothing on it waits
    // for them, and without gamepads the keys and the mouse still work. A pad plugged in
    // already comes as an event then.
    if (!std::exchange(first_frame_drawn, true)) {
      (void)SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
      start_background_checks(app);
      window.request_repaint_after(std::chrono::nanoseconds(0));
    }
    refresh_fonts(window);
    window.repaint_at = std::exchange(window.repaint_asked, std::nullopt);
    if (window.close_asked) break;
  }
  return {};
}

} // namespace vhm
