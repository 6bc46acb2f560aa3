// Avatar looks and loading: the local look and the one the editor saved, the two
// body templates, the body package cache, composed bodies of the local and the
// remote players and their accessories. Owning models (templates, packages)
// are only freed after every composed body that borrows their meshes has let
// go of them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avatar/avatar.h"
#include "avatar/character.h"
#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/log.h"
#include "platform/request_tag.h"
#include "platform/retry.h"
#include "render/texture.h"
#include "world/instance.h"

#define AVATAR_LOOK_ERRORS(X) \
    X(LOOK_TEMPLATE_FETCH, "Failed to load avatar body template") \
    X(LOOK_TEMPLATE_PARSE, "Failed to parse avatar body template") \
    X(LOOK_PACKAGE_FETCH, "Failed to load package body %d") \
    X(LOOK_PACKAGE_PARSE, "Failed to parse package body %d") \
    X(LOOK_CLOTHING_FETCH, "[Avatar] Failed to load clothing image %s") \
    X(LOOK_CLOTHING_DECODE, "[Avatar] Failed to decode clothing image %s")
#define X_ENUM(id, text) id,
#define X_TEXT(id, text) text,
enum { AVATAR_LOOK_ERRORS(X_ENUM) };
static const char *const LOOK_ERROR_TEXT[] = {AVATAR_LOOK_ERRORS(X_TEXT)};

static const char DEFAULT_COLOUR[] = "#eaeaea";

// Clothing request slots: player row x 4 + part, part 3 being the local avatar
// picture; the slot after the table is the guest picture.
enum { CLOTHING_URL_SIZE = 256, CLOTHING_PARTS = 4, PICTURE_PART = 3 };
enum { CLOTHING_SLOTS = (AVATAR_REMOTE_MAX + 1) * CLOTHING_PARTS, GUEST_PICTURE_SLOT = CLOTHING_SLOTS };

// Clothing and pictures keep their drawn orientation (top row last); accessory
// images are read top row first, as their models' texture coordinates expect.
static const PictureLimits CLOTHING_LIMITS = {AVATAR_PICTURE_MAX_SIDE, AVATAR_PICTURE_FIT, AVATAR_PICTURE_FIT, true};
static const PictureLimits ACCESSORY_LIMITS = {AVATAR_PICTURE_MAX_SIDE, AVATAR_PICTURE_FIT, AVATAR_PICTURE_FIT, false};

// All of it but the last generation handed out is wiped by avatar_look_reset.
// Every download (and the decode after it) carries a request tag whose
// generation is the one its slot stored when it went out; 0 in a slot means
// nothing is out, and generations never repeat, so a reply from before a
// replacement, a departure or a reset matches nothing.
static struct {
    LocalLook local;
    EditorLook editor;
    uint32_t avatar_picture, guest_picture;
    uint32_t shirt_texture, pants_texture, head_texture;
    int32_t requested[3];                         // shirt, pants, head ids last requested
    uint8_t clothing_waiting[3];                  // the local image's request is out (its reply not taken yet)
    char clothing_url[AVATAR_REMOTE_MAX + 1][3][CLOTHING_URL_SIZE];   // last asked for; row 0 local
    uint32_t clothing_gen[AVATAR_REMOTE_MAX + 1][CLOTHING_PARTS];     // request out per image
    uint32_t guest_picture_gen;
    double body_colour[3];
    AvatarModel local_model;                      // composed
    AvatarModel templates[2];                     // owning: legacy, new
    uint8_t template_loaded[2];
    uint32_t template_request[2];                 // generation of the download out
    uint32_t shipped_request[2];                  // generation of the shipped file's read out on the worker
    RetryState template_retry[2];                 // failed template downloads
    AttachmentModel local_accessories[AVATAR_ACCESSORIES];
    int32_t local_accessory_textures[AVATAR_ACCESSORIES];
    AvatarPackageEntry packages[AVATAR_PACKAGE_ENTRIES];
    int32_t accessory_ids[AVATAR_REMOTE_MAX + 1][AVATAR_ACCESSORIES];   // row 0 local
    uint8_t texture_retry[AVATAR_REMOTE_MAX + 1][AVATAR_ACCESSORIES];
    // A new one whenever a slot's accessory is replaced; 0 when its player leaves.
    uint32_t accessory_gen[AVATAR_REMOTE_MAX + 1][AVATAR_ACCESSORIES];
    AvatarRemote remote[AVATAR_REMOTE_MAX];
    uint8_t initialised;
    uint32_t issued;                              // last generation handed out; kept across resets
    const char *(*player_name)();                 // the session's name for the local player; kept across resets
} g_look;

static uint32_t look_generation()
{
    if (++g_look.issued == 0) g_look.issued = 1;
    return g_look.issued;
}

// A reply's tag when it is of this kind, names a slot below slots and carries a
// generation (the caller compares it with the slot's).
static bool look_tag(const void *user, RequestKind kind, uint32_t slots, RequestTag *out)
{
    *out = request_tag_read(user);
    return out->kind == kind && out->slot < slots && out->generation != 0;
}

