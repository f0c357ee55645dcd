// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "look/controls.hpp"

#include <algorithm>
#include <cfloat>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <utility>

#include "look/fonts.hpp"

namespace vhm {

namespace {

std::vector<DrawnControl>* recording = nullptr;

// Whether the control drawn last has the keyboard focus, shown.
bool focused() {
  const ImGuiContext& g = *GImGui;
  return g.LastItemData.ID != 0 && g.LastItemData.ID == g.NavId && !g.NavDisableHighlight;
}

void record(ControlKind kind, std::string_view text, bool enabled, bool on, const ImRect& rect,
            ImU32 text_colour, ImU32 border_colour) {
  // Every control's text passes here, so the atlas learns of each character it must have.
  note_drawn_text(text);
  if (recording == nullptr) return;
  recording->push_back(DrawnControl{kind, std::string(text), enabled, on, rect.Min, rect.Max,
                                    text_colour, border_colour, focused(),
                                    ImGui::GetCurrentWindow()->ClipRect.Max});
}

// The keyboard focus from one frame to the next, within one toolkit context: the end of
// the context starts the next one afresh.
struct FocusState {
  std::vector<FocusStop> stops;      // Tab's stops of this frame, in drawing order
  std::vector<FocusStop> last_stops; // and of the last
  ImGuiID tab_target = 0;            // Tab moves the focus here once it is drawn
  Enabled moves = Enabled::Yes;
  bool drawn = false;     // the focused control was drawn in this frame
  bool moved = false;     // the focus moved in this frame
  bool starting = true;   // no frame was drawn yet
  bool lost = false;      // the focused control was gone in the last frame
  bool was_lost = false;  // and in the one before
  bool list_open = false; // a combo box's list was open in this frame
  bool tied = false;      // to the current context, whose end resets it
};
FocusState focus_state;

// Gives the focus to the control drawn last, in window, as if the keyboard had moved it.
void focus(ImGuiWindow* window) {
  ImGuiContext& g = *GImGui;
  const ImGuiID id = g.LastItemData.ID;
  if (g.ActiveId != id) ImGui::ClearActiveID();
  ImGui::SetFocusID(id, window);
  focus_state.drawn = focus_state.moved = true;
  // A window that just opened would otherwise put it on its first control a frame later.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  ImGui::ScrollToBringRectIntoView(window, g.LastItemData.Rect);
}

// Makes the control just added a stop for Tab, and draws the mark when it has the focus.
void focusable(ImGuiWindow* window, const ImRect& rect) {
  const ImGuiContext& g = *GImGui;
  const ImGuiID id = g.LastItemData.ID;
  if ((g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0)
    focus_state.stops.push_back({id, window->RootWindowForNav->ID});
  focus_state.drawn = focus_state.drawn || id == g.NavId;
  if (id == focus_state.tab_target) {
    focus_state.tab_target = 0;
    focus(window);
  }
  if (!focused()) return;
  // A frame of four filled bars W wide, a pixel outside the control, square and on whole
  // pixels like the controls' borders. It lies where the window's clipping would cut it off.
  constexpr float W = 2.0f;
  constexpr float REACH = 1.0f + W;
  ImRect clip = window->ClipRect;
  clip.Expand(REACH);
  const ImVec2 min = rect.Min - ImVec2(REACH, REACH);
  const ImVec2 max = rect.Max + ImVec2(REACH, REACH);
  const ImU32 colour = ImGui::GetColorU32(TEXT_YELLOW);
  ImDrawList* list = window->DrawList;
  list->PushClipRect(clip.Min, clip.Max);
  add_frame(list, min, max, W, colour);
  list->PopClipRect();
}

// The colours of an interactive control at rest and under the pointer or pressed.
ImU32 state_text(bool pointed) { return pointed ? LIGHT_MAGENTA : LIGHT_CYAN; }
ImU32 state_border(bool pointed) { return pointed ? LIGHT_MAGENTA : GOLD; }

// A control of size laid out at the cursor, with the pointer's behaviour on it; nothing
// when it is clipped.
struct Item {
  ImRect rect;
  bool pressed = false;
  bool hovered = false;
  bool held = false;
  [[nodiscard]] bool pointed() const { return hovered || held; }
};

std::optional<Item> add_item(ImGuiWindow* window, ImGuiID id, ImVec2 size,
                             float text_baseline_y = -1.0f) {
  Item item{.rect = ImRect(window->DC.CursorPos, window->DC.CursorPos + size)};
  ImGui::ItemSize(size, text_baseline_y);
  const bool shown = ImGui::ItemAdd(item.rect, id);
  focusable(window, item.rect);
  if (!shown) return std::nullopt;
  // The toolkit presses with Space and keeps Enter for text fields; Enter presses too.
  const bool enter = GImGui->NavActivateInputId == id &&
                     (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
  item.pressed = ImGui::ButtonBehavior(item.rect, id, &item.hovered, &item.held) || enter;
  return item;
}

// Disables the items drawn while it lives; ImGui then dims them and ignores the pointer.
struct DisabledScope {
  explicit DisabledScope(Enabled enabled) { ImGui::BeginDisabled(enabled == Enabled::No); }
  ~DisabledScope() { ImGui::EndDisabled(); }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;
};

void frame(ImDrawList* list, const ImRect& rect, ImU32 fill, ImU32 border,
           float border_width = 1.0f) {
  list->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(fill));
  // ImGui strokes along the middle of the line, so the outline goes half a width inside.
  const float inset = border_width * 0.5f;
  list->AddRect(rect.Min + ImVec2(inset, inset), rect.Max - ImVec2(inset, inset),
                ImGui::GetColorU32(border), 0.0f, 0, border_width);
}

// Rounded up to whole pixels as ImGui::CalcTextSize does, so that controls stay on the
// pixel grid.
ImVec2 text_size(ImFont* font, const char* begin, const char* end) {
  const ImVec2 size = font->CalcTextSizeA(logical_size(font), FLT_MAX, 0.0f, begin, end);
  return ImVec2(IM_FLOOR(size.x + 0.95f), size.y);
}

} // namespace

bool button(const char* label, Enabled enabled, const ButtonLook& look) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const DisabledScope disabled(enabled);
  ImFont* face = look.font != nullptr ? look.font : ImGui::GetFont();
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 text = text_size(face, label, end);
  ImVec2 size(text.x + look.padding.x * 2.0f,
              std::max(text.y + look.padding.y * 2.0f, look.min_height));
  if (look.size.x > 0.0f && look.size.y > 0.0f) size = look.size;
  const auto item = add_item(window, window->GetID(label), size, look.padding.y);
  if (!item) return false;
  const ImU32 text_colour = look.text.value_or(state_text(item->pointed()));
  const ImU32 border_colour = look.border.value_or(state_border(item->pointed()));
  frame(window->DrawList, item->rect, CONTROL_FILL, border_colour, look.border_width);
  const ImVec2 at = item->rect.Min + (size - text) * 0.5f;
  window->DrawList->AddText(face, logical_size(face), ImVec2(IM_FLOOR(at.x), IM_FLOOR(at.y)),
                            ImGui::GetColorU32(text_colour), label, end);
  record(ControlKind::Button, std::string_view(label, end), enabled == Enabled::Yes, item->held,
         item->rect, text_colour, border_colour);
  return item->pressed;
}

bool compact_button(const char* label, Enabled enabled) {
  return button(label, enabled, {.padding = ImVec2(BUTTON_PADDING.x, 0.0f), .min_height = 0.0f});
}

bool checkbox(const char* label, bool& value, Enabled enabled) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const DisabledScope disabled(enabled);
  const ImGuiID id = window->GetID(label);
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 text = text_size(ImGui::GetFont(), label, end);
  const float box = ImGui::GetFontSize() + 2.0f;
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  const ImVec2 size(box + spacing + text.x, std::max(box, text.y));
  const auto item = add_item(window, id, size);
  if (!item) return false;
  if (item->pressed) {
    value = !value;
    ImGui::MarkItemEdited(id);
  }
  const ImRect& rect = item->rect;
  const ImU32 text_colour = state_text(item->pointed());
  const ImU32 border_colour = state_border(item->pointed());
  const ImVec2 box_min(rect.Min.x, rect.Min.y + (size.y - box) * 0.5f);
  const ImRect box_rect(box_min, box_min + ImVec2(box, box));
  frame(window->DrawList, box_rect, CONTROL_FILL, border_colour);
  if (value) {
    const float pad = std::max(1.0f, IM_FLOOR(box / 5.0f));
    ImGui::RenderCheckMark(window->DrawList, box_rect.Min + ImVec2(pad, pad),
                           ImGui::GetColorU32(text_colour), box - pad * 2.0f);
  }
  window->DrawList->AddText(ImVec2(box_rect.Max.x + spacing, rect.Min.y + (size.y - text.y) * 0.5f),
                            ImGui::GetColorU32(text_colour), label, end);
  record(ControlKind::Checkbox, std::string_view(label, end), enabled == Enabled::Yes, value, rect,
         text_colour, border_colour);
  return item->pressed;
}

