// Colour theme: the twelve-colour palette of every 2D screen in a light and a
// dark variant, and the seasonal event theme (accent colour, images, labels)
// that the home screen's theme reply sets. Main thread only.
#pragma once

enum {
    UI_COLOR_BACKGROUND = 0, UI_COLOR_TEXT, UI_COLOR_TEXT_SECONDARY, UI_COLOR_PANEL, UI_COLOR_BORDER,
    UI_COLOR_ACCENT, UI_COLOR_FIELD_TEXT, UI_COLOR_HIGHLIGHT, UI_COLOR_WARNING, UI_COLOR_BACKGROUND_COPY,
    UI_COLOR_ON_ACCENT, UI_COLOR_TAB, UI_PALETTE_SIZE,
};

struct UiPalette {
    float c[UI_PALETTE_SIZE][3];   // red, green, blue in 0..1, by the roles above
};

void ui_theme_set_dark(bool on);                         // dark or light palette
bool ui_theme_is_dark();
const UiPalette *ui_theme_get();                         // one static palette, rewritten by every call
void ui_theme_set_custom_accent(float lr, float lg, float lb, float dr, float dg, float db); // event accents
void ui_theme_set_images(const char *logo_url, const char *splash_url); // event images ("" or null: none)
void ui_theme_set_labels(const char *event_name, const char *tagline);
void ui_theme_clear_custom();                            // accents, images and labels (fetched stays)
void ui_theme_set_fetched(bool on);                      // the theme reply arrived
bool ui_theme_fetched();
bool ui_theme_has_event();
const char *ui_theme_logo_url();                         // "" none
const char *ui_theme_splash_url();
const char *ui_theme_tagline();                          // tagline, else event name, else ""
void ui_theme_text_on(const float accent[3], float out[3]); // 0.102 grey on a light accent, else white