static void look_init()
{
    if (g_look.initialised) return;
    g_look.initialised = 1;
    account_listen(avatar_look_reset_local);   // another account does not wear this one's look
    memcpy(g_look.local.colour, DEFAULT_COLOUR, sizeof DEFAULT_COLOUR);
    const int32_t emotes[AVATAR_EMOTES] = {100, 101, 102};
    memcpy(g_look.local.emotes, emotes, sizeof emotes);
    for (double &c : g_look.body_colour) c = 234.0 / 255.0;
    for (int i = 0; i < 3; i++) g_look.requested[i] = INT32_MIN;
}

static void look_fetch(const char *url, HttpCallback cb, void *user) { asset_fetch(url, cb, user); }

// Body files are asked for again by every frame's draw; after a failed or
// unreadable download the next try follows the retry rule (platform/retry.h)
// instead of asking the service once a frame.

static const char *site_base()
{
    const char *b = api_base_url();
    return b && *b ? b : api_production_site();
}

static const char *asset_base()
{
    const char *b = asset_base_url();
    return b && *b ? b : site_base();
}

static int32_t clamp_style(int32_t s) { return s >= 0 && s < 8 ? s : 0; }

void avatar_look_set_fetch(AvatarFetchFn fetch) { asset_set_fetch(fetch); }
void avatar_look_set_name_source(const char *(*name)()) { g_look.player_name = name; }
void avatar_fetch(const char *url, HttpCallback cb, void *user) { look_fetch(url, cb, user); }

int32_t avatar_accessory_id(int player, int slot)
{
    if (player < 0 || player > AVATAR_REMOTE_MAX || slot < 0 || slot >= AVATAR_ACCESSORIES) return 0;
    return g_look.accessory_ids[player][slot];
}

static void delete_clothing(uint32_t *shirt, uint32_t *pants, uint32_t *head)
{
    texture_delete(shirt);
    texture_delete(pants);
    texture_delete(head);
}

void avatar_look_reset()
{
    delete_clothing(&g_look.shirt_texture, &g_look.pants_texture, &g_look.head_texture);
    texture_delete(&g_look.avatar_picture);
    texture_delete(&g_look.guest_picture);
    for (int n = 0; n < AVATAR_REMOTE_MAX; n++) avatar_remote_release(n);
    for (AvatarModel &t : g_look.templates) avatar_model_free(&t);
    for (AvatarPackageEntry &e : g_look.packages) {
        avatar_model_free(&e.legacy);
        avatar_model_free(&e.fresh);
    }
    for (AttachmentModel &a : g_look.local_accessories) attachment_model_free(&a);
    for (int32_t &t : g_look.local_accessory_textures) texture_delete_name(&t);
    uint32_t issued = g_look.issued;
    const char *(*player_name)() = g_look.player_name;
    memset(&g_look, 0, sizeof g_look);
    g_look.issued = issued;
    g_look.player_name = player_name;
}

LocalLook *avatar_local_look() { look_init(); return &g_look.local; }
const EditorLook *avatar_editor_look() { return &g_look.editor; }
AvatarModel *avatar_local_model() { return &g_look.local_model; }
AttachmentModel *avatar_local_accessories() { return g_look.local_accessories; }
const int32_t *avatar_local_accessory_textures() { return g_look.local_accessory_textures; }
AvatarModel *avatar_template(int which) { return which == 0 || which == 1 ? &g_look.templates[which] : nullptr; }
bool avatar_template_loaded(int which) { return (which == 0 || which == 1) && g_look.template_loaded[which]; }
AvatarPackageEntry *avatar_package_entry(int i) { return i >= 0 && i < AVATAR_PACKAGE_ENTRIES ? &g_look.packages[i] : nullptr; }
AvatarRemote *avatar_remote(int n) { return n >= 0 && n < AVATAR_REMOTE_MAX ? &g_look.remote[n] : nullptr; }

// ---------------------------------------------------------------------------
// Owning models and their borrowers

// Every composed body lets go of the meshes of an owning model about to be
// freed: those parts fall back to the templates' (when the freed model is not
// a template itself), else become absent.
static void release_borrowers(const AvatarModel *owner, int32_t style_of_local)
{
    uint32_t vaos[AVATAR_PARTS];
    int n = 0;
    for (const AvatarPart &p : owner->parts)
        if (p.present && p.mesh.vao) vaos[n++] = p.mesh.vao;
    if (!n) return;
    auto scrub = [&](AvatarModel *m, int32_t style) {
        bool hit = false;
        for (const AvatarPart &p : m->parts)
            for (int k = 0; k < n; k++) hit = hit || (p.present && p.mesh.vao == vaos[k]);
        if (!hit) return;
        AvatarPart fill[AVATAR_PARTS] = {};
        const AvatarModel *legacy = g_look.template_loaded[0] && owner != &g_look.templates[0] ? &g_look.templates[0] : nullptr;
        const AvatarModel *fresh = g_look.template_loaded[1] && owner != &g_look.templates[1] ? &g_look.templates[1] : nullptr;
        avatar_compose_parts(fill, legacy, fresh, clamp_style(style));
        for (int i = 0; i < AVATAR_PARTS; i++)
            for (int k = 0; k < n; k++)
                if (m->parts[i].present && m->parts[i].mesh.vao == vaos[k]) m->parts[i] = fill[i];
    };
    scrub(&g_look.local_model, style_of_local);
    for (AvatarRemote &r : g_look.remote)
        if (r.alive) scrub(&r.model, r.style);
}

static void owning_model_free(AvatarModel *m)
{
    release_borrowers(m, g_look.local.style);
    avatar_model_free(m);
}

