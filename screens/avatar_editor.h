// Avatar editor: a panel over the menus or the game where the signed-in player
// picks a skin colour and the shirt, pants, head, hats, body package and gears
// from the items they own, with a turning preview; Save stores the look on the
// service, Cancel restores the look as fetched. Owns the one editor record and
// its thumbnail downloads; the look, inventory and save go through the account
// calls' queue, so nothing here waits on the network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/web/account.h"
#include "net/web/webapi.h"

struct Renderer;
struct RoutingTargets;

enum {
    EDITOR_INVENTORY_MAX = 128,
    EDITOR_SWATCHES = 10,
    EDITOR_TABS = 6,
    EDITOR_THUMBS_IN_FLIGHT = 4,
    EDITOR_THUMB_MAX_SIDE = 4096,      // a thumbnail larger a side is refused from its header
    EDITOR_THUMB_FIT = 120,            // thumbnails are kept within 120 x 120 (cells draw 60 x 60)
    EDITOR_BASE_URL_SIZE = 192,        // as long as the service base URL setting
};
enum EditorTab { EDITOR_TAB_SHIRTS, EDITOR_TAB_PANTS, EDITOR_TAB_HEADS, EDITOR_TAB_HATS, EDITOR_TAB_PACKAGES, EDITOR_TAB_GEARS };

#define EDITOR_MSG_SIGN_IN "Log in to edit your avatar."
#define EDITOR_MSG_INVENTORY "Could not load inventory."
#define EDITOR_MSG_LOOK "Could not load your avatar."
#define EDITOR_MSG_SAVE "Save failed."
#define EDITOR_STATUS_SAVED "SAVED_OK"

extern const char *const avatar_editor_palette[EDITOR_SWATCHES];   // "#rrggbb" each
extern const char *const avatar_editor_tab_types[EDITOR_TABS];     // the item type each tab lists

struct EditorLookFields {
    char skin[8];                                  // "#rrggbb"
    int32_t shirt, pants, head;
    int32_t accessories[AVATAR_ACCESSORY_SLOTS];   // 0 empty
    int32_t gears[AVATAR_GEAR_SLOTS];
    int32_t package;                               // the service's equipped package (not in the saved copy)
    int32_t body_package;                          // 0 the default body
};

struct EditorThumb {
    uint32_t texture;                              // GL name, 0 none
    uint8_t done, requested;
};

struct EditorRect {
    float x, y, w, h;
};

struct AvatarEditor {
    uint8_t open;
    uint8_t loading;                               // look or inventory not in yet: the skeleton shows
    uint8_t first_frame;                           // the first draw only draws the skeleton
    uint8_t look_pending, inventory_pending;       // not asked for yet
    uint8_t look_waiting, inventory_waiting;       // asked for, reply not in
    uint8_t look_read, inventory_read;             // read from the service: only then can Save store a look
    uint8_t thumbnails_pending;
    uint8_t saving;
    char message[128];
    char status[65];                               // "SAVED_OK" until the game takes it
    float pulse_time;
    char base_url[EDITOR_BASE_URL_SIZE];
    EditorLookFields look, saved, sent;            // edited; as fetched or last saved; what the save under way sent
    EditorLookFields stored;                       // what the last successful save stored: the game takes it
    InventoryItem inventory[EDITOR_INVENTORY_MAX];
    EditorThumb thumbs[EDITOR_INVENTORY_MAX];
    int32_t inventory_count;
    int32_t tab;                                   // EditorTab
    EditorRect panel, preview;                     // of the last draw; panel width 0 before it
    float yaw, pitch, distance;
    uint8_t spin, dragging;
    float last_x, last_y;
    uint32_t serial;                               // bumped by every open: older replies are dropped
    uint32_t save_serial;                          // bumped by every save: only the latest save's reply counts
    uint32_t save_opening;                         // the opening (serial) the latest save was sent from
};

extern AvatarEditor g_avatar_editor;

// Life and input
void avatar_editor_open(AvatarEditor *e, const char *base_url, const char *skin, int32_t shirt, int32_t pants,
                        int32_t head, const int32_t accessories[AVATAR_ACCESSORY_SLOTS],
                        int32_t body_package);    // on the player's current look, for the signed-in account
