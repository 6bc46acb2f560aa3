// What the platform's input routing and gamepad poll use of the UI: the
// routers that offer an event to the overlays, prompts and menus (each returns
// true when it took the event), the touch controls, the theme switch and the
// overlay state queries. Points are framebuffer pixels; keys are virtual keys.
#pragma once

bool input_key_prompts(int code, bool shift, bool control);      // prompts, catalog, editor, menus, home
bool input_key_to_overlays(int code, bool shift, bool control);  // text and chat overlays, radial menu, menu
bool input_char_prompts(unsigned int codepoint);                 // friends chat box, home field
bool input_char_to_overlays(unsigned int codepoint);             // chat overlays
bool input_click_in_game(float x, float y);                      // left press in the game view
bool input_mouse_to_prompts(float x, float y, int button, bool pressed); // purchase/catalog/editor open
bool input_press_prompts(float x, float y);                      // left press for prompts and dialogs
bool input_click_dialogs(float x, float y);                      // left release for dialogs
void input_release_prompts();                                    // left release for prompts
void input_release_avatar_editor();                              // left release for the avatar editor
bool input_scroll_prompts(float x, float y, float amount);       // catalog and avatar editor
bool input_scroll_home(float amount);                            // home screen panels and lists
void input_cursor_moved(float x, float y);                       // hover, drags
bool input_home_copy();                                          // Ctrl+C on the home screen's field
bool input_home_paste();                                         // Ctrl+V
bool input_home_cut();                                           // Ctrl+X
bool input_home_select_all();                                    // Ctrl+A
bool input_copy_to_overlays();                                   // Ctrl+C for the chat boxes
bool input_paste_to_overlays();                                  // Ctrl+V
bool input_cut_to_overlays();                                    // Ctrl+X
bool input_select_all_to_overlays();                             // Ctrl+A
bool input_overlay_has_keyboard();                               // a text field has the keyboard
bool key_is_repeatable(int code, bool shift);                    // repeats in text fields
bool touch_is_enabled();                                         // touch controls shown
bool touch_owns_id(int id);                                      // a touch control holds this touch
bool touch_began(int id, int fb_width, int fb_height, bool right_button, float x, float y);
void touch_moved(int id, float x, float y);
void touch_ended(int id);
void ui_theme_set_dark(bool on);                                 // dark or light palette
bool ui_any_modal_open();                                        // menu, dialog, text input, main menu...
bool ui_menu_open();                                             // the in-game menu is open
bool ui_radial_menu_open();                                      // the gamepad radial chat menu is open