// ---------------------------------------------------------------------------
// Templates and packages

void avatar_load_body_templates()
{
    look_init();
    static const char *const FILES[2] = {"avatar.obj", "new.obj"};
    char url[512];
    for (int which = 0; which < 2; which++) {
        if (which == 0 && clamp_style(g_look.local.style) == 7) continue;   // every part new
        if (g_look.template_loaded[which] || g_look.template_request[which] ||
            !retry_may_try(&g_look.template_retry[which]))
            continue;
        uint32_t gen = g_look.template_request[which] = look_generation();
        snprintf(url, sizeof url, "%s/assets/wasm/%s", site_base(), FILES[which]);
        look_fetch(url, avatar_body_template_loaded, request_tag_make(REQ_BODY_TEMPLATE, (uint32_t)which, gen));
    }
    if (g_look.local.package > 0) avatar_package_request(g_look.local.package);
}

// Parses (or, given a read, adopts) and keeps one body template (0 legacy, 1 new);
// false when it does not read.
static bool template_store(int which, const unsigned char *body, size_t len, AvatarBodyRead *read = nullptr)
{
    AvatarModel *t = &g_look.templates[which];
    g_look.template_loaded[which] = 0;
    owning_model_free(t);
    if (!(read ? avatar_body_adopt(t, read) : avatar_obj_load(t, (const char *)body, len))) {
        log_error("%s\n", LOOK_ERROR_TEXT[LOOK_TEMPLATE_PARSE]);
        avatar_model_free(t);
        return false;
    }
    g_look.template_loaded[which] = 1;
    int present = 0;
    for (const AvatarPart &p : t->parts) present += p.present;
    log_info("[Avatar] %s body ready (%d/6 parts)\n", which ? "new" : "legacy", present);
    avatar_recompose_all();
    return true;
}

// The bodies shipped with the client are read and parsed on the worker, tagged
// REQ_BODY_TEMPLATE in slots 2 (legacy) and 3 (new), so that no download reply
// passes for them; the read counts as out until it finishes. A site template
// stored meanwhile is kept; a missing or unreadable file leaves it to the download.
static void shipped_template_read(void *user, AvatarBodyRead *read)
{
    RequestTag t;
    if (!look_tag(user, REQ_BODY_TEMPLATE, 4, &t) || t.slot < 2 || g_look.shipped_request[t.slot - 2] != t.generation)
        return avatar_body_read_free(read);
    int which = (int)t.slot - 2;
    g_look.shipped_request[which] = 0;
    if (!read) return;
    if (g_look.template_loaded[which]) return avatar_body_read_free(read);
    template_store(which, nullptr, 0, read);
}

static void shipped_template_load(int which)
{
    static const char *const FILES[2] = {"assets/avatar.obj", "assets/new.obj"};
    if (g_look.shipped_request[which]) return;
    uint32_t gen = g_look.shipped_request[which] = look_generation();
    void *tag = request_tag_make(REQ_BODY_TEMPLATE, (uint32_t)which + 2, gen);
    if (!avatar_body_file_submit(FILES[which], nullptr, shipped_template_read, tag)) g_look.shipped_request[which] = 0;
}

// The bodies shipped with the client, for a world that runs without the
// service (the offline default world, offline places): templates not yet
// loaded are read from the local files on the worker; a missing file leaves
// them to the download.
void avatar_load_local_templates()
{
    look_init();
    for (int which = 0; which < 2; which++)
        if (!g_look.template_loaded[which]) shipped_template_load(which);
}

// A site template that cannot be had (no reply, or one that does not read)
// leaves the shipped body in its place, so that a player is always drawn.
// The template a reply is for while it still waits for that download, or -1.
static int template_reply(void *user)
{
    RequestTag t;
    if (!look_tag(user, REQ_BODY_TEMPLATE, 2, &t) || g_look.template_request[t.slot] != t.generation) return -1;
    return (int)t.slot;
}

static void template_stored(int which, bool ok)
{
    if (!ok) {
        retry_failed(&g_look.template_retry[which]);
        shipped_template_load(which);
        return;
    }
    retry_succeeded(&g_look.template_retry[which]);
}

// The template read on the worker; the download counts as out until then.
static void template_read(void *user, AvatarBodyRead *read)
{
    int which = template_reply(user);
    if (which < 0) return avatar_body_read_free(read);
    g_look.template_request[which] = 0;
    template_stored(which, template_store(which, nullptr, 0, read));
}

void avatar_body_template_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    int which = template_reply(user);
    if (which < 0) return;
    if (!body || !len) {
        g_look.template_request[which] = 0;
        log_error("%s\n", LOOK_ERROR_TEXT[LOOK_TEMPLATE_FETCH]);
        retry_failed(&g_look.template_retry[which]);
        if (!g_look.template_loaded[which]) shipped_template_load(which);
        return;
    }
    if (avatar_body_read_submit(body, len, template_read, user)) return;
    g_look.template_request[which] = 0;
    template_stored(which, template_store(which, body, len));
}

static AvatarPackageEntry *package_find(int32_t id)
{
    for (AvatarPackageEntry &e : g_look.packages)
        if (e.id == id && id != 0) return &e;
    return nullptr;
}