bool begin_combo(const char* id_text, const char* preview, float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(id_text);
  const ImGuiID popup_id = ImHashStr("##ComboPopup", 0, id);
  const ImVec2 text = text_size(ImGui::GetFont(), preview, nullptr);
  const ImVec2 size(width, std::max(text.y + BUTTON_PADDING.y * 2.0f, INTERACT_SIZE.y));
  const auto item = add_item(window, id, size, BUTTON_PADDING.y);
  if (!item) return false;
  const ImRect& rect = item->rect;
  const bool was_open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  if (item->pressed && !was_open) ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
  const bool open = was_open || item->pressed;
  // Under the pointer wins over open, as for every other control.
  const ImU32 text_colour = state_text(item->pointed());
  const ImU32 border_colour = item->pointed() ? LIGHT_MAGENTA : open ? PALE_GOLD : GOLD;
  frame(window->DrawList, rect, CONTROL_FILL, border_colour);
  const float arrow = ImGui::GetFontSize();
  ImGui::RenderArrow(
      window->DrawList,
      ImVec2(rect.Max.x - BUTTON_PADDING.x - arrow, rect.Min.y + (size.y - arrow) * 0.5f),
      ImGui::GetColorU32(text_colour), ImGuiDir_Down, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(text_colour));
  ImGui::RenderTextClipped(rect.Min + ImVec2(BUTTON_PADDING.x, 0.0f),
                           ImVec2(rect.Max.x - BUTTON_PADDING.x - arrow, rect.Max.y), preview,
                           nullptr, &text, ImVec2(0.0f, 0.5f));
  ImGui::PopStyleColor();
  record(ControlKind::Combo, preview, true, open, rect, text_colour, border_colour);
  if (!open) return false;
  focus_state.list_open = true;
  return ImGui::BeginComboPopup(popup_id, rect, ImGuiComboFlags_None);
}

