// The engine's UI drawn with Dear ImGui: every active UI element in drawing
// order on the 1280x720 reference canvas, scaled to fit the frame, then the
// immediate-mode GUI items of the last GUI pass. ImGui only draws here; the
// engine routes pointer presses itself.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/engine.h"
#include "engine/ui.h"
#include "platform/render_gl.h"
#include "platform/render_gl_common.h"
#include "platform/render_gl_shaders.h"
#include "platform/text_fribidi.h"
#include "platform/window_canvas.h"

namespace platform {

namespace {

constexpr float kFontPixels = 32;  // glyphs are rasterised at this size and scaled

ImU32 toColor(const engine::Color& c, float alphaScale = 1) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, std::clamp(c.a * alphaScale, 0.0f, 1.0f)));
}

std::string firstExisting(std::initializer_list<std::filesystem::path> files) {
  for (const auto& f : files) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(f, ec)) return f.string();
  }
  return {};
}

}  // namespace

struct UiPainter::Impl {
  ImGuiContext* context = nullptr;
  ImFont* font = nullptr;
  GLuint program = 0, plainProgram = 0, vao = 0, vbo = 0, ibo = 0, fontTexture = 0;
  GLint uProj = -1, uTex = -1, uPlainProj = -1;
  std::unordered_map<std::string, std::string> shaped;  // logical text -> drawable text

  const std::string& drawable(const std::string& text) {
    auto it = shaped.find(text);
    if (it != shaped.end()) return it->second;
    if (shaped.size() > 1024) shaped.clear();
    return shaped.emplace(text, needsShaping(text) ? shapeRightToLeft(text) : text).first->second;
  }

  /// Draws text inside a rectangle (window pixels), line by line. A line wider
  /// than the rectangle breaks at spaces; a single word wider than it stays whole.
  void text(ImDrawList* dl, const std::string& logical, ImVec2 p0, ImVec2 p1, float size, ImU32 color, int alignment,
            bool centreVertically) {
    const std::string& s = drawable(logical);
    if (s.empty() || size <= 0.5f) return;
    const bool rightToLeft = needsShaping(logical);
    std::vector<std::pair<const char*, const char*>> lines;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    for (const char* p = begin;; ++p) {
      if (p == end || *p == '\n') {
        wrap(begin, p, size, p1.x - p0.x, rightToLeft, lines);
        if (p == end) break;
        begin = p + 1;
      }
    }
    float lineHeight = size * 1.15f;
    float total = lineHeight * static_cast<float>(lines.size());
    float y = centreVertically ? p0.y + (p1.y - p0.y - total) * 0.5f : p0.y;
    for (auto [b, e] : lines) {
      ImVec2 extent = font->CalcTextSizeA(size, 1e9f, 0, b, e);
      float x = alignment == 0 ? p0.x : alignment == 2 ? p1.x - extent.x : (p0.x + p1.x - extent.x) * 0.5f;
      dl->AddText(font, size, ImVec2(std::floor(x), std::floor(y)), color, b, e);
      y += lineHeight;
    }
  }

  float widthOf(const char* b, const char* e, float size) const { return font->CalcTextSizeA(size, 1e9f, 0, b, e).x; }

  /// Breaks one line [b, e) into lines no wider than `width` at spaces, in reading order. Shaped right-to-left text
  /// is already in visual order, so its reading starts at the right end: its lines are taken from the end backwards.
  void wrap(const char* b, const char* e, float size, float width, bool rightToLeft,
            std::vector<std::pair<const char*, const char*>>& out) const {
    if (width <= 0 || widthOf(b, e, size) <= width) {
      out.emplace_back(b, e);
      return;
    }
    if (!rightToLeft) {
      while (b < e) {
        const char* cut = nullptr;  // the end of the longest run of whole words that fits
        for (const char* p = b; p <= e; ++p)
          if ((p == e || *p == ' ') && p > b) {
            if (cut && widthOf(b, p, size) > width) break;
            cut = p;
          }
        if (!cut) cut = e;
        out.emplace_back(b, cut);
        b = cut;
        while (b < e && *b == ' ') ++b;
      }
      return;
    }
    while (b < e) {
      const char* cut = nullptr;  // the start of the longest run of whole words at the end that fits
      for (const char* p = e; p >= b; --p)
        if ((p == b || *(p - 1) == ' ') && p < e) {
          if (cut && widthOf(p, e, size) > width) break;
          cut = p;
        }
      if (!cut) cut = b;
      out.emplace_back(cut, e);
      e = cut;
      while (e > b && *(e - 1) == ' ') --e;
    }
  }