void avatar_package_request(int32_t p)
{
    if (p < 1) return;
    AvatarPackageEntry *e = package_find(p);
    if (!e)
        for (AvatarPackageEntry &f : g_look.packages)
            if (f.id == 0) { e = &f; break; }
    if (!e) {
        // The cache is full: entry 0 is replaced. Bodies composed from it first
        // fall back to the templates so none keeps a freed mesh.
        e = &g_look.packages[0];
        owning_model_free(&e->legacy);
        owning_model_free(&e->fresh);
        *e = {};
    }
    e->id = p;
    // Tag slot: entry x 2, + 1 for the new model. An evicted entry is cleared,
    // so the downloads it had out find nothing when they come back.
    uint32_t entry = (uint32_t)(e - g_look.packages);
    char url[512];
    if (!e->legacy_loaded && !e->legacy_request && retry_may_try(&e->legacy_retry)) {
        e->legacy_request = look_generation();
        snprintf(url, sizeof url, "%s/uploads/packages/%d_legacy.obj", site_base(), p);
        look_fetch(url, avatar_package_body_loaded, request_tag_make(REQ_BODY_PACKAGE, entry * 2, e->legacy_request));
    }
    if (!e->new_loaded && !e->new_request && retry_may_try(&e->new_retry)) {
        e->new_request = look_generation();
        snprintf(url, sizeof url, "%s/uploads/packages/%d_new.obj", site_base(), p);
        look_fetch(url, avatar_package_body_loaded, request_tag_make(REQ_BODY_PACKAGE, entry * 2 + 1, e->new_request));
    }
}

// The package entry (and which of its bodies) a reply is for while it still waits for that download.
static AvatarPackageEntry *package_reply(void *user, bool *fresh)
{
    RequestTag t;
    if (!look_tag(user, REQ_BODY_PACKAGE, AVATAR_PACKAGE_ENTRIES * 2, &t)) return nullptr;
    AvatarPackageEntry *e = &g_look.packages[t.slot / 2];
    *fresh = t.slot % 2 == 1;
    uint32_t *request = *fresh ? &e->new_request : &e->legacy_request;
    return e->id >= 1 && *request == t.generation ? e : nullptr;
}

static void package_body_store(AvatarPackageEntry *e, bool fresh, const unsigned char *body, size_t len,
                               AvatarBodyRead *read);

// The body read on the worker; the download counts as out until then.
static void package_body_read(void *user, AvatarBodyRead *read)
{
    bool fresh = false;
    AvatarPackageEntry *e = package_reply(user, &fresh);
    if (!e) return avatar_body_read_free(read);
    (fresh ? e->new_request : e->legacy_request) = 0;
    package_body_store(e, fresh, nullptr, 0, read);
}

void avatar_package_body_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    bool fresh = false;
    AvatarPackageEntry *e = package_reply(user, &fresh);
    if (!e) return;
    if (body && len && avatar_body_read_submit(body, len, package_body_read, user)) return;
    (fresh ? e->new_request : e->legacy_request) = 0;
    int32_t id = e->id;
    if (!body || !len) {
        retry_failed(fresh ? &e->new_retry : &e->legacy_retry);
        log_error(LOOK_ERROR_TEXT[LOOK_PACKAGE_FETCH], id);
        log_error("\n");
        return;
    }
    package_body_store(e, fresh, body, len, nullptr);
}

// Parses (or, given a read, adopts) one body of a package and keeps it.
static void package_body_store(AvatarPackageEntry *e, bool fresh, const unsigned char *body, size_t len,
                               AvatarBodyRead *read)
{
    int32_t id = e->id;
    AvatarModel *m = fresh ? &e->fresh : &e->legacy;
    (fresh ? e->new_loaded : e->legacy_loaded) = 0;
    owning_model_free(m);
    if (!(read ? avatar_body_adopt(m, read) : avatar_obj_load(m, (const char *)body, len))) {
        avatar_model_free(m);
        retry_failed(fresh ? &e->new_retry : &e->legacy_retry);
        log_error(LOOK_ERROR_TEXT[LOOK_PACKAGE_PARSE], id);
        log_error("\n");
        return;
    }
    (fresh ? e->new_loaded : e->legacy_loaded) = 1;
    retry_succeeded(fresh ? &e->new_retry : &e->legacy_retry);
    avatar_recompose_all();
}

// ---------------------------------------------------------------------------
// Composed bodies

void avatar_compose_body(AvatarModel *out, int32_t style, int32_t p)
{
    const AvatarModel *legacy = g_look.template_loaded[0] ? &g_look.templates[0] : nullptr;
    const AvatarModel *fresh = g_look.template_loaded[1] ? &g_look.templates[1] : nullptr;
    if (!legacy && !fresh && p < 1) return;
    if (p > 0) {
        avatar_package_request(p);
        legacy = g_look.template_loaded[0] ? &g_look.templates[0] : nullptr;
        fresh = g_look.template_loaded[1] ? &g_look.templates[1] : nullptr;
        if (AvatarPackageEntry *e = package_find(p)) {
            if (e->legacy_loaded) legacy = &e->legacy;
            if (e->new_loaded) fresh = &e->fresh;
        }
        if (!legacy && !fresh) return;
    }
    avatar_model_clear(out);
    avatar_compose_parts(out->parts, legacy, fresh, clamp_style(style));
}

void avatar_compose_local_body()
{
    avatar_compose_body(&g_look.local_model, g_look.local.style, g_look.local.package);
}

