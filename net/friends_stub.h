// Stand-in for the friends panel until it lands: the friend messages' calls
// are recorded for tests and change nothing else. Delete with it.
#pragma once

#include <cstdint>

struct FriendsRecord {
    int32_t requests;                 // incoming requests notified
    int32_t last_request_id;
    char last_request_name[32];
    int32_t results;                  // action results
    uint8_t last_success;
    char last_message[96];
    int32_t statuses;
    int32_t last_status_id, last_status;
};

void friends_notify_request(int32_t user_id, const char *name);
void friends_action_result(bool success, const char *message);   // message null: none given
void friends_set_status(int32_t user_id, int status);            // 1 friend, 2 sent, 3 received, 0 none
FriendsRecord *friends_record();
