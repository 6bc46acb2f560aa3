// Catalog: the shop over the menus or the game. Browses the service's items by
// category, list and sort, shows one item with a 3D preview and buys it; it is
// also the purchase prompt for one item, whose outcome is taken exactly once.
// List, item and purchase requests and the thumbnails go through the HTTP
// queue (the frame never waits) with the signed-in account's token; a purchase
// still out when the catalog closes reports the service's answer when it comes.
// catalog_draw.cpp lays out, draws and handles the pointer over the same
// record. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screens/purchase_outcome.h"

struct Renderer;
struct RoutingTargets;

enum {
    CATALOG_ITEMS_MAX = 96,
    CATALOG_CATEGORIES = 7,
    CATALOG_SORTS = 3,
    CATALOG_LIST_TABS = 3,
    CATALOG_THUMBS_IN_FLIGHT = 4,
    CATALOG_THUMB_MIN_BYTES = 16,
    CATALOG_THUMB_MAX_SIDE = 4096,  // a thumbnail larger a side is refused from its header
    CATALOG_THUMB_FIT = 256,        // thumbnails are kept within 256 x 256 (what the cells draw, with room)
    CATALOG_NAME_CUT = 47,          // characters of a card's shortened name
};

// Texts of the catalog that tests match on.
#define CATALOG_MESSAGES(X) \
    X(CATALOG_MSG_LOGIN, "Log in to browse the catalog.") \
    X(CATALOG_MSG_LOAD_FAILED, "Could not load catalog.") \
    X(CATALOG_MSG_ITEM_FAILED, "Could not load item.") \
    X(CATALOG_MSG_ITEM_MISSING, "Item not found.") \
    X(CATALOG_MSG_PURCHASE_FAILED, "Purchase failed.") \
    X(CATALOG_MSG_ADDED, "Added to your inventory.") \
    X(CATALOG_MSG_NO_RECOMMENDATIONS, "No recommendations yet. Buy a few items or follow creators.") \
    X(CATALOG_MSG_EMPTY_TAB, "No items in this tab yet.")

enum CatalogMessage {
#define X(id, text) id,
    CATALOG_MESSAGES(X)
#undef X
};
const char *catalog_message(CatalogMessage id);

struct CatalogItem {
    int32_t id;                     // positive; others are not kept
    char name[48];
    char type[16];                  // "shirt", "tshirt", "pants", "head", "accessory", "package", "gear"
    char creator[32];
    char image_path[192];           // whole URL, "/site/path" or a path relative to the base URL
    char mesh_style[16];            // "legacy" when absent; "new" picks the newer mesh
    char description[256];
    int32_t price;                  // -1 when absent
    uint8_t price_in_duz;
    int32_t resale;                 // lowest resale price, 0 none
    uint8_t owned, limited, offsale, donate;
    uint32_t thumbnail;             // GL texture, 0 none
    uint8_t thumbnail_done, thumbnail_requested;
};

struct CatalogScreen {
    // state (cleared by opening)
    uint8_t open, loading, first_frame, thumbnails_pending, buying, has_more, loading_more;
    uint8_t fetching, item_fetching; // a list request / an item request is out
    char message[128];              // error line
    char status[81];                // success line
    float pulse_time;
    char base_url[192];
    char skin[8];
    int32_t bricks, duz;
    int32_t category, sort, list_filter, page, view;   // view 0 grid, 1 item
    int32_t item_count;
    CatalogItem items[CATALOG_ITEMS_MAX];
    CatalogItem selected;
    // grid scroll and press
    float scroll, max_scroll;
    uint8_t pressed, moved, press_seen, pressed_outside;
    float last_pointer_y, press_x, press_y;
    // metrics of the last draw
    float panel[4], grid[4];
    float card_w, card_gap, card_text_h;
    int32_t columns;
    uint8_t compact;
    float scale, header_h;
    float buy[4], back[4], close[4], sort_btn[4];
    float list_x[CATALOG_LIST_TABS], list_y[CATALOG_LIST_TABS], list_w[CATALOG_LIST_TABS], list_h, list_row_h;
    float cat_x[CATALOG_CATEGORIES], cat_y[CATALOG_CATEGORIES], cat_w[CATALOG_CATEGORIES], cat_h;
    // preview camera
    float preview[4];
    float yaw, pitch, distance, spin;
    double look_height;
    float front[3], back_view[3];   // yaw, pitch, distance
    uint8_t front_shown, flipping;
    float flip_elapsed, flip_duration;
    float flip_from[3], flip_to[3];
    double last_flip;
    uint8_t orbit_pressed, orbit_moved;
    float orbit_last_x, orbit_last_y, orbit_press_x, orbit_press_y;
    // purchase prompt for one item (kept across opening) and the purchase out
    PurchaseOutcomes outcome;
    int32_t buying_id;              // the item of the purchase out while buying
};