void avatar_compose_remote_body(int n)
{
    AvatarRemote *r = avatar_remote(n);
    if (r) avatar_compose_body(&r->model, r->style, r->package);
}

void avatar_recompose_all()
{
    avatar_compose_local_body();
    for (int n = 0; n < AVATAR_REMOTE_MAX; n++)
        if (g_look.remote[n].alive) avatar_compose_remote_body(n);
}

// ---------------------------------------------------------------------------
// Accessories

static AttachmentModel *accessory_row(int player, int32_t **textures)
{
    if (player == 0) {
        *textures = g_look.local_accessory_textures;
        return g_look.local_accessories;
    }
    AvatarRemote *r = avatar_remote(player - 1);
    if (!r) return nullptr;
    *textures = r->accessory_textures;
    return r->accessories;
}

// The accessory model a budget change's job was made for: owner 0 the local
// player, owner r + 1 remote slot r, then the accessory slot. The models are
// static: a model read or cleared meanwhile refuses the job by its ticket.
static AttachmentModel *accessory_model_of(void *user)
{
    uintptr_t code = (uintptr_t)user;
    int32_t *textures = nullptr;
    AttachmentModel *row = accessory_row((int)(code / AVATAR_ACCESSORIES), &textures);
    return row ? &row[code % AVATAR_ACCESSORIES] : nullptr;
}

void avatar_accessories_reupload()
{
    for (int a = 0; a < AVATAR_ACCESSORIES; a++)
        if (g_look.local_accessories[a].loaded)
            attachment_model_relod(&g_look.local_accessories[a], accessory_model_of, (void *)(uintptr_t)a);
    for (int r = 0; r < AVATAR_REMOTE_MAX; r++)
        for (int a = 0; a < AVATAR_ACCESSORIES; a++)
            if (g_look.remote[r].accessories[a].loaded)
                attachment_model_relod(&g_look.remote[r].accessories[a], accessory_model_of,
                                       (void *)(uintptr_t)((r + 1) * AVATAR_ACCESSORIES + a));
    accessory_cache_reupload();
}

// An accessory download's tag: slot = player * AVATAR_ACCESSORIES + accessory slot.
static void *accessory_tag(RequestKind kind, int player, int slot, uint32_t gen)
{
    return request_tag_make(kind, (uint32_t)(player * AVATAR_ACCESSORIES + slot), gen);
}

void avatar_load_accessories(int player, const int32_t ids[AVATAR_ACCESSORIES])
{
    int32_t *old_tex = nullptr;
    AttachmentModel *old = accessory_row(player, &old_tex);
    if (!old || !ids) return;
    int32_t *old_ids = g_look.accessory_ids[player];
    uint8_t *retry = g_look.texture_retry[player];

    AttachmentModel fresh[AVATAR_ACCESSORIES] = {};
    int32_t fresh_tex[AVATAR_ACCESSORIES] = {};
    uint8_t fresh_retry[AVATAR_ACCESSORIES] = {}, kept[AVATAR_ACCESSORIES] = {};
    for (AttachmentModel &m : fresh)
        for (AttachmentSlot &s : m.slots) s.part = -1;
    for (int i = 0; i < AVATAR_ACCESSORIES; i++) {
        if (!old_ids[i] || !old[i].loaded) continue;
        for (int j = 0; j < AVATAR_ACCESSORIES; j++)
            if (!kept[j] && ids[j] == old_ids[i]) {
                fresh[j] = old[i];
                fresh_tex[j] = old_tex[i];
                fresh_retry[j] = retry[i];
                kept[j] = 1;
                old[i] = {};
                old_tex[i] = 0;
                break;
            }
    }
    for (int i = 0; i < AVATAR_ACCESSORIES; i++) {
        attachment_model_free(&old[i]);
        texture_delete_name(&old_tex[i]);
    }
    for (int i = 0; i < AVATAR_ACCESSORIES; i++) {
        old[i] = fresh[i];
        old_tex[i] = fresh_tex[i];
        retry[i] = fresh_retry[i];
        old_ids[i] = ids[i];
    }
    char url[512];
    for (int k = 0; k < AVATAR_ACCESSORIES; k++) {
        if (kept[k]) continue;
        uint32_t gen = g_look.accessory_gen[player][k] = ids[k] ? look_generation() : 0;   // earlier downloads are stale
        if (!ids[k]) continue;
        retry[k] = 0;
        snprintf(url, sizeof url, "%s%s/accessories/%u.obj", asset_base(), "/uploads", (unsigned)ids[k]);
        look_fetch(url, avatar_accessory_loaded, accessory_tag(REQ_ACCESSORY_MODEL, player, k, gen));
        snprintf(url, sizeof url, "%s%s/accessories/%u.png", asset_base(), "/uploads", (unsigned)ids[k]);
        look_fetch(url, on_accessory_texture_loaded, accessory_tag(REQ_ACCESSORY_TEXTURE, player, k, gen));
    }
}

void avatar_load_accessories_fwd(int player, const int32_t ids[AVATAR_ACCESSORIES])
{
    avatar_load_accessories(player, ids);
}

