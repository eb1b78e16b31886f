// The player input-source list: the entries of the combo from which a
// player's source is chosen (none, the keyboard, or one gamepad).
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/bindings/cvn_bind_model.h"
#include "launcher/bindings/cvn_ini_keys.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"

namespace {

// Fills the open source combo for one player and applies a click at once through cvn_assign_device
// or cvn_set_keyboard_player. NES pads are listed straight from the connected pads; for other
// systems a list of devices is built first, with one row per GUID, and drawn afterwards. On
// PlayStation that list starts with remembered pads and the player's own pad, so unplugged ones
// can still be chosen. After a pad is assigned, some systems also load its bindings and then
// refresh the labels.
constexpr int k_max_devices = 32;

// One gamepad row, identified by its GUID. The id is a connected pad's instance id; a remembered
// pad that is unplugged gets 0.
struct Device {
  char guid[40];
  char name[64];
  int32_t id;
  bool connected;
};

struct DeviceList {
  Device rows[k_max_devices];
  int count;
};

bool system_is(const CvnState *s, const char *id) { return s->system && s->system->id && !strcmp(s->system->id, id); }

// The comparison is limited to the field size, so a GUID that fills its array without a terminator
// is not read past its end.
bool same_text(const char *a, const char *b, size_t size) { return strncmp(a, b, size) == 0; }

// The first entry for a GUID wins and later ones are ignored, so the order of the calls decides
// which name and id are shown. An empty GUID or a full list adds nothing.
void add(DeviceList &list, const char *guid, const char *name, int32_t id, bool connected) {
  if (!guid || !guid[0] || list.count >= k_max_devices) return;
  for (int i = 0; i < list.count; i++)
    if (same_text(list.rows[i].guid, guid, sizeof list.rows[i].guid)) return;
  Device &d = list.rows[list.count++];
  // The precision limits how much of the source is read, here 39 characters, and leaves room for
  // the terminator.
  snprintf(d.guid, sizeof d.guid, "%.*s", (int)sizeof d.guid - 1, guid);
  bool plain = !name || !name[0] || !strcmp(name, "Gamepad");
  snprintf(d.name, sizeof d.name, "%.*s", (int)sizeof d.name - 1, plain ? "Controller" : name);
  d.id = id;
  d.connected = connected;
}

// Looks at no more than 32 rows whatever the count says, and an empty GUID matches nothing.
const CvnConnectedPad *connected_by_guid(const char *guid) {
  int n = cvn_connected_pads.count > 32 ? 32 : cvn_connected_pads.count;
  for (int i = 0; i < n; i++) {
    const CvnConnectedPad &r = cvn_connected_pads.rows[i];
    if (guid[0] && r.guid[0] && same_text(r.guid, guid, sizeof r.guid)) return &r;
  }
  return nullptr;
}

void refresh_if(CvnState *s, bool yes) {
  if (yes) cvn_refresh_all_binding_labels(s);
}

}  // namespace