bool avatar_editor_is_open(const AvatarEditor *e);   // false for null
bool avatar_editor_can_save(const AvatarEditor *e);  // open, the look and the inventory read, no save under way
void avatar_editor_draw(AvatarEditor *e, Renderer *r, int w, int h, float dt); // the step, then the drawing
void avatar_editor_step(AvatarEditor *e, int w, int h, float dt);  // layout, pulse, fetches, thumbnail requests
bool avatar_editor_mouse_down(AvatarEditor *e, int button, float x, float y);  // INPUT_MOUSE_LEFT or _RIGHT; whether open
void avatar_editor_mouse_up(AvatarEditor *e, int button);                       // a right release ends the drag
bool avatar_editor_scroll(AvatarEditor *e, float x, float y, float wheel);      // zoom over the panel
bool avatar_editor_key(AvatarEditor *e, int key);    // Escape (27) closes; whether open
void avatar_editor_close(AvatarEditor *e);
bool avatar_editor_take_saved(AvatarEditor *e);      // true once after a successful save
struct EditorLook;
bool avatar_editor_take_saved_look(AvatarEditor *e, EditorLook *out); // that, with the saved look filled in

// The edited look, for the game (null editor: null or 0)
const char *avatar_editor_skin_color(const AvatarEditor *e);
int32_t avatar_editor_shirt(const AvatarEditor *e);
int32_t avatar_editor_pants(const AvatarEditor *e);
int32_t avatar_editor_head(const AvatarEditor *e);
const int32_t *avatar_editor_accessories(const AvatarEditor *e);  // 11 slots
int32_t avatar_editor_package(const AvatarEditor *e);
int32_t avatar_editor_body_package(const AvatarEditor *e);

// Replies and thumbnails
void avatar_editor_on_look(AvatarEditor *e, const char *reply);      // null: the call failed
void avatar_editor_on_inventory(AvatarEditor *e, const char *reply);
void avatar_editor_on_save(AvatarEditor *e, const char *reply);
void avatar_editor_fetch_step(AvatarEditor *e);      // first draw nothing, then the look, then the inventory
void avatar_editor_request_thumbnails(AvatarEditor *e); // up to 4 in flight; the walk goes on next frame
void avatar_editor_free_thumbnails(AvatarEditor *e);   // textures dropped, inventory emptied
int avatar_editor_thumbs_in_flight();
int32_t avatar_editor_style_bits(const AvatarEditor *e);  // 1 shirt, 2 pants, 4 head worn with the newer mesh
void avatar_preview_update_from_editor(AvatarEditor *e);   // the edited look to the shared preview
void avatar_editor_install_routes(RoutingTargets *t);      // the routers' editor entries (the global record); told of account changes
void avatar_editor_account_changed();                      // the global editor closes; its replies are dropped

// Layout and rules (the drawing and the presses share them; tests)
EditorRect avatar_editor_panel_rect(int w, int h);
EditorRect avatar_editor_close_rect(EditorRect panel);
EditorRect avatar_editor_preview_rect(EditorRect panel);
EditorRect avatar_editor_spin_rect(const AvatarEditor *e);
EditorRect avatar_editor_swatch_rect(const AvatarEditor *e, int i);
EditorRect avatar_editor_tab_rect(const AvatarEditor *e, int tab);
EditorRect avatar_editor_grid_rect(const AvatarEditor *e);      // cells start at its top-left, end above its bottom
const char *avatar_editor_spin_label(const AvatarEditor *e);
const char *avatar_editor_tab_label(int tab);
EditorRect avatar_editor_save_rect(const AvatarEditor *e);
EditorRect avatar_editor_cancel_rect(const AvatarEditor *e);
int avatar_editor_cells(const AvatarEditor *e, int out_items[EDITOR_INVENTORY_MAX + 1], EditorRect *out_rects,
                        int capacity);   // visible cells of the tab in order: item index, or -1 the special cell
bool avatar_editor_swatch_chosen(const AvatarEditor *e, int i);    // its text is the skin colour, letter case too
bool avatar_editor_cell_chosen(const AvatarEditor *e, int item);   // item index, -1 the tab's special cell
int avatar_editor_filled(const int32_t *slots, int n);             // slots holding an id
bool avatar_editor_toggle_slot(int32_t *slots, int n, int32_t id);  // worn: out, rest moves up; else into the first empty
bool avatar_editor_thumbnail_url(const char *base, const char *path, char *out, size_t size);
