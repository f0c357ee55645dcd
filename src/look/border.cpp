// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include "look/drawing.hpp"
#include "look/theme.hpp"

namespace vhm {

namespace {

// The stripes from the outer edge in, each a frame inside the one before it: its inset and
// colour. The last is the black inside.
struct Stripe {
  float inset;
  ImU32 colour;
};

constexpr Stripe STRIPES[] = {{0.0f, GOLD},       {3.0f, PALE_GOLD}, {6.0f, CREAM},
                              {10.0f, PALE_GOLD}, {13.0f, GOLD},     {WINDOW_BORDER, BLACK}};

void gem(ImDrawList* list, ImVec2 at) {
  list->AddRectFilled(at, at + ImVec2(16.0f, 16.0f), rgb(0, 96, 0));
  list->AddRectFilled(at + ImVec2(2.0f, 2.0f), at + ImVec2(14.0f, 14.0f), rgb(0, 170, 0));
  const float highlight = 0.45f * 16.0f;
  list->AddRectFilled(at + ImVec2(3.0f, 3.0f), at + ImVec2(3.0f + highlight, 3.0f + highlight),
                      rgb(125, 255, 125));
  list->AddRectFilled(at + ImVec2(3.0f, 3.0f), at + ImVec2(6.0f, 6.0f), rgb(255, 255, 255));
}

} // namespace

void paint_window_border(ImDrawList* list, ImVec2 min, ImVec2 max) {
  for (const Stripe& stripe : STRIPES)
    list->AddRectFilled(min + ImVec2(stripe.inset, stripe.inset),
                        max - ImVec2(stripe.inset, stripe.inset), stripe.colour);
  gem(list, min);
  gem(list, ImVec2(max.x - WINDOW_BORDER, min.y));
  gem(list, ImVec2(min.x, max.y - WINDOW_BORDER));
  gem(list, ImVec2(max.x - WINDOW_BORDER, max.y - WINDOW_BORDER));
}

} // namespace vhm