void end_combo() { ImGui::EndCombo(); }

bool selectable(const char* label, bool selected) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 text = text_size(ImGui::GetFont(), label, end);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 size(std::max(text.x + padding.x * 2.0f, ImGui::GetContentRegionAvail().x),
                    text.y + padding.y * 2.0f);
  const auto item = add_item(window, window->GetID(label), size, padding.y);
  if (!item) return false;
  const ImU32 text_colour = selected ? TEXT_YELLOW : state_text(item->pointed());
  const ImU32 border_colour = selected ? TEXT_YELLOW : item->pointed() ? LIGHT_MAGENTA : 0;
  if (border_colour != 0)
    frame(window->DrawList, item->rect, selected ? SELECTION_BLUE : CONTROL_FILL, border_colour);
  window->DrawList->AddText(item->rect.Min + padding, ImGui::GetColorU32(text_colour), label, end);
  record(ControlKind::Selectable, std::string_view(label, end), true, selected, item->rect,
         text_colour, border_colour);
  if (selected) ImGui::SetItemDefaultFocus();
  if (item->pressed && (window->Flags & ImGuiWindowFlags_Popup) != 0) ImGui::CloseCurrentPopup();
  return item->pressed;
}

bool collapsing_header(const char* label, DefaultOpen default_open, const HeaderLook& look) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(label);
  ImGuiStorage* storage = window->DC.StateStorage;
  bool open = storage->GetInt(id, default_open == DefaultOpen::Yes ? 1 : 0) != 0;
  ImFont* face = look.font != nullptr ? look.font : ImGui::GetFont();
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 text = text_size(face, label, end);
  const float arrow = logical_size(face);
  const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
  const ImVec2 size(std::max(arrow + gap + text.x, ImGui::GetContentRegionAvail().x), text.y);
  const auto item = add_item(window, id, size);
  if (!item) return open;
  if (item->pressed) {
    open = !open;
    storage->SetInt(id, open ? 1 : 0);
  }
  const ImRect& rect = item->rect;
  const ImU32 text_colour = look.text.value_or(state_text(item->pointed()));
  // ImGui centres its arrow at half the current font size times the scale from pos; put
  // that centre on the middle of the title's line.
  constexpr float ARROW_SCALE = 0.8f;
  const float half = ImGui::GetFontSize() * 0.5f * ARROW_SCALE;
  ImGui::RenderArrow(window->DrawList, ImVec2(rect.Min.x, rect.Min.y + size.y * 0.5f - half),
                     ImGui::GetColorU32(state_text(item->pointed())),
                     open ? ImGuiDir_Down : ImGuiDir_Right, ARROW_SCALE);
  window->DrawList->AddText(face, logical_size(face), ImVec2(rect.Min.x + arrow + gap, rect.Min.y),
                            ImGui::GetColorU32(text_colour), label, end);
  record(ControlKind::Header, std::string_view(label, end), true, open, rect, text_colour, 0);
  return open;
}