// The model a reply fills: only the slot's current download, of a player still
// there (0 local or an alive remote); null for anything else.
static AttachmentModel *accessory_target(void *user, RequestKind kind, int *player_out, int *slot_out, int32_t **texture)
{
    RequestTag t;
    if (!look_tag(user, kind, (uint32_t)(AVATAR_REMOTE_MAX + 1) * AVATAR_ACCESSORIES, &t)) return nullptr;
    int player = (int)(t.slot / AVATAR_ACCESSORIES), slot = (int)(t.slot % AVATAR_ACCESSORIES);
    if (t.generation != g_look.accessory_gen[player][slot]) return nullptr;
    if (player > 0 && !g_look.remote[player - 1].alive) return nullptr;
    int32_t *textures = nullptr;
    AttachmentModel *row = accessory_row(player, &textures);
    if (!row) return nullptr;
    *texture = &textures[slot];
    *player_out = player, *slot_out = slot;
    return &row[slot];
}

// The model read on the worker, for the slot's download that is still current.
static void accessory_read(void *user, AttachmentRead *read)
{
    int32_t *tex = nullptr;
    int player = 0, slot = 0;
    AttachmentModel *m = accessory_target(user, REQ_ACCESSORY_MODEL, &player, &slot, &tex);
    if (m) attachment_model_adopt(m, read);
    else attachment_read_free(read);
}

void avatar_accessory_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    int32_t *tex = nullptr;
    int player = 0, slot = 0;
    AttachmentModel *m = accessory_target(user, REQ_ACCESSORY_MODEL, &player, &slot, &tex);
    if (!m || !body || !len) return;
    if (!attachment_read_submit(body, len, accessory_read, user)) attachment_model_load_obj(m, (const char *)body, len);
}

static void accessory_texture_decoded(void *user, unsigned char *rgba, int w, int h);

void on_accessory_texture_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    int32_t *tex = nullptr;
    int player = 0, slot = 0;
    AttachmentModel *m = accessory_target(user, REQ_ACCESSORY_TEXTURE, &player, &slot, &tex);
    if (!m) return;
    if (!avatar_png_body(body, len)) {
        // No image (a failed download or an error page): the service's own
        // site is asked once more for this slot's accessory.
        uint8_t *retried = &g_look.texture_retry[player][slot];
        char url[API_URL_CAPACITY];
        int32_t id = g_look.accessory_ids[player][slot];
        if (id == 0 || *retried || !asset_accessory_retry_url((uint32_t)id, url, sizeof url)) return;
        *retried = 1;
        look_fetch(url, on_accessory_texture_loaded, user);
        return;
    }
    picture_decode_async(body, len, &ACCESSORY_LIMITS, accessory_texture_decoded, user);
}

// The decoded accessory image, on the main thread: only for the slot's current
// accessory (it may have been replaced, or its player left, meanwhile).
static void accessory_texture_decoded(void *user, unsigned char *rgba, int w, int h)
{
    int32_t *tex = nullptr;
    int player = 0, slot = 0;
    AttachmentModel *m = accessory_target(user, REQ_ACCESSORY_TEXTURE, &player, &slot, &tex);
    if (!m || !rgba) return;
    attachment_model_set_texture(m, rgba, w, h);
    uint32_t id = texture_create_from_pixels(rgba, w, h, 4);
    if (!id) return;
    texture_delete_name(tex);
    *tex = (int32_t)id;
}

// ---------------------------------------------------------------------------
// The local look

static void parse_colour(const char *text, double out[3])
{
    for (int i = 0; i < 3; i++) out[i] = 234.0 / 255.0;
    unsigned v = 0;
    char hex[7] = {};
    if (!text || text[0] != '#') return;
    for (int i = 0; i < 6; i++) {
        char c = text[1 + i];
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return;
        hex[i] = c;
    }
    if (sscanf(hex, "%06x", &v) != 1) return;
    out[0] = ((v >> 16) & 0xff) / 255.0;
    out[1] = ((v >> 8) & 0xff) / 255.0;
    out[2] = (v & 0xff) / 255.0;
}

void avatar_set_look(const char *colour, int32_t shirt, int32_t pants, int32_t head,
                     const int32_t accessories[AVATAR_ACCESSORIES])
{
    look_init();
    LocalLook *L = &g_look.local;
    int32_t ids[3] = {shirt, pants, head};
    const int32_t current[3] = {L->shirt, L->pants, L->head};
    const uint32_t textures[3] = {g_look.shirt_texture, g_look.pants_texture, g_look.head_texture};
    bool request[3];
    for (int i = 0; i < 3; i++) {
        if (account_user_id() > 0 && ids[i] <= 0 && current[i] > 0) ids[i] = current[i];
        request[i] = ids[i] != g_look.requested[i] || textures[i] == 0;
    }
    snprintf(L->colour, sizeof L->colour, "%.7s", colour && *colour ? colour : DEFAULT_COLOUR);
    L->shirt = ids[0];
    L->pants = ids[1];
    L->head = ids[2];
    for (int i = 0; i < AVATAR_ACCESSORIES; i++) L->accessories[i] = accessories ? accessories[i] : 0;
    L->primary_accessory = L->accessories[0];
    parse_colour(L->colour, g_look.body_colour);

    for (int i = 0; i < 3; i++) {
        if (!request[i]) continue;
        g_look.requested[i] = ids[i];
        avatar_clothing_request(0, i, ids[i]);
    }
    L->style = clamp_style(L->style);
    avatar_load_body_templates();
    avatar_compose_local_body();
    avatar_load_accessories(0, L->accessories);
    avatar_apply_local_colour();
}

