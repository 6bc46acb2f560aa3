// The signed-in account: its name, user id and session token, held once for
// the whole client; the game session, the screens and the account calls all
// read it here. Signing in, playing as a guest and logging out replace it at
// once: the old token is wiped and the generation advances, so a request made
// for the old account can tell its reply apart. Main thread only.
#pragma once

#include <cstdint>

enum {
    ACCOUNT_NAME_MAX = 31,          // characters of the account's name
    ACCOUNT_TOKEN_MAX = 383,        // characters of a session token
    ACCOUNT_LISTENERS = 8,
};

// Who is signed in; an empty token is nobody (a guest).
struct AccountRecord {
    char name[ACCOUNT_NAME_MAX + 1];
    int32_t user_id;                // 0 unknown
    char token[ACCOUNT_TOKEN_MAX + 1];
};

// Called after the account changed, so that what shows the old one closes.
typedef void (*AccountChangedFn)();

void account_sign_in(const char *name, int32_t user_id, const char *token); // another account (a new generation) unless it is the same token
void account_sign_out();                        // log-out and guest: nobody; the old token wiped
void account_replace_token(const char *token);  // the service rotated the same account's token; generation kept
void account_learn(const char *name, int32_t user_id); // the same account's name or id from a later reply ("" / 0 keep)
const char *account_token();                    // "" for nobody
const char *account_name();                     // "" for nobody
int32_t account_user_id();                      // 0 for nobody or unknown
bool account_signed_in();                       // a token is held
uint32_t account_generation();                  // advances at every change of account
bool account_current(uint32_t generation);      // a request made under that generation still belongs to the account
void account_listen(AccountChangedFn fn);       // at start-up; each function once, up to 8
void account_reset();                           // tests: nobody signed in, a new generation, nobody told
