// Purchase prompt outcomes shared by the catalog and the game pass prompt: the
// current prompt, the earlier ones carried until taken, and the answers that
// decide the ones closed while their purchase was out.
#include "screens/purchase_outcome.h"

#include "net/web/account_state.h"
#include "net/web/webapi.h"

#include <cstring>
#include <string>

// Tracks purchase prompts from opening to a result that is handed out once, and matches service
// replies to them. The current prompt lives in the record's own fields; beginning another moves it
// to the end of the carried list, which is taken from the front. Separately, purchase_call_begin
// stores what a request buys and returns its tag, and purchase_reply_take turns that tag back into
// the record. After it returns true, purchase_reply_end must follow, to pass the answer to the
// outcomes and free the reply.
void purchase_outcome_carry(PurchaseOutcomes *o, bool purchase_out)
{
    if (!o->pending) return;
    // A full list loses its oldest entry even if that one is still waiting: entries 1 to 7 move
    // down to 0 to 6 and the new one lands at index 7.
    if (o->carried_count >= PURCHASE_OUTCOMES_CARRIED) {   // the oldest gives way
        std::memmove(o->carried, o->carried + 1, sizeof o->carried[0] * (PURCHASE_OUTCOMES_CARRIED - 1));
        o->carried_count = PURCHASE_OUTCOMES_CARRIED - 1;
    }
    // An undecided prompt with no purchase out is carried as decided and not bought.
    bool waiting = !o->ready && (o->waiting || purchase_out);
    o->carried[o->carried_count++] = {o->id, (uint8_t)(o->ready && o->purchased), (uint8_t)waiting};
    o->pending = o->ready = o->purchased = o->waiting = 0;
    o->id = 0;
}

// Carrying with false means an open, undecided prompt ends as not bought. If its purchase is out,
// close or carry it with true beforehand.
void purchase_outcome_begin(PurchaseOutcomes *o, int32_t id)
{
    purchase_outcome_carry(o, false);
    o->pending = 1, o->ready = 0, o->purchased = 0, o->waiting = 0;
    o->id = id;
}

void purchase_outcome_decide(PurchaseOutcomes *o, bool purchased)
{
    if (o->pending && !o->ready && !o->waiting) o->ready = 1, o->purchased = purchased ? 1 : 0;
}

// The prompt stays pending after closing, since purchase_outcome_take has yet to hand out its
// result.
void purchase_outcome_close(PurchaseOutcomes *o, bool purchase_out)
{
    if (!o->pending || o->ready) return;
    if (purchase_out) o->waiting = 1;
    else purchase_outcome_decide(o, false);
}

// A success decides the prompt it was bought for, open or not; a failure only
// those that wait (an open prompt may be tried again).
void purchase_outcome_answer(PurchaseOutcomes *o, int32_t id, bool purchased)
{
    // The search runs from the oldest and stops at the first match, so with two waiting prompts
    // for one id each answer settles one.
    for (int i = 0; i < o->carried_count; i++) {
        PurchaseOutcome &c = o->carried[i];
        if (!c.waiting || c.id != id) continue;
        c.waiting = 0, c.purchased = purchased ? 1 : 0;
        return;
    }
    // For an open prompt with id 7, a failed answer changes nothing; once it is closed with its
    // purchase out, the same answer decides it as not bought.
    if (!o->pending || o->ready || o->id != id || (!purchased && !o->waiting)) return;
    o->ready = 1, o->purchased = purchased ? 1 : 0, o->waiting = 0;
}

void purchase_outcome_abandon(PurchaseOutcomes *o)
{
    for (int i = 0; i < o->carried_count; i++)
        if (o->carried[i].waiting) o->carried[i].waiting = 0, o->carried[i].purchased = 0;
    // This has to be cleared first, because purchase_outcome_decide leaves a waiting prompt alone.
    o->waiting = 0;
    purchase_outcome_decide(o, false);
}

bool purchase_outcome_take(PurchaseOutcomes *o, int32_t *id, bool *purchased)
{
    PurchaseOutcome out;
    if (o->carried_count > 0) {
        if (o->carried[0].waiting) return false;   // later outcomes keep their order behind it
        out = o->carried[0];
        std::memmove(o->carried, o->carried + 1, sizeof o->carried[0] * (PURCHASE_OUTCOMES_CARRIED - 1));
        o->carried_count--;
    } else {
        if (!o->pending || !o->ready) return false;
        out = {o->id, o->purchased, 0};
        o->pending = o->ready = o->purchased = o->waiting = 0;
        o->id = 0;
    }
    // Either pointer may be null; the outcome is used up all the same.
    if (id) *id = out.id;
    if (purchased) *purchased = out.purchased != 0;
    return true;
}

void *purchase_call_begin(PurchaseCalls *c, RequestKind kind, uint32_t first_slot, int32_t id, uint32_t opening)
{
    for (uint32_t i = 0; i < PURCHASE_CALLS_OUT; i++) {
        if (c->slots[i].in_flight) continue;
        // One index ties slot, record and tag together, which lets the reply find its record from
        // the tag's slot number alone.
        c->calls[i] = {id, opening, account_generation()};
        return request_slot_begin(&c->slots[i], kind, first_slot + i);
    }
    return nullptr;
}

bool purchase_call_take(PurchaseCalls *c, const void *user, RequestKind kind, uint32_t first_slot, PurchaseCall *out)
{
    RequestTag t = request_tag_read(user);
    // With first_slot 16, tags 16 to 23 pass and map to records 0 to 7.
    if (t.kind != kind || t.slot < first_slot || t.slot - first_slot >= PURCHASE_CALLS_OUT) return false;
    uint32_t i = t.slot - first_slot;
    if (!request_slot_accept(&c->slots[i], user, kind, t.slot)) return false;
    *out = c->calls[i];
    return true;
}

bool purchase_reply_take(PurchaseCalls *c, const void *user, RequestKind kind, uint32_t first_slot,
                         const unsigned char *body, size_t len, PurchaseReply *out)
{
    *out = {};
    // The call is taken before the account is compared, so a reply for a former account still uses
    // up its tag but is never parsed.
    if (!purchase_call_take(c, user, kind, first_slot, &out->call) || !account_current(out->call.account_gen)) return false;
    if (body) {
        // The body comes with a length, while the parser gets a C string; the copy supplies the
        // terminator.
        std::string text((const char *)body, len);
        out->reply = api_reply_parse(text.c_str());
    }
    // A missing or unparsable reply counts as not bought.
    out->bought = out->reply && api_reply_truth(out->reply, "ok") == 1;
    return true;
}

void purchase_reply_end(PurchaseOutcomes *o, PurchaseReply *r)
{
    purchase_outcome_answer(o, r->call.id, r->bought);
    if (r->reply) api_reply_free(r->reply);
    // Clearing the pointer keeps a repeated call from freeing the reply twice.
    r->reply = nullptr;
}
