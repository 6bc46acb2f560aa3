// Rich presence of the chat service: what the player is doing, and join requests.
#pragma once

void presence_init(const char *app_id);   // register handlers, note the start time
void presence_update(const char *details, const char *state, int party_size, int party_max,
                     const char *join_secret, int image_id, bool show_image); // publish
void presence_run_callbacks();            // pending handlers on the main thread
int presence_take_join();                 // pending join game id (0 none), cleared
void presence_shutdown();                 // once, only when initialised
