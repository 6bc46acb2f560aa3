// Stand-in for the UI's input routers, touch controls, theme and overlay state
// until the UI toolkit lands: nothing is open and no event is taken. Delete with it.
#include "ui/overlay.h"

bool input_key_prompts(int, bool, bool) { return false; }
bool input_key_to_overlays(int, bool, bool) { return false; }
bool input_char_prompts(unsigned int) { return false; }
bool input_char_to_overlays(unsigned int) { return false; }
bool input_click_in_game(float, float) { return false; }
bool input_mouse_to_prompts(float, float, int, bool) { return false; }
bool input_press_prompts(float, float) { return false; }
bool input_click_dialogs(float, float) { return false; }
void input_release_prompts() {}
void input_release_avatar_editor() {}
bool input_scroll_prompts(float, float, float) { return false; }
bool input_scroll_home(float) { return false; }
void input_cursor_moved(float, float) {}
bool input_home_copy() { return false; }
bool input_home_paste() { return false; }
bool input_home_cut() { return false; }
bool input_home_select_all() { return false; }
bool input_copy_to_overlays() { return false; }
bool input_paste_to_overlays() { return false; }
bool input_cut_to_overlays() { return false; }
bool input_select_all_to_overlays() { return false; }
bool input_overlay_has_keyboard() { return false; }
bool ui_any_modal_open() { return false; }
bool ui_menu_open() { return false; }
bool ui_radial_menu_open() { return false; }
