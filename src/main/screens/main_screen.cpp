#include "main/screens/main_screen.hpp"

#include <algorithm>
#include <chrono>
#include <imgui.h>
#include <span>
#include <string>

#include "build_config.hpp"
#include "game/known_files.hpp"
#include "game/server_check.hpp"
#include "look/controls.hpp"
#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/theme.hpp"
#include "main/operations.hpp"
#include "platform/os.hpp"

namespace vhm {

namespace {

// The window's inside less this on every side is the central area; the border lies in it.
constexpr float MARGIN = 28.0f;
const ImVec2 HELP_BUTTON_SIZE{64.0f, 24.0f};
// Between the controls and the status line.
constexpr float STATUS_SPACE = 10.0f;

void update_banner(LauncherApp& app) {
  const LauncherOffer& offer = *app.launcher_offer;
  align_to_buttons();
  if (app.self_update) {
    const std::uint64_t counted = app.self_update->progress->load();
    const std::uint64_t size = offer.entry.size == 0 ? 1 : offer.entry.size;
    label(fill("Updating the launcher to {}... {}%",
               {offer.version, std::to_string(counted * 100 / size)}),
          TEXT_YELLOW, nullptr, Wrap::No);
    ImGui::SameLine();
    if (button("Cancel##download", enabled_if(!app.self_update->cancelled)))
      cancel_self_update(app);
    hover_text("Stops the download; nothing is changed");
    return;
  }
  label(fill("New launcher {} is ready.", {offer.version}), TEXT_YELLOW, nullptr, Wrap::No);
  ImGui::SameLine();
  if (button("Update now", enabled_if(!app.game_process), {.text = LIGHT_GREEN}))
    start_self_update(app);
  hover_text("Downloads it, then starts it in place of this one");
}

void title_block(LauncherApp& app, bool have_game, bool busy) {
  ImGui::BeginGroup();
  space(26.0f);
  draw_title(25);
  label("R E L U M E N", PERIWINKLE, font(Face::Monospace, 15), Wrap::No);
  space(4.0f);
  label("The 1991 online Q&R game, back on line", PALE_GOLD, nullptr, Wrap::No);
  space(18.0f);
  if (have_game) {
    const ButtonLook play{.text = LIGHT_GREEN,
                          .border = PALE_GOLD,
                          .border_width = 2.0f,
                          .font = font(Face::Monospace, 26),
                          .padding = ImVec2(66.0f, 10.0f)};
    if (button("PLAY", enabled_if(!busy), play)) start_emulator(app, EmulatorMode::Play);
    focus_here_if_lost();
    if (const auto& reach = app.server.last)
      label(server_reach_text(*reach), reach->round_trip ? DIM_OLIVE : TEXT_YELLOW, nullptr,
            Wrap::No);
  }
  ImGui::EndGroup();
}

// The names for a line of the screen: all of them when few, else the first few and a count.
std::string some_names(std::span<const std::string_view> names) {
  constexpr std::size_t SHOWN = 5;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < SHOWN; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > SHOWN) text += fill(" and {} more", {std::to_string(names.size() - SHOWN)});
  return text;
}

void intake(LauncherApp& app, bool busy) {
  // A kept copy that lost files since it was added offers no PLAY either; the player is told
  // why, and that adding the copy again is the way back.
  if (const auto missing = missing_from_kept_copy(app.data_dir); !missing.empty()) {
    label(fill("Your kept game copy is missing {}, so the game can't start. Add your copy of the "
               "game again (its folder or .zip, below) to play.",
               {some_names(missing)}),
          LIGHT_RED);
    space(8.0f);
  }
  label("First, add your own copy of the game: Vardenholm version 2.22 (the files with GAME.EXE). "
        "We can't include it - you add it once and it is kept here.");
  space(8.0f);
  if (button("Choose game folder...", enabled_if(!busy))) open_chooser(app, ChooserKind::Folder);
  focus_here_if_lost();
  ImGui::SameLine();
  if (button("Choose .zip file...", enabled_if(!busy))) open_chooser(app, ChooserKind::Zip);
  label("...or drag the folder or .zip onto this window.", DIM_OLIVE);
}

// The banner and the controls or the intake: what lies between the head row and the
// status line.
void middle_part(LauncherApp& app, Shell& shell, bool busy, bool have_game) {
  if (app.launcher_offer) {
    update_banner(app);
    space(6.0f);
  }
  if (!app.emulator) {
    label(app.emulator.error(), LIGHT_RED);
    return;
  }
  if (have_game)
    game_controls(app, shell, busy);
  else
    intake(app, busy);
  if (app.chooser) {
    space(STATUS_SPACE);
    label("Waiting for the file chooser...", DIM_OLIVE);
  }
}

// A part of the view that scrolls; the focus moves into it and out as if it were not there.
constexpr ImGuiWindowFlags PART_FLAGS =
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NavFlattened;

// A part of the view of that height that scrolls when what draw puts in it is taller.
// Gives the height of what it holds, which may be less than the part.
template <typename Draw>
float scrolling_part(const char* id, float height, Draw&& draw) {
  ImGui::BeginChild(id, ImVec2(0.0f, std::max(1.0f, height)), false,
                    PART_FLAGS | ImGuiWindowFlags_NoBackground);
  draw();
  // The cursor stands one item spacing below the last item.
  const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  ImGui::EndChild();
  return content;
}

void main_view(LauncherApp& app, Shell& shell, bool busy, const ImVec2& area_min,
               const ImVec2& area_max) {
  const bool have_game = app.emulator.has_value() && has_original_copy(app.data_dir);

  if (app.hall_frames)
    draw_hall_picture(*app.hall_frames, shell);
  else
    ImGui::Dummy(HALL_PICTURE_SIZE);
  ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x + 12.0f);
  title_block(app, have_game, busy);
  space(12.0f);

