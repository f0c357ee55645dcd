#pragma once
// A window-less ImGui context for tests of the look and the screens: the real fonts in a
// built atlas, a 640 by 540 display, no renderer, a simulated mouse, and a Shell that
// records what the screens ask of the window.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "look/fonts.hpp"
#include "look/shell.hpp"
#include "look/theme.hpp"

// ImGui gives ImVec2 no comparison; tests compare positions and sizes.
inline bool operator==(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
inline void PrintTo(const ImVec2& v, std::ostream* out) {
  *out << "(" << v.x << ", " << v.y << ")";
}

namespace vhm::test {

class FakeShell final : public Shell {
public:
  struct Texture {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
  };

  void request_repaint_after(std::chrono::nanoseconds delay) override { repaints.push_back(delay); }
  void close() override { closed = true; }
  [[nodiscard]] bool border_closes() const override { return closing_border; }
  [[nodiscard]] double input_time() const override { return now; }
  [[nodiscard]] std::vector<std::filesystem::path> take_dropped_files() override {
    return std::exchange(dropped, {});
  }
  [[nodiscard]] WindowFacts window_facts() const override { return facts; }
  [[nodiscard]] Status put_on_clipboard(const std::string& text) override {
    if (clipboard_failure) return std::unexpected(*clipboard_failure);
    clipboard = text;
    return {};
  }
  [[nodiscard]] std::uint64_t create_texture(std::span<const std::uint8_t> rgba, int width,
                                             int height) override {
    textures.push_back(Texture{{rgba.begin(), rgba.end()}, width, height});
    return 100 + textures.size();
  }

  std::vector<std::chrono::nanoseconds> repaints;
  std::vector<Texture> textures;
  std::vector<std::filesystem::path> dropped;
  double now = 0.0;
  bool closed = false;
  bool closing_border = false;
  WindowFacts facts;
  std::string clipboard;
  // What putting text on the clipboard fails with, when it does.
  std::optional<std::string> clipboard_failure;
};

class GuiTest : public ::testing::Test {
protected:
  GuiTest() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640.0f, 540.0f);
    io.DeltaTime = 1.0f / 60.0f;
    load_fonts(*io.Fonts);
    apply_look();
    park_mouse();
  }
  ~GuiTest() override { ImGui::DestroyContext(); }
  GuiTest(const GuiTest&) = delete;
  GuiTest& operator=(const GuiTest&) = delete;

  // One whole frame; body draws inside a window covering the display.
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // No background and no border, so that the draw list holds only what body drew.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("test", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
  }
  // Frames without drawing anything of the test's own (for the screens, which make
  // their own window).
  void bare_frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }

  static void park_mouse() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-1000.0f, -1000.0f);
    io.MouseDown[0] = false;
  }
  static void point_at(ImVec2 min, ImVec2 max) {
    ImGui::GetIO().MousePos = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  }
  // Moves the pointer onto the rectangle, presses and releases the left button, running
  // one frame at each step.
  static void click(ImVec2 min, ImVec2 max, const std::function<void()>& one_frame) {
    point_at(min, max);
    one_frame();
    ImGui::GetIO().MouseDown[0] = true;
    one_frame();
    ImGui::GetIO().MouseDown[0] = false;
    one_frame();
    park_mouse();
  }
};

} // namespace vhm::test
