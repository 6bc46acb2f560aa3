// The signed-in account record, its generation and the functions told when it
// changes. Tokens are wiped with explicit_bzero before they are replaced, so a
// logged-out token does not linger in this record.
#include "net/web/account_state.h"

#include "platform/utf8.h"

#include <cstring>
#include <strings.h>

// The signed-in account, its generation, and who is told of a change.
static struct {
    AccountRecord account;          // who is signed in now
    uint32_t generation;            // 1 at start; advanced by every change of account
    AccountChangedFn listeners[ACCOUNT_LISTENERS];
    int listener_count;
} g_account = {{}, 1, {}, 0};


static void changed()
{
    g_account.generation++;
    if (g_account.generation == 0) g_account.generation = 1;
    for (int i = 0; i < g_account.listener_count; i++) g_account.listeners[i]();
}

void account_sign_in(const char *name, int32_t user_id, const char *token)
{
    if (!token || !token[0]) {
        account_sign_out();
        return;
    }
    AccountRecord &a = g_account.account;
    bool same = std::strncmp(a.token, token, sizeof a.token - 1) == 0;
    if (!same) explicit_bzero(a.token, sizeof a.token);
    utf8_copy_cut(a.token, sizeof a.token, token, sizeof a.token - 1);
    if (!same || (name && name[0])) utf8_copy_cut(a.name, sizeof a.name, name, sizeof a.name - 1);
    if (!same || user_id > 0) a.user_id = user_id > 0 ? user_id : 0;
    if (!same) changed();
}

void account_sign_out()
{
    AccountRecord &a = g_account.account;
    bool had = a.token[0] || a.name[0] || a.user_id;
    explicit_bzero(&a, sizeof a);
    if (had) changed();
}

void account_replace_token(const char *token)
{
    AccountRecord &a = g_account.account;
    if (!token || !token[0] || !a.token[0]) return;
    explicit_bzero(a.token, sizeof a.token);
    utf8_copy_cut(a.token, sizeof a.token, token, sizeof a.token - 1);
}

void account_learn(const char *name, int32_t user_id)
{
    AccountRecord &a = g_account.account;
    if (!a.token[0]) return;
    if (name && name[0]) utf8_copy_cut(a.name, sizeof a.name, name, sizeof a.name - 1);
    if (user_id > 0) a.user_id = user_id;
}

const char *account_token() { return g_account.account.token; }
const char *account_name() { return g_account.account.name; }
int32_t account_user_id() { return g_account.account.user_id; }
bool account_signed_in() { return g_account.account.token[0] != 0; }
uint32_t account_generation() { return g_account.generation; }
bool account_current(uint32_t generation) { return generation == g_account.generation; }

void account_listen(AccountChangedFn fn)
{
    if (!fn) return;
    for (int i = 0; i < g_account.listener_count; i++)
        if (g_account.listeners[i] == fn) return;
    if (g_account.listener_count < ACCOUNT_LISTENERS) g_account.listeners[g_account.listener_count++] = fn;
}

void account_reset()
{
    explicit_bzero(&g_account.account, sizeof g_account.account);
    g_account.generation++;
    if (g_account.generation == 0) g_account.generation = 1;
}