extern CatalogScreen g_catalog;     // the one catalog

// ---- catalog.cpp: the record, requests, replies, prices, the prompt ----
void catalog_open(CatalogScreen *s, const char *base_url, const char *skin); // no request yet
bool catalog_is_open(const CatalogScreen *s);
void catalog_close(CatalogScreen *s);                   // an undecided prompt: not bought, unless its purchase is out
bool catalog_key(CatalogScreen *s, int key);            // Escape; returns whether it was open
void catalog_fetch_page(CatalogScreen *s, bool append); // queues one page of the list
void catalog_parse_items(CatalogScreen *s, const char *reply, bool append); // the reply's "items" into the list
void catalog_open_item(CatalogScreen *s, int32_t item_id); // purchase prompt for one item (opened catalog)
void catalog_buy(CatalogScreen *s);                     // the buy button's rules
void catalog_price_label(int32_t price, bool duz, int32_t resale, bool offsale, bool donate, char *out, size_t size);
bool catalog_take_result(CatalogScreen *s, int32_t *item_id, bool *purchased); // once per decided prompt, in order
void catalog_request_thumbnails(CatalogScreen *s);      // up to 4 downloads in flight
void catalog_free_thumbnails(CatalogScreen *s);
void catalog_next_page_rule(CatalogScreen *s);          // a further page near the end of the grid
bool catalog_thumbnail_url(const CatalogScreen *s, const char *path, char *out, size_t size); // false when cut or empty
void catalog_install_routes(RoutingTargets *t);         // the routers' catalog entries over g_catalog; told of account changes
void catalog_account_changed();                         // g_catalog closes; a prompt waiting on a purchase: not bought
int catalog_thumbs_in_flight();                         // tests

// ---- catalog_draw.cpp: layout, drawing, preview and pointer ----
void catalog_text_init();
void catalog_draw(CatalogScreen *s, Renderer *r, int width, int height, float frame_time);
bool catalog_mouse_down(CatalogScreen *s, float x, float y);
void catalog_mouse_up(CatalogScreen *s, float x, float y);
bool catalog_scroll(CatalogScreen *s, float x, float y, float wheel);
void catalog_set_scissor(int width, int height, float x, float y, float w, float h);
void catalog_view_angles(float x, float y, float z, double height, float *yaw, float *pitch, float *distance);
void catalog_set_view(CatalogScreen *s, float x, float y, float z, double height);
void catalog_preview_preset(CatalogScreen *s, const char *type);
void catalog_layout(CatalogScreen *s, int width, int height); // the rectangles of a draw (also tests)
float catalog_scale(int width, int height);             // clamp(min(H/700, W/1100), 1, 2.25)
void catalog_pointer_step(CatalogScreen *s, float x, float y); // each draw: grid drag and orbit thresholds
void catalog_flip(CatalogScreen *s, double now);        // a click on the preview
void catalog_flip_step(CatalogScreen *s, float frame_time);
// Text wrapped into a column: at the last blank that fits (a word wider than the
// column broken between characters), at most 158 characters a line, a newline
// starting a new line; no line drawn below bottom. Inside a UI frame.
void catalog_draw_wrapped(const char *text, float x, float y, float w, float bottom, float size, float line_h, const float *rgb);
void catalog_short_name(const char *name, float width, float size, char *out, size_t cap); // "..." cut to fit