  // From the bottom up: the footer, above it the status line, and the rest for the
  // middle, which scrolls when it holds more than that. The status line keeps its place
  // so that the outcome of what the player just did is never scrolled away.
  ImFont* small = font(Face::Proportional, 9);
  const float footer_top = area_max.y - logical_size(small);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float room = footer_top - spacing - ImGui::GetCursorScreenPos().y;
  const bool status_shown = app.emulator.has_value() && !app.status.empty();
  float status_height = 0.0f;
  if (status_shown) {
    const float wrap_width = area_max.x - area_min.x;
    const float text_height = ImGui::CalcTextSize(app.status.c_str(), nullptr, false, wrap_width).y;
    // A very long text scrolls in its own part, so that the middle keeps half the room.
    status_height = std::min(text_height, room * 0.5f);
  }
  const float middle_room = status_shown ? room - spacing - STATUS_SPACE - status_height : room;
  // The middle takes all the room it may, but the status line follows what it holds, as
  // if it were laid out without a part of its own.
  const float middle_top = ImGui::GetCursorScreenPos().y;
  const float held =
      scrolling_part("##middle", middle_room, [&] { middle_part(app, shell, busy, have_game); });
  if (!app.emulator) return;
  ImGui::SetCursorScreenPos(
      ImVec2(area_min.x, middle_top + std::min(held, middle_room) + spacing + STATUS_SPACE));
  if (status_shown)
    scrolling_part("##status", status_height,
                   [&] { label(app.status, app.status_is_error ? LIGHT_RED : LIGHT_GREEN); });

  ImGui::SetCursorScreenPos(ImVec2(area_min.x, footer_top));
  label(std::string("Launcher ") + LAUNCHER_VERSION + "  \u00b7  " + SITE +
            "  \u00b7  runs in DOSBox Staging (GPL)",
        DIM_OLIVE, small, Wrap::No);
}

void help_view(LauncherApp& app) {
  draw_title(22);
  space(6.0f);
  ImGui::BeginChild("##help", ImVec2(0.0f, 0.0f), false, PART_FLAGS);
  draw_help_topics(app.data_dir);
  ImGui::EndChild();
}

// What Escape or a gamepad's B does: gives up waiting for an open chooser (closing it), else
// leaves the help pages or the removal question for the main view.
void go_back(LauncherApp& app) {
  if (app.chooser)
    app.chooser.reset();
  else
    app.view = View::Main;
}

} // namespace

void draw_main_screen(LauncherApp& app, Shell& shell, bool busy) {
  if (begin_focus_frame(enabled_if(!app.chooser))) go_back(app);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN, MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##screen", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(2);

  const ImVec2 window_min = ImGui::GetWindowPos();
  const ImVec2 window_max(window_min.x + ImGui::GetWindowWidth(),
                          window_min.y + ImGui::GetWindowHeight());
  const ImVec2 area_min(window_min.x + MARGIN, window_min.y + MARGIN);
  const ImVec2 area_max(window_max.x - MARGIN, window_max.y - MARGIN);

  // The border goes under everything, over the whole window and not only the area.
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRectFullScreen();
  paint_window_border(list, window_min, window_max);
  list->PopClipRect();
  if (shell.border_closes() && close_mark(ImVec2(window_max.x - CLOSE_MARK_OFFSET, window_min.y)))
    shell.close();

  // Laid over the area: it takes no room, the content starts at the area's top.
  const ImVec2 content_start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(area_max.x - HELP_BUTTON_SIZE.x, area_min.y));
  const bool help_shown = app.view == View::Help;
  // One control under both names, so that the focus stays on it.
  if (button(help_shown ? "Back###help" : "Help###help", Enabled::Yes, {.size = HELP_BUTTON_SIZE}))
    app.view = help_shown ? View::Main : View::Help;
  ImGui::SetCursorScreenPos(content_start);

  if (help_shown)
    help_view(app);
  else
    main_view(app, shell, busy, area_min, area_max);
  if (end_focus_frame()) shell.request_repaint_after(std::chrono::nanoseconds(0));
  ImGui::End();
}

} // namespace vhm