void hover_text(const char* text) {
  const ImGuiLastItemData& item = GImGui->LastItemData;
  record(ControlKind::HoverText, text, true, false, item.Rect, TEXT_YELLOW, 0);
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

bool text_field(const char* id, std::string& value, float width) {
  ImGui::SetNextItemWidth(width);
  // Tab moves on from here like from any control, rather than into the field again, and
  // the field has the controls' focus mark.
  ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, 0u);
  ImGui::InputText(id, &value);
  ImGui::PopStyleColor();
  ImGui::PopItemFlag();
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  focusable(ImGui::GetCurrentWindow(), rect);
  const ImU32 border_colour = state_border(hovered || active);
  // ImGui draws every frame border in one colour; the pointer's colour goes on top.
  if (hovered || active)
    ImGui::GetWindowDrawList()->AddRect(rect.Min + ImVec2(0.5f, 0.5f),
                                        rect.Max - ImVec2(0.5f, 0.5f),
                                        ImGui::GetColorU32(border_colour));
  note_drawn_text(value);
  record(ControlKind::TextField, id, true, active, rect, TEXT_YELLOW, border_colour);
  return ImGui::IsItemDeactivated();
}

void label(std::string_view text, ImU32 colour, ImFont* face, Wrap wrap) {
  if (face != nullptr) ImGui::PushFont(face);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  if (wrap == Wrap::Yes) ImGui::PushTextWrapPos(0.0f);
  const char* begin = text.empty() ? "" : text.data();
  ImGui::TextUnformatted(begin, begin + text.size());
  if (wrap == Wrap::Yes) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (face != nullptr) ImGui::PopFont();
  record(ControlKind::Label, text, true, false,
         ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), colour, 0);
}

