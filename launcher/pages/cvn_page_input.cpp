// The input page: the PlayStation multitap, its analog variant and the
// virtual stylus.
#include <imgui.h>

#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

namespace {

// Draws up to three checkboxes, each only when its option is available to the current state. Each
// box edits a local copy and the setting changes only through its toggle call, while the any flag
// tracks whether an earlier box needs a gap below it.
void wrapped_tooltip(const char *text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(320);
  ImGui::TextUnformatted(cvn_ui_text(text));
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace

void cvn_input_page(CvnState *s, const CvnStyle *st) {
  cvn_section_header("INPUT");
  bool any = false;
  if (cvn_psx_multitap_available(s)) {
    bool v = cvn_multitap_enabled(s);
    // The toggle call flips rather than sets, so it is made only when the box's new value differs
    // from the live one.
    if (ImGui::Checkbox(cvn_ui_text("Multitap"), &v) && v != cvn_multitap_enabled(s)) cvn_toggle_multitap(s);
    wrapped_tooltip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                    "ports. Netplay lobbies with 3 or more players always use multitap.");
    any = true;
  }
  if (cvn_multitap_analog_available(s)) {
    if (any) ImGui::Dummy(ImVec2(0, st->gap));
    bool v = cvn_multitap_analog_on(s);
    if (ImGui::Checkbox(cvn_ui_text("Multitap analog (hack)"), &v) && v != cvn_multitap_analog_on(s))
      cvn_toggle_multitap_analog(s);
    // The tooltip belongs to the last item submitted, so it must directly follow its checkbox.
    wrapped_tooltip("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                    "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
    any = true;
  }
  if (cvn_virtual_stylus_offered(s)) {
    // The gap is added only below an earlier option, so the first one shown sits right under the
    // header.
    if (any) ImGui::Dummy(ImVec2(0, st->gap));
    bool v = cvn_virtual_stylus_on(s);
    if (ImGui::Checkbox(cvn_ui_text("Virtual Stylus"), &v) && v != cvn_virtual_stylus_on(s))
      cvn_toggle_virtual_stylus(s);
  }
}
