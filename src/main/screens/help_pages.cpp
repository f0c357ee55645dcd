/*
 * Draws the launcher's help as a column of collapsible topics, of which the first alone starts
 * open. ImGui keeps no copy of the content, so each frame that shows the help runs
 * draw_help_topics again, and the order of its topic calls is the order on screen. A topic calls
 * its body only while its header is open. Prose goes through text, which fills in the build's host
 * names before label draws it, while the key tables and the data folder's path skip that step.
 * Many sentences quote button captions from the main screen and its controls, so a caption changed
 * there has to be changed here too.
 */
#include "main/screens/main_screen.hpp"

#include <array>
#include <imgui.h>
#include <string>

#include "build_config.hpp"
#include "core/text.hpp"
#include "look/controls.hpp"
#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/theme.hpp"
#include "platform/os.hpp"

namespace vhm {

namespace {

// Puts the build's host names into a text.
std::string with_sites(std::string text) {
  // The first pair spells out its type because a braced list gives the loop nothing to deduce
  // from; the second pair then takes the same type. The order of the two does not matter to the
  // search: "{site}" is not found inside "{emulator-site}", where a hyphen and not a brace stands
  // before "site}".
  for (const auto& [hole, site] : {std::pair<std::string_view, std::string_view>{"{site}", SITE},
                                   {"{emulator-site}", EMULATOR_SITE}}) {
    // The search resumes behind the inserted name, so a name is not searched for the hole it has
    // just filled, and a hole may occur several times. In "{site}:5000" the hole is found at 0;
    // with a name of ten characters, six characters give way to ten and the search goes on at 10,
    // the colon.
    for (auto at = text.find(hole); at != std::string::npos; at = text.find(hole, at + site.size()))
      text.replace(at, hole.size(), site);
  }
  return text;
}

// Takes a view and copies it, since the replacement needs a string of its own to change.
void text(std::string_view words) { label(with_sites(std::string(words))); }

// A topic's header; its body follows, indented, while it is open.
template <class Body>
void topic(const char* title, DefaultOpen open, Body body) {
  // A closed topic ends here: its body does not run, so its texts are neither built nor laid out.
  if (!collapsing_header(title, open, HeaderLook{LIGHT_GREEN, font(Face::Strong, 15)})) return;
  // The indent lasts until it is undone, so both calls sit on the open path only. A return inside
  // the body leaves just the lambda, and Unindent still runs.
  ImGui::Indent();
  body();
  ImGui::Unindent();
}

// The count is written out: one too small does not compile, but one too large does and leaves
// blank rows at the end. Change it together with the rows.
const std::array<KeyRow, 11> HALL_KEYS = {{
    {"P", "Enter the realms (choose an adventurer and play)"},
    {"W", "Who's online"},
    {"L", "Letters"},
    {"T", "Brindlecup Tavern (chat)"},
    {"B", "The General Board"},
    {"G", "Guilds"},
    {"H", "Hall of Fame"},
    {"N", "News of the Realm"},
    {"Q", "Leave Vardenholm (closes the game window)"},
    {"F1", "Help"},
    {"Esc", "Back"},
}};

// Rows reach key_table as written, without with_sites, so a "{site}" in one would show literally.
const std::array<KeyRow, 14> GAME_KEYS = {{
    {"F1", "The game's own key list"},
    {"F2 / Shift+F2", "Adventurers nearby / all adventurers in the game"},
    {"F3 / Shift+F3", "Chat box up 12 lines / 1 line (F3 twice removes a message)"},
    {"F4 / Shift+F4", "Chat box down 12 lines / 1 line"},
    {"F5 / F6", "Choose a player for a message / the previous player"},
    {"F9 / F10", "Previous / next chat colour"},
    {"Arrow keys", "Move, or pick a menu option"},
    {"Alt+letter", "Menu shortcut (the capital letter of each option)"},
    {"Enter", "Say what you typed, or choose the option"},
    {"Letters and numbers", "Type chat"},
    {"NAME:text", "Say text to one player only"},
    {"Tab", "Accept items from other players on/off"},
    {"PgUp, PgDn", "Page through long option lists"},
    {"Backspace", "Delete chat"},
}};

// Not keys but the picture modes, in the order the "Picture:" box offers them and under shortened
// names. A mode added to that box needs a row here.
const std::array<KeyRow, 3> PICTURE_KEYS = {{
    {"Sharp", "Fills your screen's height with crisp pixels. Best for most screens."},
    {"Pixel-perfect", "Every pixel exactly the same size. Crispest, but the picture can be smaller "
                      "with wider borders."},
    {"Old monitor", "Looks like a 1990s CRT monitor, adjusted to your screen."},
}};

} // namespace

void draw_help_topics(const std::filesystem::path& data_dir) {
  topic("Getting started", DefaultOpen::Yes, [] {
    text("You need your own copy of Vardenholm version 2.22 (the folder with GAME.EXE and the .DAX "
         "files, or a .zip of it). We can't include the game - you add it once and the launcher "
         "keeps a copy.");
    // These are the captions of the intake's buttons, which show only until a complete copy is
    // kept; after that "Add a different copy..." under Advanced opens the folder chooser.
    text("1. Choose game folder... or Choose .zip file... (or drag either onto the window).");
    text("2. Press Play. The Dirurerezez' Udiz opens and calls the realm over the internet.");
    text("The first time, run VHMRelumen from the folder you unpacked it to (double-click it, or "
         "in a terminal: ./VHMRelumen). The launcher then puts itself in your home folder and adds "
         "\"Vardenholm Relumen\" to your applications menu - use that from now on; the download "
         "can be deleted. If dragging onto the window doesn't work on your desktop, use the Choose "
         "buttons.");
  });
  topic("Your account and characters", DefaultOpen::No, [] {
    text("When the Hall connects it asks for your account name. A new name asks \"Create it?\": "
         "press Y, then choose a password and type it twice.");
    text("Enter the realms (P) shows your adventurers: 1-4 plays one, N makes a new one (the "
         "game's own creation screens), D deletes one, C changes your password.");
    // That button starts the emulator in its Setup mode and is disabled while the launcher is
    // busy.
    text("To stop typing your password every time, press \"Account and password...\" in the "
         "launcher: fill in Account name and Password, press S to save and Esc to close. Leave the "
         "Connection and Number lines as they are - the launcher sets them.");
    text("Your characters are kept on the server, not on this computer.");
  });
  topic("Keys in the Dirurerezez' Udiz", DefaultOpen::No, [] { key_table("hall", HALL_KEYS); });
  topic("Keys in the game", DefaultOpen::No, [] {
    key_table("game", GAME_KEYS);
    text("To leave the game: Encamp (Alt+E), then Quit and Yes - your character is saved and "
         "you are back in the Hall. Q in the Hall closes the window.");
  });
  topic("Function keys (F1-F10) on laptops", DefaultOpen::No, [] {
    text("If F1-F10 change the volume or brightness instead, hold the Fn key while you press them. "
         "Many laptops also have an Fn Lock (often Fn+Esc) that makes the top row F-keys until you "
         "press it again.");
  });
  topic("Screen and picture", DefaultOpen::No, [] {
    text("Alt+Enter switches between full screen and a window while you play. The game is "
         "always shown at its original 4:3 shape, with black bars at the sides on a wide screen.");
    key_table("picture", PICTURE_KEYS);
    text("The mouse isn't used by the game - the pointer hides over the game window. Move it out "
         "of the window, or switch with Alt+Tab.");
  });
  topic("Your keyboard", DefaultOpen::No, [] {
    text("The game uses your keyboard layout as set on your desktop (UK, French, German...), so "
         "the keys type what they show. If you change the layout, restart the game.");
  });
  topic("Updates", DefaultOpen::No, [] {
    // The line under PLAY is the update banner, drawn only while there is a launcher offer; its
    // button is disabled while the game runs.
    text("Each time it opens, the launcher looks on {site} for updates. A new Hall program "
         "(VHM.COM) is put in by itself before you play. A new launcher shows a line under PLAY: "
         "press Update now and it starts again as the new one. Your game files, account and "
         "settings are kept. Everything is checked against our signature first.");
    text("If the game itself ever asks to update VHM.COM, say Y: it starts again by itself.");
  });
  topic("If something goes wrong", DefaultOpen::No, [] {
    // The port is typed here, while the Default button writes DEFAULT_SERVER. A change to that
    // constant has to be repeated in this text by hand.
    text("Can't connect: check your internet connection, and that Advanced > Server says "
         "{site}:5000 (press Default). A firewall must allow the game to call out.");
    text("\"Files corrupted!\", or the game crashes or acts strangely: press Repair game files (it "
         "puts your files back as you added them).");
    text("Advanced > Show DOSBox log shows what happened. Help and news: {site}.");
    text("Asking for help: press Advanced > Copy a report for support and paste it into your "
         "message. It says what the launcher found (DOSBox, your desktop and screen, the end of "
         "its logs), without your password, your account name or your home folder's name.");
  });
  // Capturing by reference is sound because topic calls the body before it returns. The path goes
  // to label and not to text, so a folder whose name contains "{site}" is shown unchanged.
  topic("Where your files are, and removing", DefaultOpen::No, [&] {
    // The path as it is; bytes that are not UTF-8 show as replacement characters.
    label(fill("Everything is kept in: {}", {lossy_utf8(data_dir.native())}));
    text("Advanced > Remove from this computer... deletes all of it, the menu entry and the "
         "program.");
    text("Your characters stay on the server either way.");
  });
  topic("About", DefaultOpen::No, [] {
    text("Vardenholm Relumen - {site}. The game runs in DOSBox Staging ({emulator-site}), free "
         "software under the GNU GPL; its source is on our download page. Vardenholm belongs to "
         "its owners: you need your own copy.");
  });
}

} // namespace vhm
