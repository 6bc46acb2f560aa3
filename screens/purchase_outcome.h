// The outcome of a purchase prompt (the catalog's item prompt and the game
// pass prompt): decided once and taken once, an earlier prompt's before a
// later one's. A prompt closed or replaced while its purchase is out waits for
// the service's answer instead of reading as not bought. Purchases out and
// their replies, read for the account they were made for. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/request_tag.h"

enum { PURCHASE_OUTCOMES_CARRIED = 8 };

struct PurchaseOutcome {
    int32_t id;
    uint8_t purchased;
    uint8_t waiting;                // its purchase is still out: the answer decides it
};

struct PurchaseOutcomes {
    // the current prompt
    uint8_t pending, ready, purchased;
    uint8_t waiting;                // closed while its purchase was out
    int32_t id;
    PurchaseOutcome carried[PURCHASE_OUTCOMES_CARRIED]; // earlier prompts', oldest first
    int32_t carried_count;
};

void purchase_outcome_begin(PurchaseOutcomes *o, int32_t id);        // a new prompt; an undecided one before it is carried
void purchase_outcome_carry(PurchaseOutcomes *o, bool purchase_out); // the current prompt joins the carried ones
void purchase_outcome_decide(PurchaseOutcomes *o, bool purchased);   // the current prompt, unless decided or waiting
void purchase_outcome_close(PurchaseOutcomes *o, bool purchase_out); // not bought, or waiting while its purchase is out
void purchase_outcome_answer(PurchaseOutcomes *o, int32_t id, bool purchased); // the service's answer to a purchase of id
void purchase_outcome_abandon(PurchaseOutcomes *o);                  // the account changed: whatever waits is not bought
bool purchase_outcome_take(PurchaseOutcomes *o, int32_t *id, bool *purchased); // the oldest decided one, once; false while the oldest waits

// Purchases out, each in a slot of its owner's request tags: what it buys, the
// opening it was made in and the account it was made for. A purchase's answer
// outlives its prompt, so the record is kept here rather than in the prompt.
enum { PURCHASE_CALLS_OUT = 8 };
struct PurchaseCall {
    int32_t id;
    uint32_t opening;               // the owner's open generation when it went out
    uint32_t account_gen;           // the signed-in account's generation when it went out
};
struct PurchaseCalls {
    RequestSlot slots[PURCHASE_CALLS_OUT];
    PurchaseCall calls[PURCHASE_CALLS_OUT];
};
// The tag of a new purchase (slots first_slot and on); null when every slot is out.
void *purchase_call_begin(PurchaseCalls *c, RequestKind kind, uint32_t first_slot, int32_t id, uint32_t opening);
// The reply's record, once; false for a value that is not the current tag of a purchase out.
bool purchase_call_take(PurchaseCalls *c, const void *user, RequestKind kind, uint32_t first_slot, PurchaseCall *out);

// A purchase's reply as its owner reads it: the call it answers, the reply
// parsed (null when none came) and whether the service says it was bought.
struct ApiReply;
struct PurchaseReply {
    PurchaseCall call;
    ApiReply *reply;
    bool bought;                    // the reply's "ok"
};
// The reply of a purchase out, once; false as well when the account it was made for is no longer signed in.
bool purchase_reply_take(PurchaseCalls *c, const void *user, RequestKind kind, uint32_t first_slot,
                         const unsigned char *body, size_t len, PurchaseReply *out);
void purchase_reply_end(PurchaseOutcomes *o, PurchaseReply *r); // the answer given to the outcomes; the reply freed
