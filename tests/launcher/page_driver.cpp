/*
 * Each frame runs through begin, the drawing body and end. While the body draws, the item hook
 * collects ids and rectangles in building_; end swaps them into items_ and copies the text log, so
 * queries answer for the last finished frame. Input calls only queue events, which ImGui takes up
 * at the next NewFrame, and that is why each input step is followed by a frame. The ImGui context
 * belongs to the driver, but the current style pointer is global, so drivers must live one after
 * another.
 */
#include "page_driver.h"

#include <cstring>
#include <utility>

#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_widgets.h"

namespace page_driver {

namespace {
ImVec4 rgb(float r, float g, float b) { return ImVec4(r, g, b, 1.0f); }
}  // namespace

// The values are positional and must stay in the field order of CvnStyle.
const CvnStyle test_style = {
    rgb(0, 0, 0),          rgb(0, 0, 0),          rgb(0.80f, 0.78f, 0.70f), rgb(0.12f, 0.13f, 0.16f),
    rgb(0.20f, 0.22f, 0.26f), rgb(0.28f, 0.30f, 0.35f), rgb(0.35f, 0.37f, 0.42f), rgb(0.30f, 0.55f, 0.95f),
    rgb(0.40f, 0.42f, 0.48f), rgb(1, 1, 1),        rgb(0.95f, 0.85f, 0.40f), rgb(0.92f, 0.92f, 0.94f),
    rgb(0.60f, 0.62f, 0.66f), rgb(0.35f, 0.85f, 0.45f), rgb(0.95f, 0.70f, 0.20f), rgb(0, 0, 0),
    rgb(0, 0, 0),          4.0f,                  10.0f,                    8.0f,
    6.0f,                  4.0f,
};

PageDriver::PageDriver(float width, float height) : width_(width), height_(height) {
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is written beside the test
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  // With no platform backend to measure time, a fixed step is given; NewFrame asserts that it is
  // positive.
  io.DeltaTime = 1.0f / 60.0f;
  io.Fonts->AddFontDefault();
  // No renderer backend exists here to build the atlas, and NewFrame needs it built.
  io.Fonts->Build();
  hook_items();
}

PageDriver::PageDriver(std::function<void()> before, std::function<void()> after, float width, float height)
    : before_(std::move(before)), after_(std::move(after)), width_(width), height_(height) {
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  hook_items();
}

void PageDriver::hook_items() {
  // The sink keeps the driver's own address, and the context keeps the sink's, so a driver must
  // stay where it was made.
  sink_.user = this;
  sink_.item_add = [](void *user, ImGuiID id, const ImRect &bb, ImGuiID seed) {
    ((PageDriver *)user)->building_.push_back({id, bb, seed});
  };
  sink_.item_info = nullptr;
  ctx_->TestEngine = &sink_;
  ctx_->TestEngineHookItems = true;
  cvn_current_style = &test_style;
}

PageDriver::~PageDriver() {
  // The hooks are taken off first, so that destroying the context cannot call into the driver.
  ctx_->TestEngine = nullptr;
  ctx_->TestEngineHookItems = false;
  ImGui::DestroyContext(ctx_);
  cvn_current_style = nullptr;
}

void PageDriver::begin() {
  ImGui::SetCurrentContext(ctx_);
  building_.clear();
  // Backends set the display size and fonts here, which must happen before NewFrame reads them.
  if (before_) before_();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width_, height_));
  ImGui::Begin("launcher", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Logging starts inside the window, which ties the log to it until end() closes that window.
  ImGui::LogToBuffer();
}

void PageDriver::end() {
  // Ending the window the log began in ends the log and empties its buffer.
  log_ = ctx_->LogBuffer.c_str();
  ImGui::End();
  ImGui::Render();
  if (after_) after_();
  // A query made from inside a body therefore still sees the frame before.
  items_.swap(building_);
}

void PageDriver::frame(const std::function<void()> &body) {
  begin();
  body();
  end();
}

