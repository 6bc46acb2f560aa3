// The player list in the top right corner: the players' names (with badges
// and name colours), or a leaderboard with team headers and value columns;
// the panel's size and each row's fade are animated across frames, rows keyed
// by name so that reordering does not restart them.
#include "ui/hud.h"

#include "ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

void hud_format_value(float v, char out[32])
{
    if (std::fabs(v - std::round(v)) <= 0.001f) std::snprintf(out, 32, "%d", (int)std::lround(v));
    else std::snprintf(out, 32, "%.1f", v);
}

float hud_player_list_draw(Hud *hud, const char *const *names, const uint8_t *badges, const int32_t *user_ids, int count, int w, int h)
{
    // -1 means that no list was laid out; otherwise the result is the panel's left edge in pixels.
    if (!hud || !hud->ready || count <= 0 || !names) return -1;
    // The rows are static and only borrow the name pointers, so each call overwrites the previous
    // one's rows.
    static HudPlayerRow rows[HUD_LIST_ROWS];
    int n = std::min(count, HUD_LIST_ROWS);
    for (int i = 0; i < n; i++) {
        rows[i] = HudPlayerRow{};
        rows[i].name = names[i];
        rows[i].badges = badges ? badges[i] : 0;
        rows[i].user_id = user_ids ? user_ids[i] : 0;
        rows[i].team = -1;
    }
    return hud_player_list_render(hud, rows, n, nullptr, 0, w, h);
}

float hud_player_list(Hud *hud, const HudPlayerRow *rows, int count, const char *const *columns, int column_count, int w, int h)
{
    if (!hud || !hud->ready || count <= 0 || !rows) return -1;
    return hud_player_list_render(hud, rows, count, columns, column_count, w, h);
}

// Moves a fixed share of the remaining distance per call, not per second. From 100 towards 200 it
// gives 145 with widen_fast and 118 without. A size below 1 counts as not yet set and jumps
// straight to the target.
static float toward(float cur, float target, bool widen_fast)
{
    if (cur < 1) return target;
    float rate = widen_fast && target > cur + 1 ? 0.45f : 0.18f;
    return cur + (target - cur) * rate;
}

