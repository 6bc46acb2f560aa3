// What the game gives the script API beyond the world: the local player's id
// and equipped clothing, the place music and the HUD's script texts.
#include "script/game_api.h"

#include "platform/audio.h"
#include "script/engine.h"
#include "ui/hud.h"
#include "world/instance.h"

int32_t player_get_state_value() { return script_host_local_player_id(); }

void player_get_equipped_ids(int32_t *head, int32_t *shirt, int32_t *pants)
{
    const WorldHost &h = world_ctx()->host;
    if (head) *head = h.equipped_head;
    if (shirt) *shirt = h.equipped_shirt;
    if (pants) *pants = h.equipped_pants;
}

void game_play_music(const char *url, float volume)
{
    if (!url || !url[0]) return;
    // Scripts name the source: an address is fetched from public hosts only, checked as it connects.
    music_play_public(url, volume < 0 ? 0 : (volume > 1 ? 1 : volume));
}

void game_stop_music() { music_stop(); }
void game_clear_ui() { hud_messages_clear(hud_messages()); }

void game_show_message(const char *text)
{
    if (text) hud_add_system_line(hud_main(), text);
}
