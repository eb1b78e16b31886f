// A launcher driver for the page tests: a headless Dear ImGui context (display
// size set, font atlas built, no renderer), a frame runner that walks
// cvn_pages for the state's view the way a launcher driver must, input fed
// through ImGui's own event queue, and queries on what the last frame drew:
// items by label through ImGui's item hooks, texts through ImGui's text log.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/imgui_hooks/item_hooks.h"

struct CvnState;

namespace page_driver {

// A complete style with distinct colours and the usual metrics.
extern const CvnStyle test_style;

class PageDriver {
 public:
  explicit PageDriver(float width = 1280, float height = 800);
  // A driver over a real platform and renderer: `before` starts the
  // backends' frame (they set the display size and fonts), `after` renders
  // ImGui's draw data.
  PageDriver(std::function<void()> before, std::function<void()> after, float width, float height);
  ~PageDriver();
  PageDriver(const PageDriver &) = delete;
  PageDriver &operator=(const PageDriver &) = delete;

  // One frame with `body` drawn in a window covering the display.
  void frame(const std::function<void()> &body);
  // One frame drawing the pages of the state's view: each id of the console's
  // list for that side, found in cvn_pages, skipped when its predicate says
  // no, drawn in its row's column.
  void draw_view(CvnState *s);
  // The page ids the last draw_view drew, in the console's list order.
  const std::vector<std::string> &pages_drawn() const { return pages_; }

  // Whether the last frame added an item whose id is `label` in its scope.
  bool item(const char *label) const;
  // The rectangle of the n-th such item (false when there is none).
  bool rect(const char *label, ImRect *out, int nth = 0) const;
  // Whether the text ImGui rendered in the last frame contains `s`.
  bool text(const char *s) const;
  const std::string &log() const { return log_; }

  // Clicks the n-th item labelled `label`: pointer moved onto it, pressed,
  // released, one frame each drawing `body`. False when no such item.
  bool click(const char *label, const std::function<void()> &body, int nth = 0, int button = 0);
  // Clicks a point of the display.
  void click_at(ImVec2 point, const std::function<void()> &body, int button = 0);
  bool right_click(const char *label, const std::function<void()> &body) { return click(label, body, 0, 1); }
  // A key pressed in one frame and released in the next.
  void key(ImGuiKey key, const std::function<void()> &body);
  // Characters typed into the focused field (one frame), then Enter when asked.
  void type(const char *text, const std::function<void()> &body, bool enter = false);
  // Moves the pointer away from everything (one frame).
  void park(const std::function<void()> &body);

  float width() const { return width_; }
  float height() const { return height_; }

  struct Item {
    ImGuiID id;
    ImRect bb;
    ImGuiID seed;
  };

 private:
  void begin();
  void end();

  void hook_items();
  std::function<void()> before_, after_;
  ImGuiContext *ctx_;
  float width_, height_;
  std::vector<Item> items_, building_;
  std::vector<std::string> pages_;
  std::string log_;
  ImItemHookSink sink_;
};

// A byte range of a record, for the fields a setter may change.
struct Range {
  size_t offset, size;
};
// The first byte where two records differ outside the ranges, or -1.
long first_change_outside(const void *before, const void *after, size_t size, const std::vector<Range> &allowed);
#define PD_FIELD(Record, field) \
  page_driver::Range { offsetof(Record, field), sizeof(((Record *)nullptr)->field) }
#define PD_SETTING(field) \
  page_driver::Range { offsetof(CvnState, settings) + offsetof(LauncherSettings, field), sizeof(LauncherSettings::field) }

}  // namespace page_driver