void align_to_buttons() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CurrLineSize.y =
      std::max(window->DC.CurrLineSize.y, ImGui::GetFontSize() + BUTTON_PADDING.y * 2.0f);
  window->DC.CurrLineTextBaseOffset = std::max(window->DC.CurrLineTextBaseOffset, BUTTON_PADDING.y);
}

bool begin_focus_frame(Enabled moves) {
  FocusState& state = focus_state;
  if (!std::exchange(state.tied, true)) {
    ImGuiContextHook at_end;
    at_end.Type = ImGuiContextHookType_Shutdown;
    at_end.Callback = [](ImGuiContext*, ImGuiContextHook*) { focus_state = FocusState{}; };
    ImGui::AddContextHook(GImGui, &at_end);
  }
  const ImGuiContext& g = *GImGui;
  state.last_stops = std::exchange(state.stops, {});
  state.moves = moves;
  state.drawn = state.moved = false;
  // Lost two frames running: no control took it, so the first one does.
  const bool unclaimed = state.lost && state.was_lost && !state.last_stops.empty();
  state.tab_target = unclaimed ? state.last_stops.front().id : 0;
  if (moves == Enabled::Yes && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab)) &&
      !g.IO.KeyCtrl && !g.IO.KeyAlt) {
    const ImGuiID window = g.NavWindow != nullptr ? g.NavWindow->RootWindowForNav->ID : 0;
    state.tab_target = tab_stop(state.last_stops, g.NavId, window, g.IO.KeyShift ? -1 : 1);
  }
  // The Escape that closed the list or left the field was the toolkit's.
  const bool list_was_open = std::exchange(state.list_open, false);
  return ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed) &&
         !list_was_open && g.ActiveIdPreviousFrame == 0;
}

void focus_here_if_lost() {
  if ((focus_state.lost || focus_state.starting) && GImGui->LastItemData.ID != 0)
    focus(ImGui::GetCurrentWindow());
}

bool end_focus_frame() {
  FocusState& state = focus_state;
  const bool taken = state.lost && state.moved;
  state.was_lost = state.lost;
  // The pointer's user sees no mark to lose: the focus stays where the clicks put it.
  state.lost = state.moves == Enabled::Yes && !GImGui->NavDisableHighlight && !state.drawn;
  state.starting = false;
  return state.lost || taken;
}

ImGuiID tab_stop(const std::vector<FocusStop>& stops, ImGuiID current, ImGuiID window, int step) {
  std::vector<ImGuiID> ids;
  for (const FocusStop& stop : stops)
    if (stop.window == window) ids.push_back(stop.id);
  if (ids.empty()) return 0;
  const auto count = std::ssize(ids);
  const auto at = std::ranges::find(ids, current) - ids.begin();
  if (at == count) return step > 0 ? ids.front() : ids.back();
  return ids[static_cast<std::size_t>((at + step + count) % count)];
}

void space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

void add_frame(ImDrawList* list, ImVec2 min, ImVec2 max, float width, ImU32 colour) {
  list->AddRectFilled(min, ImVec2(max.x, min.y + width), colour);
  list->AddRectFilled(ImVec2(min.x, max.y - width), max, colour);
  list->AddRectFilled(ImVec2(min.x, min.y + width), ImVec2(min.x + width, max.y - width), colour);
  list->AddRectFilled(ImVec2(max.x - width, min.y + width), ImVec2(max.x, max.y - width), colour);
}

ControlRecording::ControlRecording() { recording = &drawn_; }
ControlRecording::~ControlRecording() { recording = nullptr; }

std::vector<DrawnControl> ControlRecording::take() { return std::exchange(drawn_, {}); }

} // namespace vhm