  // 16-bit indices reach 65,536 vertices: a longer draw list (a long text)
  // comes in parts, each counting its indices from its own first vertex. The
  // attributes are pointed there (GLES 3.0 has no base-vertex draw).
  void pointAttributesAt(unsigned firstVertex) {
    auto at = [firstVertex](size_t member) {
      return reinterpret_cast<void*>(static_cast<uintptr_t>(firstVertex) * sizeof(ImDrawVert) + member);
    };
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), at(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), at(offsetof(ImDrawVert, uv)));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert), at(offsetof(ImDrawVert, col)));
  }

  // How a stretch of triangles is drawn. Most of a HUD is plain colour (faces,
  // panels, rings: ImGui points them at the atlas's white pixel): those skip
  // the texture, and the opaque ones the blending too, which on a software
  // rasteriser costs less than half as much a pixel. The picture is the same:
  // the white pixel samples as 1 and a blend at full alpha is the source.
  enum class Fill : uint8_t { Opaque, Blended, Textured };

  /// Consecutive triangles of one command that are drawn the same way, with the
  /// rectangle they can touch (window pixels, inside the command's clip).
  struct Run {
    Fill fill;
    GLuint texture;
    unsigned clip, vtxOffset, first, count;
    ImVec4 box;
  };
  /// Runs drawn with one call: their indices lie together in the index buffer.
  struct Batch {
    Fill fill;
    GLuint texture;
    unsigned clip, vtxOffset;
    std::vector<unsigned> runs;
    ImVec4 box;
    unsigned first = 0, count = 0;  // in the reordered indices
  };
  std::vector<Run> runs;
  std::vector<Batch> batches;
  std::vector<ImVec4> clips;
  std::vector<ImDrawIdx> indices;
  bool sorted = true;  // see setBatching
  DrawCounts counts;

  static bool touch(const ImVec4& a, const ImVec4& b) {
    // Touching edges count: a pixel centre on a shared edge may belong to both.
    return a.x <= b.z && b.x <= a.z && a.y <= b.w && b.y <= a.w;
  }

  /// Cuts a draw list into runs, each command's triangles kept in their order.
  void cutIntoRuns(const ImDrawList& list) {
    runs.clear();
    clips.clear();
    const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
    const GLuint atlas = fontTexture;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) continue;
      const ImVec4 clip = cmd.ClipRect;
      if (clip.z <= clip.x || clip.w <= clip.y || cmd.ElemCount < 3) continue;
      if (clips.empty() || clips.back().x != clip.x || clips.back().y != clip.y || clips.back().z != clip.z ||
          clips.back().w != clip.w)
        clips.push_back(clip);
      const auto clipIndex = static_cast<unsigned>(clips.size() - 1);
      const auto texture = static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd.GetTexID()));
      const ImDrawVert* v = list.VtxBuffer.Data + cmd.VtxOffset;
      const ImDrawIdx* idx = list.IdxBuffer.Data;
      const size_t firstRun = runs.size();
      for (unsigned i = cmd.IdxOffset, end = cmd.IdxOffset + cmd.ElemCount - 2; i < end; i += 3) {
        const ImDrawVert &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
        Fill fill = Fill::Textured;
        if (sorted && texture == atlas && a.uv.x == white.x && a.uv.y == white.y && b.uv.x == white.x &&
            b.uv.y == white.y && c.uv.x == white.x && c.uv.y == white.y)
          fill = (a.col & b.col & c.col & IM_COL32_A_MASK) == IM_COL32_A_MASK ? Fill::Opaque : Fill::Blended;
        const ImVec4 box(std::min({a.pos.x, b.pos.x, c.pos.x}), std::min({a.pos.y, b.pos.y, c.pos.y}),
                         std::max({a.pos.x, b.pos.x, c.pos.x}), std::max({a.pos.y, b.pos.y, c.pos.y}));
        if (runs.size() > firstRun && runs.back().fill == fill) {
          Run& r = runs.back();
          r.count += 3;
          r.box = ImVec4(std::min(r.box.x, box.x), std::min(r.box.y, box.y), std::max(r.box.z, box.z),
                         std::max(r.box.w, box.w));
        } else {
          runs.push_back(Run{fill, texture, clipIndex, cmd.VtxOffset, i, 3, box});
        }
      }
      for (size_t r = firstRun; r < runs.size(); ++r) {
        ImVec4& b = runs[r].box;
        b = ImVec4(std::max(b.x, clip.x), std::max(b.y, clip.y), std::min(b.z, clip.z), std::min(b.w, clip.w));
      }
    }
  }

  /// Gathers runs drawn the same way into batches. A run joins the latest batch
  /// of its kind when nothing drawn between them touches it (so the order of
  /// everything that overlaps is kept); else it starts a batch of its own.
  void gatherBatches() {
    batches.clear();
    constexpr size_t kLookBack = 8;  // batches searched back: bounds the work on a long list
    for (unsigned r = 0; r < runs.size(); ++r) {
      const Run& run = runs[r];
      Batch* into = nullptr;
      for (size_t b = batches.size(), seen = 0; b-- > 0 && seen < kLookBack && sorted; ++seen) {
        Batch& batch = batches[b];
        if (batch.fill == run.fill && batch.texture == run.texture && batch.clip == run.clip &&
            batch.vtxOffset == run.vtxOffset) {
          into = &batch;
          break;
        }
        if (touch(batch.box, run.box) &&
            std::any_of(batch.runs.begin(), batch.runs.end(), [&](unsigned o) { return touch(runs[o].box, run.box); }))
          break;
      }
      if (!into) {
        batches.push_back(Batch{run.fill, run.texture, run.clip, run.vtxOffset, {}, run.box});
        into = &batches.back();
      }
      into->runs.push_back(r);
      into->box = ImVec4(std::min(into->box.x, run.box.x), std::min(into->box.y, run.box.y),
                         std::max(into->box.z, run.box.z), std::max(into->box.w, run.box.w));
    }
    indices.clear();
    for (Batch& b : batches) {
      b.first = static_cast<unsigned>(indices.size());
      for (unsigned r : b.runs) {
        indices.insert(indices.end(), drawIndices + runs[r].first, drawIndices + runs[r].first + runs[r].count);
      }
      b.count = static_cast<unsigned>(indices.size()) - b.first;
    }
  }
  const ImDrawIdx* drawIndices = nullptr;  // the list being gathered

  // ImGui fills a convex shape (a rounded face, a ring, a round picture) as a
  // fan from its first corner: long thin triangles that all meet there. The
  // rasteriser shades every 4x4 block a triangle touches, so each of those
  // long edges costs blocks shaded twice. The same corners cut ear by ear
  // (every other corner, again and again) keep the inner edges few and short;
  // the shape and the colour of every pixel stay the same.
  std::vector<ImDrawIdx> ringIdx, nextIdx;

  /// True when the fan's corners bound a convex shape seen from its first
  /// corner within half a turn, all of one colour and with the texture laid
  /// on flat: then any cut of it into triangles draws the same pixels.
  static bool fanIsFlatAndConvex(const ImDrawVert* v, const std::vector<ImDrawIdx>& ring) {
    const size_t n = ring.size();
    const ImDrawVert& a = v[ring[0]];
    auto cross = [](ImVec2 o, ImVec2 p, ImVec2 q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
    float sign = 0;
    for (size_t i = 0; i < n; ++i) {
      const ImDrawVert& c = v[ring[i]];
      if (c.col != a.col) return false;
      const float turn = cross(v[ring[i]].pos, v[ring[(i + 1) % n]].pos, v[ring[(i + 2) % n]].pos);
      if (std::fabs(turn) < 1e-3f) continue;
      if (sign == 0) sign = turn;
      if ((turn > 0) != (sign > 0)) return false;
    }
    if (cross(a.pos, v[ring[1]].pos, v[ring[n - 1]].pos) * sign < 0) return false;  // more than half a turn
    // The texture coordinates must follow the position by one affine map.
    const ImDrawVert &p = v[ring[n / 3]], &q = v[ring[2 * n / 3]];
    const float det = cross(a.pos, p.pos, q.pos);
    bool sameUv = true;
    for (size_t i = 1; i < n; ++i) sameUv = sameUv && v[ring[i]].uv.x == a.uv.x && v[ring[i]].uv.y == a.uv.y;
    if (sameUv) return true;
    if (std::fabs(det) < 1) return false;
    const ImVec2 e1(p.pos.x - a.pos.x, p.pos.y - a.pos.y), e2(q.pos.x - a.pos.x, q.pos.y - a.pos.y);
    const ImVec2 d1(p.uv.x - a.uv.x, p.uv.y - a.uv.y), d2(q.uv.x - a.uv.x, q.uv.y - a.uv.y);
    for (size_t i = 1; i < n; ++i) {
      const ImDrawVert& c = v[ring[i]];
      const ImVec2 r(c.pos.x - a.pos.x, c.pos.y - a.pos.y);
      // r in the frame of e1, e2, then the texture coordinates that would give
      const float s1 = (r.x * e2.y - r.y * e2.x) / det, s2 = (e1.x * r.y - e1.y * r.x) / det;
      if (std::fabs(a.uv.x + s1 * d1.x + s2 * d2.x - c.uv.x) > 1e-4f ||
          std::fabs(a.uv.y + s1 * d1.y + s2 * d2.y - c.uv.y) > 1e-4f)
        return false;
    }
    return true;
  }

  /// Finds the fans among a batch's triangles, (a, b, b+s), (a, b+s, b+2s), ...
  /// with s 1 or 2 as ImGui lays them out, and cuts those of three triangles
  /// or more ear by ear instead, in place: as many triangles, the same corners.
  void recutFans(const ImDrawVert* v, ImDrawIdx* idx, size_t count) {
    size_t t = 0;
    while (t + 3 <= count) {
      const ImDrawIdx a = idx[t], b = idx[t + 1];
      const int step = static_cast<int>(idx[t + 2]) - static_cast<int>(b);
      size_t m = 1;  // triangles in this fan
      if (step == 1 || step == 2)
        while (t + 3 * (m + 1) <= count && idx[t + 3 * m] == a && idx[t + 3 * m + 1] == idx[t + 3 * m - 1] &&
               static_cast<int>(idx[t + 3 * m + 2]) - static_cast<int>(idx[t + 3 * m + 1]) == step)
          ++m;
      if (m < 3) {
        t += 3;
        continue;
      }
      ringIdx.clear();
      ringIdx.push_back(a);
      for (size_t k = 0; k <= m; ++k) ringIdx.push_back(static_cast<ImDrawIdx>(b + k * static_cast<size_t>(step)));
      if (!fanIsFlatAndConvex(v, ringIdx)) {
        t += 3 * m;
        continue;
      }
      ++counts.recutShapes;
      ImDrawIdx* out = idx + t;
      while (ringIdx.size() > 3) {
        nextIdx.clear();
        const size_t n = ringIdx.size();
        size_t i = 0;
        for (; i + 2 < n; i += 2) {  // the ear at every other corner
          *out++ = ringIdx[i];
          *out++ = ringIdx[i + 1];
          *out++ = ringIdx[i + 2];
          nextIdx.push_back(ringIdx[i]);
        }
        for (; i < n; ++i) nextIdx.push_back(ringIdx[i]);
        ringIdx.swap(nextIdx);
      }
      *out++ = ringIdx[0];
      *out++ = ringIdx[1];
      *out++ = ringIdx[2];
      t += 3 * m;
    }
  }

  void renderDrawData(int width, int height) {
    counts = {};
    ImDrawData* dd = ImGui::GetDrawData();
    if (!dd || dd->CmdListsCount == 0) return;
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glViewport(0, 0, width, height);
    float w = static_cast<float>(width), h = static_cast<float>(height);
    const float proj[16] = {2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
    glUseProgram(plainProgram);
    glUniformMatrix4fv(uPlainProj, 1, GL_FALSE, proj);
    glUseProgram(program);
    glUniformMatrix4fv(uProj, 1, GL_FALSE, proj);
    glUniform1i(uTex, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    bool textured = true, blending = true;
    GLuint boundTexture = 0;
    for (int n = 0; n < dd->CmdListsCount; ++n) {
      const ImDrawList* list = dd->CmdLists[n];
      drawIndices = list->IdxBuffer.Data;
      cutIntoRuns(*list);
      gatherBatches();
      if (sorted)
        for (const Batch& b : batches) recutFans(list->VtxBuffer.Data + b.vtxOffset, indices.data() + b.first, b.count);
      unsigned boundOffset = ~0u;  // vertex offset the attributes point at
      unsigned boundClip = ~0u;
      glBufferData(GL_ARRAY_BUFFER,
                   static_cast<GLsizeiptr>(list->VtxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawVert)),
                   list->VtxBuffer.Data, GL_STREAM_DRAW);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                   static_cast<GLsizeiptr>(indices.size()) * static_cast<GLsizeiptr>(sizeof(ImDrawIdx)), indices.data(),
                   GL_STREAM_DRAW);
      for (const Batch& b : batches) {
        if (b.clip != boundClip) {
          const ImVec4& clip = clips[b.clip];
          glScissor(static_cast<GLint>(clip.x), static_cast<GLint>(h - clip.w), static_cast<GLsizei>(clip.z - clip.x),
                    static_cast<GLsizei>(clip.w - clip.y));
          boundClip = b.clip;
        }
        if (b.vtxOffset != boundOffset) {
          pointAttributesAt(b.vtxOffset);
          boundOffset = b.vtxOffset;
        }
        const bool wantTexture = b.fill == Fill::Textured, wantBlend = b.fill != Fill::Opaque;
        if (wantTexture != textured) {
          glUseProgram(wantTexture ? program : plainProgram);
          textured = wantTexture;
        }
        if (wantBlend != blending) {
          if (wantBlend)
            glEnable(GL_BLEND);
          else
            glDisable(GL_BLEND);
          blending = wantBlend;
        }
        if (wantTexture && b.texture != boundTexture) {
          glBindTexture(GL_TEXTURE_2D, b.texture);
          boundTexture = b.texture;
        }
        ++counts.draws;
        (b.fill == Fill::Opaque    ? counts.opaqueTriangles
         : b.fill == Fill::Blended ? counts.blendedTriangles
                                   : counts.texturedTriangles) += static_cast<int>(b.count / 3);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.count),
                       sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                       reinterpret_cast<void*>(static_cast<intptr_t>(b.first * sizeof(ImDrawIdx))));
      }
    }
    glBindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
  }
};

