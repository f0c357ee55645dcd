#include "main/gl.hpp"

#include <SDL.h>
#include <imgui_impl_opengl3.h>

#include "main/frame_reuse.hpp"

// The loader's header names only the constants of the toolkit's renderer.
#define GL_NEAREST 0x2600
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
#define GL_CLAMP_TO_EDGE 0x812F
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_RGBA8 0x8058
#define GL_FRAMEBUFFER 0x8D40
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define GL_FRAMEBUFFER_COMPLETE 0x8CD5
#define GL_RENDERER 0x1F01

namespace vhm {

namespace {

// Framebuffer objects (OpenGL 3.0), which the loader does not load.
struct GlFramebuffers {
  void(APIENTRY* gen_framebuffers)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* delete_framebuffers)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* bind_framebuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* framebuffer_texture_2d)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
  GLenum(APIENTRY* check_framebuffer_status)(GLenum) = nullptr;
} fbo;

template <typename F>
bool load_function(F& function, const char* name) {
  function = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return function != nullptr;
}

void draw_direct(ImDrawData& draw_data, int width, int height) {
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
}

// Samples the font atlas with filter (GL_NEAREST or GL_LINEAR) both ways.
void set_atlas_filter(GLint filter) {
  glBindTexture(GL_TEXTURE_2D,
                static_cast<GLuint>(reinterpret_cast<std::intptr_t>(ImGui::GetIO().Fonts->TexID)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

} // namespace

GLuint make_texture(int width, int height, const void* rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

GlDriver gl_driver() {
  const auto text = [](GLenum name) {
    const GLubyte* value = glGetString(name);
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
  };
  return {.renderer = text(GL_RENDERER), .version = text(GL_VERSION)};
}

AtlasSampling atlas_sampling_callbacks() {
  return AtlasSampling{.nearest = [](auto, auto) { set_atlas_filter(GL_NEAREST); },
                       .smooth = [](auto, auto) { set_atlas_filter(GL_LINEAR); }};
}

// The functions are found once, null when the context's OpenGL lacks any of them: the
// program makes one context for its life, so they stay valid.
FrameCache::FrameCache() {
  static const bool loaded =
      load_function(fbo.gen_framebuffers, "glGenFramebuffers") &&
      load_function(fbo.delete_framebuffers, "glDeleteFramebuffers") &&
      load_function(fbo.bind_framebuffer, "glBindFramebuffer") &&
      load_function(fbo.framebuffer_texture_2d, "glFramebufferTexture2D") &&
      load_function(fbo.check_framebuffer_status, "glCheckFramebufferStatus");
  usable_ = loaded;
}

FrameCache::~FrameCache() { release_target(); }

void FrameCache::release_target() {
  if (framebuffer_ != 0) fbo.delete_framebuffers(1, &framebuffer_);
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  framebuffer_ = 0;
  texture_ = 0;
  width_ = 0;
  height_ = 0;
  kept_ = false;
}

bool FrameCache::make_target(int width, int height) {
  release_target();
  texture_ = make_texture(width, height, nullptr);
  fbo.gen_framebuffers(1, &framebuffer_);
  fbo.bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
  fbo.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  const bool complete = fbo.check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  fbo.bind_framebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    // This driver cannot draw into a texture: every frame is drawn in full from now on.
    release_target();
    usable_ = false;
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

// The kept frame onto the whole window, as one picture drawn by the toolkit's own program.
// glBlitFramebuffer would copy it too, but a software driver (llvmpipe) compiles a program
// of its own for that, which keeps megabytes of compiler code in memory for a copy. The
// texel centres meet the pixel centres and the kept alpha is 1, so the copy is exact.
void FrameCache::draw_kept(const ImDrawData& draw_data) const {
  ImDrawList picture(ImGui::GetDrawListSharedData());
  picture._ResetForNewFrame();
  const ImVec2 from = draw_data.DisplayPos;
  const ImVec2 to(from.x + draw_data.DisplaySize.x, from.y + draw_data.DisplaySize.y);
  picture.PushClipRect(from, to);
  // A copy: nothing below it to blend with.
  picture.AddCallback([](const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }, nullptr);
  // The texture's first row is the bottom of the frame.
  picture.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_)), from, to,
                   ImVec2(0, 1), ImVec2(1, 0));
  ImDrawList* lists[] = {&picture};
  ImDrawData kept = draw_data;
  kept.CmdLists = lists;
  kept.CmdListsCount = 1;
  kept.TotalVtxCount = picture.VtxBuffer.Size;
  kept.TotalIdxCount = picture.IdxBuffer.Size;
  ImGui_ImplOpenGL3_RenderDrawData(&kept);
}

void FrameCache::draw(ImDrawData& draw_data, std::span<const ImTextureID> picture_textures,
                      bool input) {
  const int width = static_cast<int>(draw_data.DisplaySize.x * draw_data.FramebufferScale.x);
  const int height = static_cast<int>(draw_data.DisplaySize.y * draw_data.FramebufferScale.y);
  if (!usable_ || width <= 0 || height <= 0) return draw_direct(draw_data, width, height);
  const DrawDigest digest = digest_draw_data(draw_data, picture_textures);
  const Shown shown{.digest = digest.value, .atlas = atlas_mark(*ImGui::GetIO().Fonts)};
  const bool size_changed = width != width_ || height != height_;
  const FrameKind kind = choose_frame_kind({
      .frame_kept = kept_,
      .input = input,
      .size_changed = size_changed,
      .atlas_changed = shown.atlas != kept_frame_.atlas,
      .picture_covered = digest.picture_covered,
      .digest = shown.digest,
      .kept_digest = kept_frame_.digest,
  });
  if (kind == FrameKind::Full) {
    // Only a frame that shows again what the one before it showed is worth keeping; one
    // that differs goes straight onto the window. So the first frame after start makes
    // no framebuffer object and compiles nothing for the copy.
    const bool seen_before = !input && !digest.picture_covered && shown == last_full_;
    last_full_ = shown;
    if (!seen_before || (size_changed && !make_target(width, height)))
      return draw_direct(draw_data, width, height);
    fbo.bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
    draw_direct(draw_data, width, height);
    fbo.bind_framebuffer(GL_FRAMEBUFFER, 0);
    kept_ = true;
    kept_frame_ = shown;
  }
  draw_kept(draw_data);
  if (kind == FrameKind::Full) return;
  keep_picture_only(draw_data, picture_textures);
  ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
}

} // namespace vhm