// ---------------------------------------------------------------------------
// Clothing images: one request per image, tagged with its slot's generation, so
// that a reply that is no longer wanted (the player left, the slot was taken by
// someone else, a newer image was asked for) is dropped, before its decode and
// again when the decode finishes.

static void *clothing_tag(int player, int part)
{
    uint32_t gen = g_look.clothing_gen[player][part] = look_generation();
    return request_tag_make(REQ_CLOTHING, (uint32_t)(player * CLOTHING_PARTS + part), gen);
}

void avatar_clothing_request(int player, int part, int32_t id)
{
    static const char *const KIND[3] = {"shirts", "pants", "heads"};
    static const char *const GUEST[3] = {"guest", "guest", "19"};
    if (player < 0 || player > AVATAR_REMOTE_MAX || part < 0 || part > 2) return;
    look_init();
    char item[16];
    if (id < 1) snprintf(item, sizeof item, "%s", GUEST[part]);
    else snprintf(item, sizeof item, "%u", (unsigned)id);
    char *url = g_look.clothing_url[player][part];
    snprintf(url, CLOTHING_URL_SIZE, "%s%s/%s/%s.png", site_base(), "/uploads", KIND[part], item);
    if (player == 0) g_look.clothing_waiting[part] = 1;
    look_fetch(url, on_clothing_texture_loaded, clothing_tag(player, part));
}

// Called when a world becomes loaded: an image whose id changed since it was
// asked for, or that never became a texture (a failed download), is asked for
// again; one whose request is still out is left to that request.
void avatar_request_clothing()
{
    look_init();
    const LocalLook *L = &g_look.local;
    const int32_t ids[3] = {L->shirt, L->pants, L->head};
    const uint32_t textures[3] = {g_look.shirt_texture, g_look.pants_texture, g_look.head_texture};
    for (int i = 0; i < 3; i++) {
        if (g_look.clothing_waiting[i] && ids[i] == g_look.requested[i]) continue;
        if (ids[i] == g_look.requested[i] && textures[i] != 0) continue;
        g_look.requested[i] = ids[i];
        avatar_clothing_request(0, i, ids[i]);
    }
}

void *avatar_picture_tag()
{
    look_init();
    return clothing_tag(0, PICTURE_PART);
}

// The texture a clothing or picture reply fills: only its slot's current
// request, of a player still there; null for anything else. The slot number
// comes out for the failure messages (-1 for the pictures).
static uint32_t *clothing_target(const void *tag, int *player_out, int *part_out)
{
    RequestTag t;
    if (!look_tag(tag, REQ_CLOTHING, CLOTHING_SLOTS + 1, &t)) return nullptr;
    *player_out = *part_out = -1;
    if (t.slot == GUEST_PICTURE_SLOT) return t.generation == g_look.guest_picture_gen ? &g_look.guest_picture : nullptr;
    int player = (int)(t.slot / CLOTHING_PARTS), part = (int)(t.slot % CLOTHING_PARTS);
    if (t.generation != g_look.clothing_gen[player][part]) return nullptr;
    if (part == PICTURE_PART) return player == 0 ? &g_look.avatar_picture : nullptr;
    *player_out = player, *part_out = part;
    if (player == 0) {
        uint32_t *local[3] = {&g_look.shirt_texture, &g_look.pants_texture, &g_look.head_texture};
        return local[part];
    }
    AvatarRemote *r = &g_look.remote[player - 1];
    if (!r->alive) return nullptr;
    uint32_t *remote[3] = {&r->shirt_texture, &r->pants_texture, &r->head_texture};
    return remote[part];
}

static void clothing_failed(int which, int player, int part)
{
    if (player == 0 && part >= 0 && part < 3) g_look.clothing_waiting[part] = 0;
    log_error(LOOK_ERROR_TEXT[which], part >= 0 ? g_look.clothing_url[player][part] : "");
    log_error("\n");
}

// The decoded image, on the main thread, becomes the texture of the slot that
// still wants it.
static void clothing_decoded(void *tag, unsigned char *rgba, int w, int h)
{
    int player = 0, part = 0;
    uint32_t *target = clothing_target(tag, &player, &part);
    if (!target) return;
    uint32_t id = rgba ? texture_create_from_pixels(rgba, w, h, 4) : 0;
    if (!id) {
        clothing_failed(LOOK_CLOTHING_DECODE, player, part);
        return;
    }
    if (player == 0 && part >= 0 && part < 3) g_look.clothing_waiting[part] = 0;
    texture_delete(target);
    *target = id;
    if (target == &g_look.avatar_picture || target == &g_look.guest_picture)
        avatar_apply_local_colour();   // the entity shows the new picture
}

// Decoded on the worker, refused from the header above AVATAR_PICTURE_MAX_SIDE.
static void clothing_decode(const unsigned char *body, size_t len, void *tag)
{
    if (!picture_decode_async(body, len, &CLOTHING_LIMITS, clothing_decoded, tag)) clothing_decoded(tag, nullptr, 0, 0);
}

// A failed download is not asked for again: the next look that names the image asks.
void on_clothing_texture_loaded(const char *, const unsigned char *body, size_t len, void *tag)
{
    int player = 0, part = 0;
    if (!clothing_target(tag, &player, &part)) return;
    if (!body || !len) {
        clothing_failed(LOOK_CLOTHING_FETCH, player, part);
        return;
    }
    clothing_decode(body, len, tag);
}