void cvn_input_source_panel(CvnState *s, const CvnStyle *, int p) {
  if (!s || p < 0 || p >= 8) return;
  bool psx = system_is(s, "psx"), snes = system_is(s, "snes"), n64 = system_is(s, "n64"), nes = system_is(s, "nes");
  const LauncherSettings &set = s->settings;
  // Source is 0 for none, 1 for the keyboard and 2 for a gamepad. It is a copy, so a click does
  // not move the selection marks until the next frame.
  int source = set.input_source[p];

  if (ImGui::Selectable(cvn_ui_text("None"), source == 0)) {
    cvn_assign_device(s, p, 0, 0, "", "");
    refresh_if(s, psx);
  }
  // Only the first player can get the mouse, so only that player sees the keyboard as two entries,
  // told apart by keyboard_mouse.
  if (!s->mouse_supported || p != 0) {
    if (ImGui::Selectable(cvn_ui_text("Keyboard"), source == 1)) {
      cvn_assign_device(s, p, 1, 0, "", "");
      refresh_if(s, psx);
    }
  } else {
    if (ImGui::Selectable(cvn_ui_text("Keyboard + Mouse"), source == 1 && set.keyboard_mouse))
      cvn_set_keyboard_player(s, 1);
    if (ImGui::Selectable(cvn_ui_text("Keyboard"), source == 1 && !set.keyboard_mouse)) cvn_set_keyboard_player(s, 0);
  }

  int connected = cvn_connected_pads.count > 32 ? 32 : cvn_connected_pads.count;
  if (nes) {
    for (int i = 0; i < connected; i++) {
      const CvnConnectedPad &r = cvn_connected_pads.rows[i];
      int number = set.player_pad_number[p];
      // The stored number is the instance id plus 1, so instance 3 matches 4 and 0 is left to mean
      // no number; only then is the GUID compared. Two pads with the same GUID can thus be told
      // apart here.
      bool selected = source == 2 && ((number != 0 && number == r.instance_id + 1) ||
                                      (number == 0 && set.pad_guid[p][0] && r.guid[0] &&
                                       same_text(set.pad_guid[p], r.guid, sizeof r.guid)));
      ImGui::PushID(i);
      if (ImGui::Selectable(r.name, selected)) cvn_assign_device(s, p, 2, r.instance_id, r.name, r.guid);
      ImGui::PopID();
    }
    if (connected == 0) ImGui::Selectable(cvn_ui_text("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
    return;
  }

  // The list is static and reused on each call; resetting the count is what empties it, and older
  // rows beyond the count are stale.
  static DeviceList list;
  list.count = 0;
  if (psx) {
    int remembered = cvn_psx_pad_count();
    for (int i = 0; i < remembered; i++) {
      char guid[40] = "", name[64] = "";
      if (!cvn_psx_pad_at(i, guid, sizeof guid, name, sizeof name)) continue;
      const CvnConnectedPad *row = connected_by_guid(guid);
      if (row) {
        // A custom name is kept over the one the device reports, and so is the remembered name
        // when the device reports nothing or just "Gamepad".
        bool keep = cvn_psx_pad_name_is_custom(guid) || !row->name[0] || !strcmp(row->name, "Gamepad");
        add(list, guid, keep ? name : row->name, row->instance_id, true);
      } else {
        add(list, guid, name, 0, false);
      }
    }
    // The player's own pad is added even when it is neither remembered nor connected, so the
    // current choice stays visible.
    if (source == 2 && set.pad_guid[p][0]) {
      const CvnConnectedPad *row = connected_by_guid(set.pad_guid[p]);
      add(list, set.pad_guid[p], s->player_pad_name[p], row ? row->instance_id : s->player_pad_instance[p], row != nullptr);
    }
  }
  // Connected pads come last; on PlayStation, those already listed are dropped by add and keep the
  // name chosen above.
  for (int i = 0; i < connected; i++) {
    const CvnConnectedPad &r = cvn_connected_pads.rows[i];
    add(list, r.guid, r.name, r.instance_id, true);
  }

  int players = cvn_player_count(s);
  for (int i = 0; i < list.count; i++) {
    const Device &d = list.rows[i];
    bool taken = false;
    // A pad used by another player is shown disabled, and a disabled Selectable cannot be clicked.
    // Only players within the current count, and at most 8, can hold one.
    for (int q = 0; q < players && q < 8; q++)
      if (q != p && set.input_source[q] == 2 && same_text(set.pad_guid[q], d.guid, sizeof d.guid)) taken = true;
    char label[96];
    if (d.connected)
      snprintf(label, sizeof label, "%s", d.name);
    else
      snprintf(label, sizeof label, "%s %s", d.name, cvn_ui_text("(disconnected)"));
    bool selected = source == 2 && same_text(set.pad_guid[p], d.guid, sizeof d.guid);
    ImGui::PushID(i);
    if (ImGui::Selectable(label, selected, taken ? ImGuiSelectableFlags_Disabled : 0)) {
      cvn_assign_device(s, p, 2, d.id, d.name, d.guid);
      // The device is assigned first, then its bindings are loaded, then the labels are refreshed.
      // The SNES call counts players from 1, the PlayStation one from 0.
      if (psx) {
        cvn_psx_load_controller(s, p);
        cvn_refresh_all_binding_labels(s);
      } else if (snes) {
        cvn_snes_load_controller(s, p + 1);
        cvn_refresh_all_binding_labels(s);
      } else if (n64) {
        cvn_refresh_all_binding_labels(s);
      }
    }
    ImGui::PopID();
  }
  if (list.count == 0) ImGui::Selectable(cvn_ui_text("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
}