UiPainter::UiPainter() : impl_(std::make_unique<Impl>()) {}

UiPainter::~UiPainter() {
  Impl& m = *impl_;
  if (m.context) ImGui::DestroyContext(m.context);
  if (m.fontTexture) glDeleteTextures(1, &m.fontTexture);
  if (m.vao) glDeleteVertexArrays(1, &m.vao);
  if (m.vbo) glDeleteBuffers(1, &m.vbo);
  if (m.ibo) glDeleteBuffers(1, &m.ibo);
  if (m.program) glDeleteProgram(m.program);
  if (m.plainProgram) glDeleteProgram(m.plainProgram);
}

bool UiPainter::init(const std::filesystem::path& assets, std::string* error, std::string* notes,
                     const std::filesystem::path& systemFonts) {
  Impl& m = *impl_;
  m.program = gl::compileProgram(gl::kUiVertex, gl::kUiFragment, error);
  if (!m.program) return false;
  glBindAttribLocation(m.program, 0, "aPos");
  glBindAttribLocation(m.program, 1, "aUv");
  glBindAttribLocation(m.program, 2, "aColor");
  glLinkProgram(m.program);
  m.uProj = glGetUniformLocation(m.program, "uProj");
  m.uTex = glGetUniformLocation(m.program, "uTex");
  m.plainProgram = gl::compileProgram(gl::kPlainVertex, gl::kPlainFragment, error);
  if (!m.plainProgram) return false;
  glBindAttribLocation(m.plainProgram, 0, "aPos");
  glBindAttribLocation(m.plainProgram, 2, "aColor");
  glLinkProgram(m.plainProgram);
  m.uPlainProj = glGetUniformLocation(m.plainProgram, "uProj");
  glGenVertexArrays(1, &m.vao);
  glGenBuffers(1, &m.vbo);
  glGenBuffers(1, &m.ibo);
  glBindVertexArray(m.vao);
  glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  m.pointAttributesAt(0);
  glBindVertexArray(0);

  ImGuiContext* previous = ImGui::GetCurrentContext();
  m.context = ImGui::CreateContext();
  ImGui::SetCurrentContext(m.context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the UI is saved
  io.LogFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // see pointAttributesAt

  // Latin from the system or the game's own font, Persian/Arabic (presentation
  // forms and Arabic-Indic digits) merged in; ImGui's own font when none. The
  // game's font covers both.
  static const ImWchar kLatin[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2190, 0x2193, 0};
  static const ImWchar kArabic[] = {0x0600, 0x06FF, 0xFB50, 0xFDFF, 0xFE70, 0xFEFF, 0};
  const std::filesystem::path& sys = systemFonts;
  const std::filesystem::path bundled = assets / "fonts" / "ui.ttf";
  std::string latin =
      firstExisting({sys / "noto" / "NotoSans-Regular.ttf", sys / "dejavu" / "DejaVuSans.ttf", bundled});
  std::string arabic =
      firstExisting({sys / "noto" / "NotoSansArabic-Regular.ttf", sys / "noto" / "NotoNaskhArabic-Regular.ttf",
                     sys / "farsiweb" / "nazli.ttf", bundled});
  ImFontConfig cfg;
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  if (!latin.empty()) m.font = io.Fonts->AddFontFromFileTTF(latin.c_str(), kFontPixels, &cfg, kLatin);
  if (!m.font) {
    ImFontConfig def;
    def.SizePixels = kFontPixels / 2;
    m.font = io.Fonts->AddFontDefault(&def);
  }
  if (!arabic.empty()) {
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    io.Fonts->AddFontFromFileTTF(arabic.c_str(), kFontPixels, &merge, kArabic);
  }
  if (notes)
    *notes = "UI font: " + (latin.empty() ? std::string("built-in") : latin) +
             (arabic.empty() ? ", no Persian/Arabic font" : ", " + arabic);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  glGenTextures(1, &m.fontTexture);
  glBindTexture(GL_TEXTURE_2D, m.fontTexture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(m.fontTexture)));
  ImGui::SetCurrentContext(previous);
  return true;
}

