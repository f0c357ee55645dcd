#include "main/screens/main_screen.hpp"

#include <imgui.h>
#include <utility>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "look/controls.hpp"
#include "look/theme.hpp"
#include "main/operations.hpp"

namespace vhm {

namespace {

// The picture modes in the order offered, with the text each is shown with.
constexpr std::pair<Picture, const char*> PICTURES[] = {
    {Picture::Sharp, "Sharp, fills the screen (recommended)"},
    {Picture::PixelPerfect, "Pixel-perfect (may leave wider borders)"},
    {Picture::Crt, "Old monitor look (CRT)"},
};
constexpr float SERVER_FIELD_WIDTH = 240.0f;

// The body of the "Advanced" section: server, folder and log, another copy, the report for
// support, removal.
void advanced_section(LauncherApp& app, Shell& shell, bool busy) {
  align_to_buttons();
  label("Server:", LIGHT_GREEN, nullptr, Wrap::No);
  ImGui::SameLine();
  // Every keystroke changes the setting in memory; the file is written when the field is left.
  if (text_field("##server", app.settings.server, SERVER_FIELD_WIDTH))
    save_settings_change(app, SettingsField::Server);
  ImGui::SameLine();
  if (compact_button("Default")) {
    app.settings.server = DEFAULT_SERVER;
    save_settings_change(app, SettingsField::Server);
  }

  if (button("Open game folder")) open_with_desktop(DataFolder(app.data_dir).game());
  ImGui::SameLine();
  if (button("Show DOSBox log")) open_with_desktop(DataFolder(app.data_dir).emulator_log());
  ImGui::SameLine();
  if (button("Add a different copy...", enabled_if(!busy))) open_chooser(app, ChooserKind::Folder);

  // Reading the logs and the kept copy while the game runs changes nothing of either.
  if (button("Copy a report for support")) copy_support_report(app, shell);
  hover_text("What the launcher knows of this computer and the game, for a message asking for "
             "help; no password, no account name");
  if (app.view != View::ConfirmRemoval) {
    ImGui::SameLine();
    if (button("Remove from this computer...", enabled_if(!busy))) app.view = View::ConfirmRemoval;
    return;
  }
  label("Deletes your game files, saved account and settings, the menu entry and this program. "
        "Your characters stay on the server.");
  // Once asked, the answers stay available whatever runs.
  if (button("Yes, remove")) remove_everything(app);
  ImGui::SameLine();
  if (button("Cancel")) app.view = View::Main;
  // The question takes the focus from the button that asked it; Cancel is the safe answer.
  focus_here_if_lost();
}

} // namespace

void game_controls(LauncherApp& app, Shell& shell, bool busy) {
  Picture& picture = app.settings.picture;
  const char* shown = "";
  for (const auto& [choice, text] : PICTURES)
    if (choice == picture) shown = text;
  align_to_buttons();
  label("Picture:", LIGHT_GREEN, nullptr, Wrap::No);
  ImGui::SameLine();
  if (begin_combo("##picture", shown, 300.0f)) {
    const Picture was = picture;
    for (const auto& [choice, text] : PICTURES)
      if (selectable(text, choice == picture)) picture = choice;
    end_combo();
    if (picture != was) save_settings_change(app, SettingsField::Picture);
  }
  if (checkbox("Full screen (Alt+Enter switches while playing)", app.settings.fullscreen))
    save_settings_change(app, SettingsField::Fullscreen);
  space(6.0f);
  if (button("Account and password...", enabled_if(!busy)))
    start_emulator(app, EmulatorMode::Setup);
  hover_text("Runs VEDORIDA: account name, saved password, pictures (EGA/CGA/Tandy)");
  ImGui::SameLine();
  if (button("Repair game files", enabled_if(!busy))) repair_game_files(app);
  hover_text("Puts your game files back exactly as you added them");
  space(4.0f);
  if (collapsing_header("Advanced", DefaultOpen::No)) {
    ImGui::Indent();
    advanced_section(app, shell, busy);
    ImGui::Unindent();
  }
}

} // namespace vhm
