// Stand-in: the friends panel's calls are only recorded.
#include "net/friends_stub.h"

#include <cstdio>

static FriendsRecord g_friends;

// Only the latest request's details are kept. A null name is stored as empty, and a long one is
// cut to 31 characters.
void friends_notify_request(int32_t user_id, const char *name)
{
    g_friends.requests++;
    g_friends.last_request_id = user_id;
    std::snprintf(g_friends.last_request_name, sizeof g_friends.last_request_name, "%s", name ? name : "");
}

void friends_action_result(bool success, const char *message)
{
    g_friends.results++;
    g_friends.last_success = success;
    // Success clears the text; a failure with no message stores "Request failed".
    std::snprintf(g_friends.last_message, sizeof g_friends.last_message, "%s",
                  success ? "" : (message && message[0] ? message : "Request failed"));
}

void friends_set_status(int32_t user_id, int status)
{
    g_friends.statuses++;
    g_friends.last_status_id = user_id;
    // A status outside 1 to 3 counts as none: 7 is stored as 0.
    g_friends.last_status = status >= 1 && status <= 3 ? status : 0;
}

FriendsRecord *friends_record() { return &g_friends; }
