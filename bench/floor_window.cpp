// The toolkit's floor for the start-up benchmark: the least a program with an SDL2
// window, an OpenGL 3 context and Dear ImGui does before its first frame, with the same
// window settings and event loop shape as the launcher. With an argument it redraws that
// many times a second with no input, as the launcher does for an animation, so that the
// cost of a redraw itself can be set beside the launcher's idle figures.

#include <SDL.h>
#include <imgui_impl_opengl3_loader.h>
#include <cstdio>
#include <cstdlib>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

int main(int argc, char** argv) {
  const double redraws_per_second = argc > 1 ? std::atof(argv[1]) : 0.0;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "Error: SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 540,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) {
    std::fprintf(stderr, "Error: SDL_CreateWindow: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (gl == nullptr) {
    std::fprintf(stderr, "Error: SDL_GL_CreateContext: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");

  bool running = true;
  bool draw = true;
  Uint64 next_tick = SDL_GetTicks64();
  while (running) {
    SDL_Event event;
    bool have_event = false;
    if (draw) {
      have_event = SDL_PollEvent(&event) != 0;
    } else if (redraws_per_second > 0) {
      const Uint64 now = SDL_GetTicks64();
      const int wait_ms = next_tick > now ? static_cast<int>(next_tick - now) : 0;
      have_event = SDL_WaitEventTimeout(&event, wait_ms) != 0;
      if (!have_event) {
        if (SDL_GetTicks64() < next_tick) continue;
        draw = true;
        next_tick += static_cast<Uint64>(1000.0 / redraws_per_second);
      }
    } else {
      have_event = SDL_WaitEvent(&event) != 0;
    }
    while (have_event) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT) running = false;
      draw = true;
      have_event = SDL_PollEvent(&event) != 0;
    }
    if (!running || !draw) continue;
    draw = false;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("floor", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Vardenholm");
    ImGui::Button("PLAY");
    ImGui::End();
    ImGui::Render();
    const ImGuiIO& io = ImGui::GetIO();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