void avatar_apply_editor_look(const EditorLook *saved)
{
    look_init();
    EditorLook *E = &g_look.editor;
    *E = *saved;
    E->colour[7] = 0;
    E->primary_accessory = E->accessories[0];
    g_look.local.style = clamp_style(saved->style);
    g_look.local.package = saved->package;
    avatar_set_look(E->colour, E->shirt, E->pants, E->head, E->accessories);
}

void avatar_local_draw_info(AvatarDrawInfo *out)
{
    avatar_load_body_templates();
    out->model = &g_look.local_model;
    out->shirt_texture = g_look.shirt_texture;
    out->pants_texture = g_look.pants_texture;
    out->head_texture = g_look.head_texture;
    memcpy(out->body_colour, g_look.body_colour, sizeof out->body_colour);
}

void avatar_picture_loaded(const char *, const unsigned char *body, size_t len, void *)
{
    if (!body || !len) return;
    g_look.guest_picture_gen = look_generation();
    clothing_decode(body, len, request_tag_make(REQ_CLOTHING, GUEST_PICTURE_SLOT, g_look.guest_picture_gen));
}

void avatar_remote_release(int n)
{
    AvatarRemote *r = avatar_remote(n);
    if (!r) return;
    for (AttachmentModel &a : r->accessories) attachment_model_free(&a);
    for (int32_t &t : r->accessory_textures) texture_delete_name(&t);
    delete_clothing(&r->shirt_texture, &r->pants_texture, &r->head_texture);
    *r = {};
    // Downloads and decodes for the player who left are stale.
    memset(g_look.accessory_gen[n + 1], 0, sizeof g_look.accessory_gen[n + 1]);
    memset(g_look.clothing_gen[n + 1], 0, sizeof g_look.clothing_gen[n + 1]);
    memset(g_look.accessory_ids[n + 1], 0, sizeof g_look.accessory_ids[n + 1]);
    memset(g_look.clothing_url[n + 1], 0, sizeof g_look.clothing_url[n + 1]);
}

// Another account signed in, or nobody: the local player's clothes, picture,
// accessories, look and editor look of the last one go, its downloads still
// out become stale, and a local avatar that was dressed is dressed in the
// guest's clothes as at start-up. The ids are cleared too: a signed-in look
// keeps the positive ids it already holds, which must not be the last account's.
void avatar_look_reset_local()
{
    if (!g_look.initialised) return;
    bool dressed = g_look.shirt_texture || g_look.pants_texture || g_look.head_texture;
    for (int part = 0; part < 3; part++) dressed = dressed || g_look.clothing_gen[0][part];
    delete_clothing(&g_look.shirt_texture, &g_look.pants_texture, &g_look.head_texture);
    // The local entity lets go of the picture before its name is deleted (and reused).
    EntityPool *pool = world_ctx()->pool;
    SceneEntity *self = pool ? entity_get(pool, character_local()->entity) : nullptr;
    if (self && g_look.avatar_picture && self->texture == (int32_t)g_look.avatar_picture)
        self->texture = self->texture_mode = 0;
    texture_delete(&g_look.avatar_picture);
    for (AttachmentModel &a : g_look.local_accessories) attachment_model_free(&a);
    for (int32_t &t : g_look.local_accessory_textures) texture_delete_name(&t);
    memset(g_look.clothing_gen[0], 0, sizeof g_look.clothing_gen[0]);
    memset(g_look.clothing_waiting, 0, sizeof g_look.clothing_waiting);
    memset(g_look.clothing_url[0], 0, sizeof g_look.clothing_url[0]);
    memset(g_look.accessory_gen[0], 0, sizeof g_look.accessory_gen[0]);
    memset(g_look.accessory_ids[0], 0, sizeof g_look.accessory_ids[0]);
    memset(g_look.texture_retry[0], 0, sizeof g_look.texture_retry[0]);
    g_look.local = {};
    g_look.editor = {};
    g_look.initialised = 0;
    look_init();
    avatar_model_clear(&g_look.local_model);
    avatar_compose_local_body();
    avatar_apply_local_colour();
    if (dressed)
        for (int part = 0; part < 3; part++) avatar_clothing_request(0, part, 0);
}

// The local character's own entity shows the avatar picture (the guest picture
// for guests) in the look's colour where no composed body is drawn.
void avatar_apply_local_colour()
{
    EntityPool *pool = world_ctx()->pool;
    SceneEntity *e = pool ? entity_get(pool, character_local()->entity) : nullptr;
    if (!e) return;
    const char *name = g_look.player_name ? g_look.player_name() : nullptr;
    if (name && strncmp(name, "Guest", 5) == 0 && g_look.guest_picture) {
        e->texture = (int32_t)g_look.guest_picture;
        e->texture_mode = 1;
        e->colour[0] = e->colour[1] = e->colour[2] = 1.0;
        return;
    }
    if (!g_look.avatar_picture) return;
    e->texture = (int32_t)g_look.avatar_picture;
    e->texture_mode = 3;
    const char *c = g_look.local.colour;
    unsigned v = 0;
    if (c[0] == '#' && strlen(c) >= 7 && sscanf(c + 1, "%06x", &v) == 1) {
        e->colour[0] = ((v >> 16) & 0xff) / 255.0;
        e->colour[1] = ((v >> 8) & 0xff) / 255.0;
        e->colour[2] = (v & 0xff) / 255.0;
    }
}