void UiPainter::setBatching(bool on) { impl_->sorted = on; }

UiPainter::DrawCounts UiPainter::lastDraw() const { return impl_->counts; }

void UiPainter::draw(engine::Engine& e, int width, int height, const std::string& focusedField,
                     TextureLookup& textures) {
  Impl& m = *impl_;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(m.context);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  io.DeltaTime = 1.0f / 60;
  // Thin lines (borders, the tick) as plain-colour edges rather than strips of
  // the atlas's baked lines: the same pixels, and no texture to sample.
  ImGui::GetStyle().AntiAliasedLinesUseTex = !m.sorted;
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  CanvasFit fit = CanvasFit::forWindow(width, height);
  auto at = [&](float x, float y) {
    engine::Vec2 p = fit.toWindow({x, y});
    return ImVec2(p.x, p.y);
  };
  // A round picture is the rectangle with corners rounded by half its side.
  auto image = [&](const std::string& name, ImVec2 p0, ImVec2 p1, const engine::Color& tint, bool round) {
    auto [id, flipped] = textures.texture(name);
    if (!id) return false;
    auto tex = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id));
    ImVec2 uv0 = flipped ? ImVec2(0, 1) : ImVec2(0, 0), uv1 = flipped ? ImVec2(1, 0) : ImVec2(1, 1);
    if (round)
      dl->AddImageRounded(tex, p0, p1, uv0, uv1, toColor(tint), std::min(p1.x - p0.x, p1.y - p0.y) * 0.5f);
    else
      dl->AddImage(tex, p0, p1, uv0, uv1, toColor(tint));
    return true;
  };
  auto plain = [&](ImVec2 p0, ImVec2 p1, const engine::Color& c, bool round) {
    if (round)
      dl->AddRectFilled(p0, p1, toColor(c), std::min(p1.x - p0.x, p1.y - p0.y) * 0.5f);
    else
      dl->AddRectFilled(p0, p1, toColor(c));
  };
  const float s = fit.scale;

  for (engine::UiElement* el : engine::Ui::drawOrder(e.scene())) {
    if (!el->isActiveAndEnabled()) continue;
    ImVec2 p0 = at(el->x, el->y), p1 = at(el->x + el->width, el->y + el->height);
    if (auto* t = dynamic_cast<engine::Text*>(el)) {
      m.text(dl, t->text, p0, p1, t->fontSize * s, toColor(t->color), t->alignment, true);
    } else if (auto* img = dynamic_cast<engine::Image*>(el)) {
      if (img->sprite.empty() || !image(img->sprite, p0, p1, img->color, img->round))
        plain(p0, p1, img->color, img->round);
    } else if (auto* raw = dynamic_cast<engine::RawImage*>(el)) {
      if (!image(raw->texture, p0, p1, raw->color, raw->round)) plain(p0, p1, raw->color, raw->round);
    } else if (auto* b = dynamic_cast<engine::Button*>(el)) {
      engine::Color c = b->color;
      if (b->pressed()) c = {c.r * 0.75f, c.g * 0.75f, c.b * 0.75f, c.a};
      float alpha = b->interactable ? 1.0f : 0.5f;
      dl->AddRectFilled(p0, p1, toColor(c, alpha), 4 * s);
      dl->AddRect(p0, p1, IM_COL32(0, 0, 0, static_cast<int>(90 * alpha)), 4 * s, 0, std::max(1.0f, s));
      if (b->showsLabel())
        m.text(dl, b->label, p0, p1, std::min(24.0f, el->height * 0.6f) * s, IM_COL32(20, 20, 20, 255 * alpha), 1,
               true);
    } else if (auto* sl = dynamic_cast<engine::Slider*>(el)) {
      float cy = (p0.y + p1.y) * 0.5f, half = std::max(2.0f, (p1.y - p0.y) * 0.15f);
      float fx = p0.x + (p1.x - p0.x) * sl->normalizedValue();
      float alpha = sl->interactable ? 1.0f : 0.5f;
      dl->AddRectFilled(ImVec2(p0.x, cy - half), ImVec2(p1.x, cy + half), IM_COL32(70, 70, 70, 200 * alpha), half);
      dl->AddRectFilled(ImVec2(p0.x, cy - half), ImVec2(fx, cy + half), toColor(sl->fillColor, alpha), half);
      dl->AddCircleFilled(ImVec2(fx, cy), half * 2.2f, IM_COL32(245, 245, 245, 255 * alpha));
    } else if (auto* tg = dynamic_cast<engine::Toggle*>(el)) {
      float side = std::min(p1.y - p0.y, p1.x - p0.x) * 0.8f;
      ImVec2 b0(p0.x, (p0.y + p1.y - side) * 0.5f), b1(b0.x + side, b0.y + side);
      float alpha = tg->interactable ? 1.0f : 0.5f;
      dl->AddRectFilled(b0, b1, IM_COL32(245, 245, 245, 255 * alpha), 3 * s);
      dl->AddRect(b0, b1, IM_COL32(40, 40, 40, 255 * alpha), 3 * s, 0, std::max(1.0f, s));
      if (tg->isOn()) {
        ImVec2 a(b0.x + side * 0.2f, b0.y + side * 0.5f), mid(b0.x + side * 0.42f, b0.y + side * 0.75f),
            c(b0.x + side * 0.8f, b0.y + side * 0.25f);
        dl->AddLine(a, mid, IM_COL32(30, 120, 40, 255 * alpha), std::max(2.0f, side * 0.12f));
        dl->AddLine(mid, c, IM_COL32(30, 120, 40, 255 * alpha), std::max(2.0f, side * 0.12f));
      }
    }
  }

  for (const engine::Ui::GuiItem& item : e.ui().guiItems()) {
    ImVec2 p0 = at(item.rect.x, item.rect.y), p1 = at(item.rect.x + item.rect.z, item.rect.y + item.rect.w);
    float size = std::min(20.0f, std::max(item.rect.w, 8.0f) * 0.8f) * s;
    if (item.kind == engine::Ui::GuiItem::Kind::Label) {
      m.text(dl, item.text, p0, p1, size, IM_COL32(255, 255, 255, 255), 0, false);
    } else {
      bool focused = !focusedField.empty() && item.id == focusedField;
      dl->AddRectFilled(p0, p1, IM_COL32(30, 30, 34, 220), 3 * s);
      dl->AddRect(p0, p1, focused ? IM_COL32(90, 160, 255, 255) : IM_COL32(120, 120, 120, 255), 3 * s, 0,
                  std::max(1.0f, s));
      ImVec2 inner(p0.x + 4 * s, p0.y);
      m.text(dl, item.text + (focused ? "|" : ""), inner, p1, size, IM_COL32(240, 240, 240, 255), 0, true);
    }
  }

  ImGui::Render();
  m.renderDrawData(width, height);
  ImGui::SetCurrentContext(previous);
}

}  // namespace platform
