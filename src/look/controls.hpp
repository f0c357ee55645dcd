#pragma once
// The launcher's own controls, drawn on top of ImGui's behaviour functions because ImGui's
// style has one text colour while ours change text and border with the pointer. Every
// screen uses these instead of ImGui's widgets.

#include <cfloat>
#include <imgui.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "look/theme.hpp"

namespace vhm {

enum class Enabled { No, Yes };
enum class Wrap { No, Yes };
enum class DefaultOpen { No, Yes };

[[nodiscard]] constexpr Enabled enabled_if(bool condition) {
  return condition ? Enabled::Yes : Enabled::No;
}

// How a button departs from the theme; unset colours follow the pointer as usual.
struct ButtonLook {
  std::optional<ImU32> text;   // the text colour in every state
  std::optional<ImU32> border; // the border colour in every state
  float border_width = 1.0f;
  ImFont* font = nullptr; // the current font when unset
  ImVec2 padding = BUTTON_PADDING;
  float min_height = INTERACT_SIZE.y;
  ImVec2 size{0.0f, 0.0f}; // a fixed size when both are above zero
};

// True in the frame the button was clicked. A disabled button is drawn dimmed and never
// reports a click.
bool button(const char* label, Enabled enabled = Enabled::Yes, const ButtonLook& look = {});
// A button no taller than its text: no vertical padding, no minimum height.
bool compact_button(const char* label, Enabled enabled = Enabled::Yes);
// True in the frame the value was flipped.
bool checkbox(const char* label, bool& value, Enabled enabled = Enabled::Yes);

// A combo box of the given width showing preview. True while its list is open; then add
// the lines with selectable() and call end_combo().
bool begin_combo(const char* id, const char* preview, float width);
void end_combo();
// One line of a list; true when clicked (and, inside a combo list, the list closes).
bool selectable(const char* label, bool selected);

// The look of a section header's title; unset colours follow the pointer.
struct HeaderLook {
  std::optional<ImU32> text;
  ImFont* font = nullptr;
};
// A collapsible section's header; true while the section is open. The open state is kept
// by ImGui for the life of the window.
bool collapsing_header(const char* label, DefaultOpen default_open, const HeaderLook& look = {});

// Keyboard and gamepad focus: the arrows, the d-pad and the stick move it by place, Tab and
// Shift+Tab in drawing order; Enter, Space and A press the control that has it, which shows
// a bright frame around it. Call begin_focus_frame once a frame before the first control;
// with moves No (while the window waits for something else) the focus stays where the
// toolkit has it. True when Escape or B asks to go back, unless it closed a list or left a
// text field.
[[nodiscard]] bool begin_focus_frame(Enabled moves);
// Puts the focus on the control drawn last when no control has it: when the window opens
// or the control that had it is gone. Of several, the one drawn last keeps it.
void focus_here_if_lost();
// Call after the last control. True when the next frame must be drawn too: the control
// that had the focus is gone and the next frame puts it on another, or one just took it.
[[nodiscard]] bool end_focus_frame();

// A control Tab stops at, and its window (a list opened over the others is one of its own).
struct FocusStop {
  ImGuiID id = 0;
  ImGuiID window = 0;
};
// The control Tab (step 1) or Shift+Tab (step -1) moves the focus to from current, among
// the stops of window in their order, round from the last to the first; the first (last)
// when current is not among them; 0 when window has none.
[[nodiscard]] ImGuiID tab_stop(const std::vector<FocusStop>& stops, ImGuiID current, ImGuiID window,
                               int step);

// A tooltip for the item drawn last, shown while the pointer is over it.
void hover_text(const char* text);

// A one-line text field bound to value; true in the frame it lost the keyboard focus.
bool text_field(const char* id, std::string& value, float width);

// A label in colour and font (the current font when null).
void label(std::string_view text, ImU32 colour = TEXT_YELLOW, ImFont* font = nullptr,
           Wrap wrap = Wrap::Yes);

// Lines up the text of the labels that follow on this line with the text of buttons.
void align_to_buttons();

// Extra vertical space on top of the theme's item spacing.
void space(float height);

// A frame of four filled bars that wide just inside the rectangle, on whole pixels like the
// controls' borders; it leaves the inside as it was.
void add_frame(ImDrawList* list, ImVec2 min, ImVec2 max, float width, ImU32 colour);

// What the controls drew, for tests, in drawing order.
enum class ControlKind { Button, Checkbox, Combo, Selectable, Header, HoverText, TextField, Label };
struct DrawnControl {
  ControlKind kind = ControlKind::Label;
  std::string text;
  bool enabled = true;
  bool on = false; // checked, open or selected
  ImVec2 min{0.0f, 0.0f};
  ImVec2 max{0.0f, 0.0f};
  ImU32 text_colour = 0;   // without the dimming of a disabled control
  ImU32 border_colour = 0; // 0 for controls without a border
  bool focused = false;    // has the keyboard focus, marked
  // The far corner of where it can show: a part that scrolls cuts off what lies beyond.
  ImVec2 clip_max{FLT_MAX, FLT_MAX};
};

// Records the drawn controls while it lives.
class ControlRecording {
public:
  ControlRecording();
  ~ControlRecording();
  ControlRecording(const ControlRecording&) = delete;
  ControlRecording& operator=(const ControlRecording&) = delete;
  // What was drawn since the last take.
  [[nodiscard]] std::vector<DrawnControl> take();

private:
  std::vector<DrawnControl> drawn_;
};

} // namespace vhm
