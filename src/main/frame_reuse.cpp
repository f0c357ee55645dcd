/*
 * Decides whether a frame may reuse the kept one, and prepares its draw data for that. The digest
 * and the atlas mark condense a frame into numbers; the caller compares them with those of the
 * kept frame and passes the outcome to choose_frame_kind. Only after a PictureOnly answer may
 * keep_picture_only run, since it destroys the other commands that the digest and a full draw
 * need.
 */
#include "main/frame_reuse.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <imgui_internal.h>
#include <type_traits>
#include <vector>

namespace vhm {

namespace {

// A fast 64-bit hash over whole words: the digest is taken every frame over every vertex,
// so it must cost far less than drawing them.
class Hasher {
public:
  // Takes eight bytes at a time, then a zero-padded tail, then the size. 12 bytes give one word, a
  // tail holding the last 4 bytes, and 12. Mixing in the size tells data ending in zeros from the
  // same data cut shorter.
  void add_bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + at, sizeof word);
      mix(word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes + at, size - at);
    mix(tail);
    mix(size);
  }
  template <typename T>
  requires std::is_trivially_copyable_v<T>
  void add(const T& value) { add_bytes(&value, sizeof value); }
  [[nodiscard]] std::uint64_t value() const {
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

private:
  // The rotation and multiplication make the state depend on the order of the words, so the same
  // commands drawn in another order give another digest.
  void mix(std::uint64_t word) {
    state_ = std::rotl(state_ ^ (word * 0x9E3779B97F4A7C15ULL), 29) * 0xC2B2AE3D27D4EB4FULL;
  }
  std::uint64_t state_ = 0x84222325CBF29CE4ULL;
};

// The bounding box of the triangles of cmd from first (a multiple of 3) for count indices,
// within the command's clip rectangle.
ImRect triangles_box(const ImDrawList& list, const ImDrawCmd& cmd, unsigned first, unsigned count) {
  // Starts inside out, so the first vertex sets both corners. With no indices it stays inside out
  // and overlaps nothing.
  ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (unsigned i = first; i < first + count; ++i)
    box.Add(
        list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i)])].pos);
  box.ClipWith(ImRect(cmd.ClipRect));
  return box;
}

bool is_picture(ImTextureID texture, std::span<const ImTextureID> picture_textures) {
  return std::ranges::find(picture_textures, texture) != picture_textures.end();
}

// Whether any triangle of cmd, within its clip rectangle, overlaps one of the boxes.
bool covers_any(const ImDrawList& list, const ImDrawCmd& cmd, std::span<const ImRect> boxes) {
  // Tests triangle by triangle because one command can hold shapes on both sides of a picture, and
  // a box around them all would seem to cover it. A triangle's box is larger than the triangle, so
  // a near miss may count as covering; that costs only a full draw.
  for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
    const ImRect triangle = triangles_box(list, cmd, cmd.IdxOffset + i, 3);
    for (const ImRect& box : boxes)
      if (triangle.Overlaps(box)) return true;
  }
  return false;
}

} // namespace

FrameKind choose_frame_kind(const FrameFacts& facts) {
  // One difference is enough for a full draw. The first test also keeps the kept values from being
  // trusted before a frame was kept.
  if (!facts.frame_kept || facts.input || facts.size_changed || facts.atlas_changed ||
      facts.picture_covered || facts.digest != facts.kept_digest)
    return FrameKind::Full;
  return FrameKind::PictureOnly;
}

DrawDigest digest_draw_data(const ImDrawData& draw_data,
                            std::span<const ImTextureID> picture_textures) {
  Hasher hasher;
  hasher.add(draw_data.DisplayPos);
  hasher.add(draw_data.DisplaySize);
  hasher.add(draw_data.FramebufferScale);
  hasher.add(draw_data.CmdListsCount);
  std::vector<ImRect> pictures;
  bool covered = false;
  for (int l = 0; l < draw_data.CmdListsCount; ++l) {
    const ImDrawList& list = *draw_data.CmdLists[l];
    // The vertices of the picture are hashed too, so a picture that moves or changes size changes
    // the digest; only its choice of texture is left out.
    hasher.add_bytes(list.VtxBuffer.Data, list.VtxBuffer.size_in_bytes());
    hasher.add_bytes(list.IdxBuffer.Data, list.IdxBuffer.size_in_bytes());
    hasher.add(list.CmdBuffer.Size);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      hasher.add(reinterpret_cast<std::uintptr_t>(cmd.UserCallback));
      hasher.add(reinterpret_cast<std::uintptr_t>(cmd.UserCallbackData));
      hasher.add(cmd.ClipRect);
      hasher.add(cmd.VtxOffset);
      hasher.add(cmd.IdxOffset);
      hasher.add(cmd.ElemCount);
      // A callback draws no triangles of its own here, so it is neither a picture nor something
      // that covers one. Its function and data are already in the digest.
      if (cmd.UserCallback != nullptr) continue;
      if (is_picture(cmd.TextureId, picture_textures)) {
        // One mark for all of the picture's textures: which one is drawn is all that
        // differs between its frames.
        hasher.add(std::uint64_t{1});
        pictures.push_back(triangles_box(list, cmd, cmd.IdxOffset, cmd.ElemCount));
        // A picture over an earlier picture does not count as covering it, as both are drawn again
        // in their order.
        continue;
      }
      hasher.add(std::uint64_t{0});
      hasher.add(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
      // Only commands after the first picture are tested: what was drawn beneath is already in the
      // kept image. Once something covers a picture the test stops, but hashing goes on so that
      // the digest stays complete.
      if (!covered && !pictures.empty()) covered = covers_any(list, cmd, pictures);
    }
  }
  return DrawDigest{.value = hasher.value(), .picture_covered = covered};
}

// Reads sizes, counts and the texture's handle rather than the pixels, which keeps it cheap enough
// to take for each frame.
std::uint64_t atlas_mark(const ImFontAtlas& atlas) {
  Hasher hasher;
  hasher.add(reinterpret_cast<std::uintptr_t>(atlas.TexID));
  hasher.add(atlas.TexWidth);
  hasher.add(atlas.TexHeight);
  hasher.add(atlas.Fonts.Size);
  for (const ImFont* font : atlas.Fonts) {
    hasher.add(font->Glyphs.Size);
    hasher.add(font->FontSize);
  }
  return hasher.value();
}

void keep_picture_only(ImDrawData& draw_data, std::span<const ImTextureID> picture_textures) {
  for (int l = 0; l < draw_data.CmdListsCount; ++l) {
    for (ImDrawCmd& cmd : draw_data.CmdLists[l]->CmdBuffer) {
      if (cmd.UserCallback == nullptr && is_picture(cmd.TextureId, picture_textures)) continue;
      // The callback is cleared as well, because the renderer would call it whatever the clip
      // rectangle and element count say. Commands are emptied rather than erased, so the list
      // keeps its length.
      cmd.UserCallback = nullptr;
      cmd.ClipRect = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
      cmd.ElemCount = 0;
    }
  }
}

} // namespace vhm