void PageDriver::draw_view(CvnState *s) {
  pages_.clear();
  begin();
  cvn_driver.content_height = height_ - 16;
  const CvnSystem *sys = s->system;
  const int32_t *list = nullptr;
  if (sys) list = s->view == 0 ? sys->game_pages : (s->view == 1 ? sys->settings_pages : sys->sub_pages);
  std::vector<const CvnPage *> rows;
  // The list ends with a zero id. A null list draws three empty columns.
  for (const int32_t *id = list; id && *id; id++) {
    const CvnPage *row = cvn_page_row(*id);
    if (!row || row->group != s->view) continue;
    if (row->available && !row->available(s)) continue;
    rows.push_back(row);
    pages_.push_back(row->id);
  }
  float spacing = test_style.spacing;
  // Two gaps separate three columns: 1000 available with a spacing of 8 gives (1000 - 16) / 3 =
  // 328 each.
  float cw = (ImGui::GetContentRegionAvail().x - 2 * spacing) / 3;
  for (int c = 0; c < 3; c++) {
    if (c > 0) ImGui::SameLine(0, spacing);
    char id[8];
    snprintf(id, sizeof id, "col%d", c);
    if (ImGui::BeginChild(id, ImVec2(cw, 0))) {
      bool first = true;
      for (const CvnPage *row : rows) {
        // Each column walks all the rows, so pages keep the console's list order within their
        // column.
        if (row->column != c) continue;
        if (!first) ImGui::Dummy(ImVec2(0, test_style.gap));
        first = false;
        row->draw(s, &test_style);
      }
    }
    // ImGui wants EndChild even when BeginChild returned false.
    ImGui::EndChild();
  }
  end();
}

bool PageDriver::rect(const char *label, ImRect *out, int nth) const {
  for (const Item &it : items_) {
    // Hashing the label with the seed the item was added under finds it at any depth of the id
    // stack. An nth of 1 passes over the first match and returns the second.
    if (ImHashStr(label, 0, it.seed) != it.id) continue;
    if (nth-- > 0) continue;
    if (out) *out = it.bb;
    return true;
  }
  return false;
}

bool PageDriver::item(const char *label) const { return rect(label, nullptr); }

bool PageDriver::text(const char *s) const { return log_.find(s) != std::string::npos; }

bool PageDriver::click(const char *label, const std::function<void()> &body, int nth, int button) {
  // A popup settles its place a frame after it opens: look again after a frame.
  frame(body);
  ImRect r;
  if (!rect(label, &r, nth)) return false;
  ImGuiIO &io = ImGui::GetIO();
  ImVec2 c = r.GetCenter();
  io.AddMousePosEvent(c.x, c.y);
  frame(body);
  // The item may be gone once the pointer has moved onto it, so it is looked up again before the
  // press.
  if (!rect(label, &r, nth)) return false;
  io.AddMouseButtonEvent(button, true);
  frame(body);
  // An ordinary ImGui button acts on release, so the press needs a frame of its own first.
  io.AddMouseButtonEvent(button, false);
  frame(body);
  return true;
}

void PageDriver::click_at(ImVec2 c, const std::function<void()> &body, int button) {
  ImGuiIO &io = ImGui::GetIO();
  io.AddMousePosEvent(c.x, c.y);
  frame(body);
  io.AddMouseButtonEvent(button, true);
  frame(body);
  io.AddMouseButtonEvent(button, false);
  frame(body);
}

void PageDriver::key(ImGuiKey k, const std::function<void()> &body) {
  ImGuiIO &io = ImGui::GetIO();
  io.AddKeyEvent(k, true);
  frame(body);
  io.AddKeyEvent(k, false);
  frame(body);
}

void PageDriver::type(const char *text, const std::function<void()> &body, bool enter) {
  ImGui::GetIO().AddInputCharactersUTF8(text);
  frame(body);
  if (enter) key(ImGuiKey_Enter, body);
}

void PageDriver::park(const std::function<void()> &body) {
  // ImGui reads this position as having no mouse.
  ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
  frame(body);
}

long first_change_outside(const void *before, const void *after, size_t size, const std::vector<Range> &allowed) {
  const unsigned char *a = (const unsigned char *)before, *b = (const unsigned char *)after;
  for (size_t i = 0; i < size; i++) {
    if (a[i] == b[i]) continue;
    bool ok = false;
    // A range covers its offset up to, but not including, offset + size: {8, 4} allows bytes 8 to
    // 11. Padding bytes are compared too.
    for (const Range &r : allowed)
      if (i >= r.offset && i < r.offset + r.size) ok = true;
    if (!ok) return (long)i;
  }
  return -1;
}

}  // namespace page_driver