float hud_player_list_render(Hud *hud, const HudPlayerRow *rows, int count, const char *const *columns, int column_count, int w, int h)
{
    if (!hud || !rows) return -1;
    float s = hud_ui_scale(hud), size = 12 * s, row_h = 15 * s, inset = 8 * s, header = 17 * s;
    int n = std::min(count, HUD_LIST_ROWS), c = std::clamp(column_count, 0, HUD_LIST_COLUMNS);
    char text[32];
    // All value columns share one width: the widest of a digit, each title (at least 30 * s) and
    // each formatted value. Team headers draw no values, so they are left out.
    float col = text_measure_width("0", size);
    for (int j = 0; j < c; j++) col = std::max(col, std::max(30 * s, text_measure_width(columns && columns[j] ? columns[j] : "", size)));
    for (int i = 0; i < n; i++) {
        if (rows[i].team == HUD_TEAM_HEADER) continue;
        for (int j = 0; j < c; j++) {
            hud_format_value(j < rows[i].value_count ? rows[i].values[j] : 0, text);
            col = std::max(col, text_measure_width(text, size));
        }
    }
    col += 8 * s;
    // Fades follow names from the previous frame.
    float fades[HUD_LIST_ROWS];
    // This must run before the loop that rewrites row_names, which would otherwise lose last
    // frame's order. A name not found starts at 0.01, and for duplicates the first stored match
    // wins.
    for (int i = 0; i < n; i++) {
        const char *name = rows[i].name ? rows[i].name : "";
        fades[i] = 0.01f;
        for (int k = 0; k < hud->row_count && k < HUD_LIST_ROWS; k++)
            if (std::strncmp(hud->row_names[k], name, HUD_NAME_BYTES - 1) == 0 && hud->row_fade[k] > 0) {
                fades[i] = hud->row_fade[k];
                break;
            }
    }
    uint32_t icons[7];
    float name_col = text_measure_width("Players", size);
    for (int i = 0; i < n; i++) {
        float nw = text_measure_width(rows[i].name ? rows[i].name : "", size);
        if (rows[i].team != HUD_TEAM_HEADER) {
            int k = hud_badge_icons(hud, rows[i].user_id, rows[i].badges, icons);
            // Two badges reserve 3 + 24 + 4.5 = 31.5 units of s, slightly more than the 28.5 by
            // which the drawing loop moves the name.
            if (k > 0) nw += (k - 1) * 3 * s + k * 12 * s + 4.5f * s;
        }
        name_col = std::max(name_col, nw);
    }
    for (int i = 0; i < n; i++) {
        const char *name = rows[i].name ? rows[i].name : "";
        utf8_copy(hud->row_names[i], HUD_NAME_BYTES, name, (int)std::strlen(name));
        hud->row_is_team[i] = rows[i].team == HUD_TEAM_HEADER;
        hud->row_fade[i] = fades[i];
    }
    hud->row_count = n;
    // With s = 1 and four rows the target height is 4 * 15 + 17 + 16 = 93 pixels.
    float tw = name_col + 16 * s + (c > 0 ? c * col + 10 * s : 0), th = n * row_h + header + 16 * s;
    hud->list_width = toward(hud->list_width, tw, true);
    hud->list_height = toward(hud->list_height, th, false);
    float pw = hud->list_width, ph = hud->list_height, x = w - 10 * s - pw, y = 10 * s;
    // The animated rectangle is stored, not the target one, so that hud_player_list_row_at tests
    // against the panel as it is drawn this frame.
    hud->list_rect = {x, y, pw, ph};
    hud->list_inset = inset, hud->list_header_h = header, hud->list_row_h = row_h, hud->list_rows = n;
    if (!hud->ready) return x;

    hud_begin_2d(w, h);
    if (hud->icons[HUD_ICON_DARK]) hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, x, y, pw, ph, 8 * s, 1, 1.0f / 11);
    else hud_draw_quad(hud, hud->white_texture, w, h, x, y, pw, ph, 0.1f, 0.1f, 0.12f, 0.94f, 0);
    hud_text("Players", w, h, x + inset, y + inset, size, 1, 1, 1, 1, 0.6f);
    float right = x + pw - 8 * s;
    for (int j = 0; j < c; j++) {
        const char *name = columns && columns[j] ? columns[j] : "";
        // Columns are right-aligned and counted back from the right edge: with three columns,
        // column 0 ends two column widths left of it.
        float cx = right - (c - 1 - j) * col - text_measure_width(name, size);
        hud_text_draw(name, w, h, cx + 1, y + inset + 1, size, 0, 0, 0, 0.5f);
        hud_text_draw(name, w, h, cx, y + inset, size, 0.9f, 0.9f, 0.95f, 1);
    }
    hud_draw_quad(hud, hud->white_texture, w, h, x, y + inset + header - s, pw, s, 0.05f, 0.05f, 0.05f, 1, 0);
    for (int i = 0; i < n; i++) {
        const HudPlayerRow &r = rows[i];
        // The 25 is the inset of 8 plus the header of 17, the same start that
        // hud_player_list_row_at computes; change them together.
        float f = fades[i], ry = y + 25 * s + i * row_h;
        const char *name = r.name ? r.name : "";
        if (r.team == HUD_TEAM_HEADER) {
            float cr = r.has_color ? r.r : 0.72f, cg = r.has_color ? r.g : 0.72f, cb = r.has_color ? r.b : 0.76f;
            hud_draw_quad(hud, hud->white_texture, w, h, x, ry, pw, row_h, cr, cg, cb, 0.95f * f, 0);
            hud_text_draw(name, w, h, x + inset + 1, ry + (row_h - size) / 2 + 1, size, 0, 0, 0, 0.45f * f);
            hud_text_draw(name, w, h, x + inset, ry + (row_h - size) / 2, size, 1, 1, 1, 0.98f * f);
            continue;
        }
        // A new row starts almost 10 * s too low and rises into place as its fade nears 1. Hit
        // testing ignores this shift.
        ry += (1 - f) * 10 * s;
        int k = hud_badge_icons(hud, r.user_id, r.badges, icons);
        float nx = x + inset;
        for (int b = 0; b < k; b++) hud_draw_badge_icon(hud, icons[b], w, h, nx + b * 15 * s, ry + (row_h - 12 * s) / 2, 12 * s);
        if (k > 0) nx += (k - 1) * 15 * s + 12 * s + 1.5f * s;
        float cr, cg, cb;
        if (r.has_color) cr = r.r, cg = r.g, cb = r.b;
        else hud_name_color(hud, name, &cr, &cg, &cb);
        hud_text_draw(name, w, h, nx + 1, ry + 1, size, 0, 0, 0, 0.5f * f);
        hud_text_draw(name, w, h, nx, ry, size, cr, cg, cb, 0.95f * f);
        for (int j = 0; j < c; j++) {
            // A missing value is drawn as 0, just as it was measured above.
            hud_format_value(j < r.value_count ? r.values[j] : 0, text);
            float vx = right - (c - 1 - j) * col - text_measure_width(text, size);
            hud_text_draw(text, w, h, vx + 1, ry + 1, size, 0, 0, 0, 0.45f * f);
            hud_text_draw(text, w, h, vx, ry, size, 1, 1, 1, 0.95f * f);
        }
    }
    hud_end_2d();
    return x;
}

int hud_player_list_row_at(const Hud *hud, float *out_x, float *out_y, float x, float y)
{
    // The row height check also keeps the division below away from zero before a list has been
    // laid out.
    if (!hud || !hud->ready || hud->list_rows <= 0 || hud->list_row_h < 0.5f) return -1;
    const HudRect &r = hud->list_rect;
    float first = r.y + hud->list_inset + hud->list_header_h;
    if (x < r.x || x > r.x + r.w || y < first || y > r.y + r.h) return -1;
    // With 15-pixel rows, a point 50 pixels below the first row's top gives row 3. The bottom
    // padding can give a row past the last, so the bounds are tested before row_is_team is read.
    int row = (int)std::floor((y - first) / hud->list_row_h);
    if (row >= hud->list_rows || row >= HUD_LIST_ROWS || hud->row_is_team[row]) return -1;
    if (out_x) *out_x = r.x - 12;
    if (out_y) *out_y = first + row * hud->list_row_h;
    return row;
}
