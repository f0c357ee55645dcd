#include "main/screens/game_controls.hpp"

#include <imgui.h>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "look/controls.hpp"
#include "look/theme.hpp"
#include "main/operations.hpp"

namespace vhm {

namespace {

constexpr Picture PICTURES[] = {Picture::Sharp, Picture::PixelPerfect, Picture::Crt};
constexpr float SERVER_FIELD_WIDTH = 240.0f;

// The text each picture mode is shown with.
const char* picture_text(Picture picture) {
  switch (picture) {
  case Picture::Sharp: return "Sharp, fills the screen (recommended)";
  case Picture::PixelPerfect: return "Pixel-perfect (may leave wider borders)";
  case Picture::Crt: return "Old monitor look (CRT)";
  }
  return "";
}

} // namespace

bool picture_row(Picture& picture) {
  align_to_buttons();
  label("Picture:", LIGHT_GREEN, nullptr, Wrap::No);
  ImGui::SameLine();
  if (!begin_combo("##picture", picture_text(picture), 300.0f)) return false;
  const Picture was = picture;
  for (const Picture choice : PICTURES) {
    if (selectable(picture_text(choice), choice == picture)) picture = choice;
  }
  end_combo();
  return picture != was;
}

void account_row(LauncherApp& app, bool busy) {
  if (button("Account and password...", enabled_if(!busy)))
    start_emulator(app, EmulatorMode::Setup);
  hover_text("Runs VEDORIDA: account name, saved password, pictures (EGA/CGA/Tandy)");
  ImGui::SameLine();
  if (button("Repair game files", enabled_if(!busy))) repair_game_files(app);
  hover_text("Puts your game files back exactly as you added them");
}

void advanced_section(LauncherApp& app, bool busy) {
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

  if (app.view != View::ConfirmRemoval) {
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

} // namespace vhm
