// Text fields: the editing core of every text box (caret and selection over
// UTF-8, insertion and deletion, word and line moves, clipboard, mouse
// placement with double and triple click, hit tests) and the auto-repeat of
// held keys. The owner keeps the NUL-terminated buffer, its byte length and
// capacity; positions are byte indices on character boundaries. Text that is
// not valid UTF-8 never enters a field.
#pragma once

#include "platform/utf8.h"

#include <cstdint>

struct TextFieldState {
    int32_t cursor;            // caret byte index (the moving end of the selection)
    int32_t anchor;            // fixed end; equal to cursor when nothing is selected
    uint8_t dragging;          // a mouse drag is selecting
    float last_click_time;     // seconds; -10 after init
    int32_t last_click_index;  // -1 after init
    int32_t click_count;       // 1, 2 or 3
};

// State and queries
void textfield_init(TextFieldState *s, int position);
void textfield_clamp_selection(TextFieldState *s, int length);  // both ends into [0, length]
bool textfield_has_selection(const TextFieldState *s);
int textfield_selection_start(const TextFieldState *s);
int textfield_selection_end(const TextFieldState *s);
void textfield_select_from_start(TextFieldState *s, int position); // anchor 0, cursor at position
int textfield_next_char(const char *text, int length, int index);  // next boundary after index, at most length
int textfield_prev_char(const char *text, int index);              // previous boundary, at least 0
int textfield_word_start(const char *text, int index);
int textfield_word_end(const char *text, int length, int index);

// Moves (shift keeps the anchor and so extends the selection)
void textfield_move_left(TextFieldState *s, const char *text, int length, bool shift, bool ctrl);
void textfield_move_right(TextFieldState *s, const char *text, int length, bool shift, bool ctrl);
void textfield_home(TextFieldState *s, const char *text, int length, bool shift, bool ctrl);
void textfield_end(TextFieldState *s, const char *text, int length, bool shift, bool ctrl);

// Edits
bool textfield_delete_selection(char *buf, int *length, TextFieldState *s);
bool textfield_insert(char *buf, int *length, int capacity, TextFieldState *s, const char *bytes, int count);
bool textfield_insert_codepoint(char *buf, int *length, int capacity, TextFieldState *s, uint32_t cp);
bool textfield_backspace(char *buf, int *length, TextFieldState *s, bool ctrl);
bool textfield_delete(char *buf, int *length, TextFieldState *s, bool ctrl);
bool textfield_copy_selection(const char *text, const TextFieldState *s, int length, bool whole_if_none);
bool textfield_cut(char *buf, int *length, TextFieldState *s, bool line_mode);
bool textfield_paste(char *buf, int *length, int capacity, TextFieldState *s, const char *clipboard, bool multi_line);
int textfield_filter_paste(const char *src, char *dst, int dst_size, bool multi_line); // bytes written (NUL after)

// Mouse and measuring
void textfield_mouse_down(TextFieldState *s, const char *text, int length, int index, bool shift, float time);
void textfield_mouse_drag(TextFieldState *s, int index);
void textfield_mouse_up(TextFieldState *s);
float textfield_measure_range(const char *bytes, int count, float size);
int textfield_hit_test(const char *text, int first, int last, float x, float size);

// Key repeat (virtual-key codes)
typedef void (*KeyRepeatKeySink)(int key, bool shift, bool ctrl, void *user);
typedef void (*KeyRepeatCharSink)(uint32_t cp, void *user);
bool key_is_repeatable(int code, bool shift);
void key_repeat_update(bool enabled, KeyRepeatKeySink key_sink, KeyRepeatCharSink char_sink, void *user, float dt);
void key_repeat_reset();                                           // every timer to 0
