// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "look/controls.hpp"

#include <algorithm>
#include <cfloat>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <optional>
#include <utility>

#include "look/fonts.hpp"

namespace vhm {

namespace {

std::vector<DrawnControl>* recording = nullptr;

void record(ControlKind kind, std::string_view text, bool enabled, bool on, const ImRect& rect,
            ImU32 text_colour, ImU32 border_colour) {
  // Every control's text passes here, so the atlas learns of each character it must have.
  note_drawn_text(text);
  if (recording == nullptr) return;
  recording->push_back(DrawnControl{kind, std::string(text), enabled, on, rect.Min, rect.Max,
                                    text_colour, border_colour});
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
  if (!ImGui::ItemAdd(item.rect, id)) return std::nullopt;
  item.pressed = ImGui::ButtonBehavior(item.rect, id, &item.hovered, &item.held);
  return item;
}

// Disables the items drawn while it lives; ImGui then dims them and ignores the pointer.
struct DisabledScope {
  explicit DisabledScope(Enabled enabled) { ImGui::BeginDisabled(enabled == Enabled::No); }
  ~DisabledScope() { ImGui::EndDisabled(); }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;
};

void frame(ImDrawList* list, const ImRect& rect, ImU32 fill, ImU32 border, float border_width) {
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
  frame(window->DrawList, box_rect, CONTROL_FILL, border_colour, 1.0f);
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
  bool open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  if (item->pressed && !open) {
    ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
    open = true;
  }
  // Under the pointer wins over open, as for every other control.
  const ImU32 text_colour = state_text(item->pointed());
  const ImU32 border_colour = item->pointed() ? LIGHT_MAGENTA : open ? PALE_GOLD : GOLD;
  frame(window->DrawList, rect, CONTROL_FILL, border_colour, 1.0f);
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
  ImU32 text_colour = state_text(item->pointed());
  ImU32 border_colour = 0;
  if (selected) {
    text_colour = TEXT_YELLOW;
    border_colour = TEXT_YELLOW;
    frame(window->DrawList, item->rect, SELECTION_BLUE, TEXT_YELLOW, 1.0f);
  } else if (item->pointed()) {
    border_colour = LIGHT_MAGENTA;
    frame(window->DrawList, item->rect, CONTROL_FILL, LIGHT_MAGENTA, 1.0f);
  }
  window->DrawList->AddText(item->rect.Min + padding, ImGui::GetColorU32(text_colour), label, end);
  record(ControlKind::Selectable, std::string_view(label, end), true, selected, item->rect,
         text_colour, border_colour);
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
  ImGui::InputText(id, &value);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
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

void space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

ControlRecording::ControlRecording() { recording = &drawn_; }
ControlRecording::~ControlRecording() { recording = nullptr; }

std::vector<DrawnControl> ControlRecording::take() { return std::exchange(drawn_, {}); }

} // namespace vhm
