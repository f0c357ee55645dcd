#include <algorithm>
#include <cfloat>
#include <cmath>

#include "look/controls.hpp"
#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/theme.hpp"

namespace vhm {

void key_table(const char* id, std::span<const KeyRow> rows) {
  ImFont* strong = font(Face::Strong, 13);
  float key_width = INTERACT_SIZE.x;
  for (const KeyRow& row : rows)
    key_width = std::max(
        key_width,
        std::ceil(strong->CalcTextSizeA(logical_size(strong), FLT_MAX, 0.0f, row.key.c_str()).x));
  // Cell padding lies on both sides of a cell: 8 and 8 make 16 between the columns, and
  // 1.5 above and below make 3 between the rows. A row's least height includes its
  // padding, so it is the least height of a control plus those 3.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 1.5f));
  if (ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, key_width);
    ImGui::TableSetupColumn("meaning", ImGuiTableColumnFlags_WidthStretch);
    for (const KeyRow& row : rows) {
      ImGui::TableNextRow(ImGuiTableRowFlags_None, INTERACT_SIZE.y + 3.0f);
      ImGui::TableNextColumn();
      label(row.key, LIGHT_CYAN, strong, Wrap::No);
      ImGui::TableNextColumn();
      label(row.meaning, TEXT_YELLOW);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

} // namespace vhm
