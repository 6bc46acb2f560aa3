// Avatar preview: the turning avatar that the avatar editor and the catalog
// show in a rectangle of their screens, outside any game. Keeps its own body
// templates (local files), body package, clothing and accessories (downloads
// through the one fetch entry; replies for ids no longer asked for are
// dropped) and draws them into a scissored viewport with its own camera,
// mouse drag and automatic spin.
#include "avatar/avatar.h"

#include "net/web/webapi.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/request_tag.h"
#include "render/texture.h"
#include "ui/draw2d.h"
#include "ui/theme.h"

#include <GL/glew.h>
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps one static set of preview state. avatar_preview_set compares the wanted ids with those
// last asked for, empties the slots that differ and sends out fetches, each tagged with its slot
// and a fresh generation. The replies, and the worker reads that follow them, go through
// reply_slot, which turns stale ones away before they touch a slot. Body replies end in
// preview_compose, which joins the templates and package into the one model that is drawn.
// avatar_preview_draw shows whatever has arrived so far, and nothing until a body exists. The
// constant here is an id that matches no ordinary request and so forces a reload.
constexpr int32_t PREVIEW_FORCE_RELOAD = -999;

// Downloads are tagged (platform/request_tag.h) with the slot they fill: a
// clothing image (slot 0..2), a package model (0 legacy, 1 new), an accessory's
// model or image (slot 0..10); so are the shipped templates' reads on the worker
// (0 legacy, 1 new). The slot stores the generation of its request;
// generations never repeat, so a reply for an id, base or package no longer
// asked for, or from before a release, fills nothing.
static struct {
    AvatarModel model;                              // composed: borrows meshes
    AvatarModel templates[2];                       // legacy, new
    uint8_t template_loaded[2];
    AvatarModel package[2];
    uint8_t package_loaded[2];
    AttachmentModel accessories[AVATAR_ACCESSORIES];
    uint32_t clothing[3];                           // shirt, pants, head
    uint32_t accessory_textures[AVATAR_ACCESSORIES];
    uint32_t picture;                               // the avatar picture clothing falls back to
    // The ids last asked for, not the ids that have arrived. They are set when a slot changes, so
    // a download that fails is not repeated by the next set.
    int32_t requested[3];
    int32_t requested_accessories[AVATAR_ACCESSORIES];
    // A package_id below 1 means no package: 0 after a release, PREVIEW_FORCE_RELOAD after a
    // forced reload.
    int32_t style, package_id;
    char base[128];
    char colour[8];
    uint8_t has_body;
    uint8_t picture_tried;                          // the local picture files were read
    // Generation 0 means that nothing is awaited. Package slots go back to 0 once their body is
    // stored, while clothing and accessory slots keep their generation until the id changes or a
    // release.
    uint32_t clothing_request[3], package_request[2], accessory_request[AVATAR_ACCESSORIES];
    uint32_t template_request[2];                   // the shipped template's read out on the worker
    uint32_t issued;                                // last generation handed out; kept by a release
} g_preview = {{}, {}, {}, {}, {}, {}, {}, {}, 0, {}, {}, 0, 0, "", "#eaeaea", 0, 0, {}, {}, {}, {}, 0};

static uint32_t preview_generation()
{
    // Skips 0 when the counter wraps, because 0 marks a slot without a request: after 4294967295
    // the next generation is 1.
    if (++g_preview.issued == 0) g_preview.issued = 1;
    return g_preview.issued;
}

// The slot of a reply of that kind while its request is the slot's current one; -1 otherwise.
static int reply_slot(const void *user, RequestKind kind, const uint32_t *requests, int slots)
{
    // Reading the tag does not use it up: the same user pointer is checked on arrival of the
    // download and again after the worker is done.
    RequestTag t = request_tag_read(user);
    // Without the test for generation 0, an empty tag would match a slot whose request was cleared
    // to 0.
    if (t.kind != kind || t.slot >= (uint32_t)slots || t.generation == 0) return -1;
    return requests[t.slot] == t.generation ? (int)t.slot : -1;
}

AvatarPreviewView avatar_preview_view()
{
    const auto &p = g_preview;
    return {p.has_body != 0, p.package_id, p.style, p.clothing[0], p.clothing[1], p.clothing[2], p.picture, p.colour};
}

void avatar_preview_force_reload()
{
    // Nothing is freed or fetched here. The next avatar_preview_set finds each id different, even
    // one that is 0, and does the work then. Templates and the avatar picture are kept.
    for (int32_t &id : g_preview.requested) id = PREVIEW_FORCE_RELOAD;
    for (int32_t &id : g_preview.requested_accessories) id = PREVIEW_FORCE_RELOAD;
    g_preview.package_id = PREVIEW_FORCE_RELOAD;
}

// Returns 0 for missing, very short or undecodable bytes. With a model given, the same pixels also
// go to that model before they are freed here.
uint32_t preview_texture_from_png(AttachmentModel *model, const unsigned char *bytes, size_t len)
{
    if (!bytes || len < 16) return 0;
    int w = 0, h = 0;
    unsigned char *px = picture_decode_rgba(bytes, len, &w, &h, true);
    if (!px) return 0;
    if (model) attachment_model_set_texture(model, px, w, h);
    uint32_t t = texture_create_from_pixels(px, w, h, 4);
    stbi_image_free(px);
    return t;
}

// Read once until the next release: missing or broken files are not read again by every draw.
void preview_load_avatar_picture()
{
    // Tried in this order until one decodes. A file that exists but does not decode leaves the
    // picture at 0, so the loop goes on to the next path.
    static const char *const paths[] = {"assets/avatar.png", "website/assets/wasm/avatar.png", "assets/guestavatar.png"};
    if (g_preview.picture_tried) return;
    g_preview.picture_tried = 1;
    for (const char *path : paths) {
        if (g_preview.picture) return;
        size_t len = 0;
        char *data = platform_read_file_nonempty(path, &len);
        if (!data) continue;
        g_preview.picture = preview_texture_from_png(nullptr, (const unsigned char *)data, len);
        std::free(data);
    }
}

// Picks a source for each of the two body kinds on its own: the package's body if it is loaded,
// otherwise the shipped template. With a package whose new body has arrived but whose legacy body
// has not, the new parts come from the package and the legacy ones from the template, until the
// later reply composes again.
void preview_compose(int32_t style)
{
    g_preview.style = style;   // also for templates still being read
    const AvatarModel *legacy = nullptr, *fresh = nullptr;
    // Tests for at least 1 rather than for non-zero, since a forced reload leaves a negative id
    // here.
    bool package = g_preview.package_id >= 1;
    if (package && g_preview.package_loaded[0]) legacy = &g_preview.package[0];
    else if (g_preview.template_loaded[0]) legacy = &g_preview.templates[0];
    if (package && g_preview.package_loaded[1]) fresh = &g_preview.package[1];
    else if (g_preview.template_loaded[1]) fresh = &g_preview.templates[1];
    if (!legacy && !fresh) return;
    // Cleared and not freed: the meshes in the composed model belong to the templates and
    // packages, which free them themselves.
    avatar_model_clear(&g_preview.model);
    avatar_compose_parts(g_preview.model.parts, legacy, fresh, style);
    // Either of the first two parts is enough to count as a body. avatar_preview_draw does nothing
    // while this is 0.
    g_preview.has_body = g_preview.model.parts[0].present || g_preview.model.parts[1].present;
}

static void fetch(const char *base, const char *format, int32_t id, void *tag, HttpCallback cb)
{
    // The format must take the base first and the id second. A URL longer than 255 characters is
    // not requested, since a cut one would name a different file.
    char url[256];
    if (std::snprintf(url, sizeof url, format, base, id) >= (int)sizeof url) return;
    avatar_fetch(url, cb, tag);
}

// A new request for the slot: its earlier ones become stale.
static void *slot_tag(RequestKind kind, uint32_t *requests, int slot)
{
    // The generation is stored before the request goes out, so a reply finds it in the slot
    // however soon it comes.
    requests[slot] = preview_generation();
    return request_tag_make(kind, (uint32_t)slot, requests[slot]);
}

// A shipped template read on the worker, for the request still out; the body is
// composed in the style last asked for.
static void preview_template_read(void *user, AvatarBodyRead *read)
{
    int which = reply_slot(user, REQ_BODY_TEMPLATE, g_preview.template_request, 2);
    // The callback owns the read it is handed, so a stale one has to be freed here instead of
    // being adopted.
    if (which < 0) return avatar_body_read_free(read);
    // Cleared before the result is looked at, so that load_template may ask again if this read
    // brought nothing.
    g_preview.template_request[which] = 0;
    if (!read) return;   // neither file: asked again by the next set
    g_preview.template_loaded[which] = avatar_body_adopt(&g_preview.templates[which], read) ? 1 : 0;
    preview_compose(g_preview.style);
}

// The template from path, else fallback, read on the worker unless that read is out.
static void load_template(int which, const char *path, const char *fallback)
{
    // avatar_preview_set can run many times before the worker answers. Without this check each
    // call would start another read and make the previous one stale.
    if (g_preview.template_request[which]) return;
    void *tag = slot_tag(REQ_BODY_TEMPLATE, g_preview.template_request, which);
    // When the worker does not take the job no callback will clear the request, so it is cleared
    // here and the next set tries again.
    if (!avatar_body_file_submit(path, fallback, preview_template_read, tag)) g_preview.template_request[which] = 0;
}

static void drop_texture(uint32_t *t)
{
    // The avatar picture is shared as the fallback for all clothing, so a slot that holds it
    // merely forgets it. avatar_preview_release deletes the picture itself.
    if (*t && *t != g_preview.picture) texture_delete(t);
    *t = 0;
}

static void free_package()
{
    for (int i = 0; i < 2; i++) {
        avatar_model_free(&g_preview.package[i]);
        g_preview.package_loaded[i] = 0;
    }
}

// Can be called repeatedly with the same values: slots whose id and base are unchanged keep what
// they have and cause no download. Ids of 0 or less empty their slot.
void avatar_preview_set(const char *base_url, const char *colour, int32_t shirt, int32_t pants, int32_t head,
                        const int32_t *accessories, int32_t style, int32_t body_package)
{
    if (!g_preview.template_loaded[0] && !g_preview.template_loaded[1]) {
        load_template(0, "assets/avatar.obj", "website/uploads/packages/33.obj");
        load_template(1, "assets/new.obj", "website/uploads/packages/new.obj");
        preview_compose(0);
    } else if (!g_preview.has_body) {
        preview_compose(g_preview.style);
    }
    preview_load_avatar_picture();
    // An empty base address falls back to the production site for the downloads, while the
    // argument itself is what gets remembered for the comparison below.
    const char *base = base_url && base_url[0] ? base_url : api_production_site();
    int32_t package = body_package > 0 ? body_package : 0;
    if (package != g_preview.package_id) {
        free_package();
        g_preview.package_id = package;
        // Cleared even when the new package is 0 and nothing is fetched, so that late replies for
        // the old package no longer match.
        g_preview.package_request[0] = g_preview.package_request[1] = 0;
        if (package > 0) {
            // The two bodies of a package have a slot each, so they may arrive in either order,
            // and one may be missing without holding up the other.
            fetch(base, "%s/uploads/packages/%d_legacy.obj", package,
                  slot_tag(REQ_BODY_PACKAGE, g_preview.package_request, 0), avatar_package_loaded);
            fetch(base, "%s/uploads/packages/%d_new.obj", package, slot_tag(REQ_BODY_PACKAGE, g_preview.package_request, 1),
                  avatar_package_loaded);
        }
    }
    // Runs on each call, so a change of style alone takes effect at once from the bodies already
    // loaded.
    preview_compose(style);
    // The buffer holds a hash sign, six digits and the terminator; a longer string is cut to that.
    std::snprintf(g_preview.colour, sizeof g_preview.colour, "%s", colour && colour[0] ? colour : "#eaeaea");

    // Compares 127 characters at most because the stored copy is cut to that length. A full
    // comparison would find a base of 200 characters changed on each call and download everything
    // again.
    bool base_changed = std::strncmp(g_preview.base, base_url ? base_url : "", sizeof g_preview.base - 1) != 0;
    static const char *const clothing_paths[3] = {"%s/uploads/shirts/%d.png", "%s/uploads/pants/%d.png",
                                                  "%s/uploads/heads/%d.png"};
    const int32_t ids[3] = {shirt, pants, head};
    for (int k = 0; k < 3; k++) {
        if (!base_changed && ids[k] == g_preview.requested[k]) continue;
        drop_texture(&g_preview.clothing[k]);
        g_preview.requested[k] = ids[k];
        // Zeroed before the new fetch, so a slot emptied with id 0 also turns away the image still
        // on its way.
        g_preview.clothing_request[k] = 0;
        if (ids[k] > 0) fetch(base, clothing_paths[k], ids[k], slot_tag(REQ_CLOTHING, g_preview.clothing_request, k), avatar_texture_loaded);
    }
    // Accessories are compared by id alone in the loop below, so a new base has to spoil the
    // stored ids to get them fetched from there.
    if (base_changed)
        for (int32_t &id : g_preview.requested_accessories) id = PREVIEW_FORCE_RELOAD;
    for (int a = 0; a < AVATAR_ACCESSORIES; a++) {
        // A null list counts as no accessories, which empties the slots that were filled.
        int32_t id = accessories ? accessories[a] : 0;
        if (id == g_preview.requested_accessories[a]) continue;
        attachment_model_free(&g_preview.accessories[a]);
        texture_delete(&g_preview.accessory_textures[a]);
        g_preview.requested_accessories[a] = id;
        g_preview.accessory_request[a] = 0;
        if (id > 0) {
            // The model and the image share the slot's generation.
            void *tag = slot_tag(REQ_ACCESSORY_MODEL, g_preview.accessory_request, a);
            fetch(base, "%s/uploads/accessories/%d.obj", id, tag, avatar_accessory_model_loaded);
            // Takes the generation that slot_tag has just stored for the model. A second slot_tag
            // call here would replace it and make the model's own reply stale.
            fetch(base, "%s/uploads/accessories/%d.png", id,
                  request_tag_make(REQ_ACCESSORY_TEXTURE, (uint32_t)a, g_preview.accessory_request[a]), avatar_texture_loaded);
        }
    }
    // Stored as passed and last, since the comparison above needs the previous value.
    std::snprintf(g_preview.base, sizeof g_preview.base, "%s", base_url ? base_url : "");
}

// A package body (parsed here, or read on the worker) into the preview.
static void package_store(int which, const unsigned char *body, size_t len, AvatarBodyRead *read)
{
    g_preview.package_request[which] = 0;
    avatar_model_free(&g_preview.package[which]);
    // Reset first, so a missing or unreadable body leaves the slot unloaded and preview_compose
    // falls back to the template.
    g_preview.package_loaded[which] = 0;
    if (read) g_preview.package_loaded[which] = avatar_body_adopt(&g_preview.package[which], read) ? 1 : 0;
    else if (body && len)
        g_preview.package_loaded[which] = avatar_obj_load(&g_preview.package[which], (const char *)body, len) ? 1 : 0;
    preview_compose(g_preview.style);
}

static void preview_package_read(void *user, AvatarBodyRead *read)
{
    int which = reply_slot(user, REQ_BODY_PACKAGE, g_preview.package_request, 2);
    // A null read is stored too: it ends the request and leaves the template showing.
    if (which >= 0) package_store(which, nullptr, 0, read);
    else avatar_body_read_free(read);
}

void avatar_package_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    // Checked here and again in preview_package_read, because the package may change while the
    // worker is parsing. The request stays open in between and the same tag travels on.
    int which = reply_slot(user, REQ_BODY_PACKAGE, g_preview.package_request, 2);
    if (which < 0) return;
    if (body && len && avatar_body_read_submit(body, len, preview_package_read, user)) return;
    // Reached when the worker did not take the job, and then parses on this thread, or when the
    // download came back empty, and then just closes the request.
    package_store(which, body, len, nullptr);
}

static void preview_accessory_read(void *user, AttachmentRead *read)
{
    // The slot's generation is left in place after the model arrives: the image reply shares it,
    // and avatar_preview_upload_models makes new tags from it.
    int slot = reply_slot(user, REQ_ACCESSORY_MODEL, g_preview.accessory_request, AVATAR_ACCESSORIES);
    if (slot >= 0) attachment_model_adopt(&g_preview.accessories[slot], read);
    else attachment_read_free(read);
}

void avatar_accessory_model_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    int slot = reply_slot(user, REQ_ACCESSORY_MODEL, g_preview.accessory_request, AVATAR_ACCESSORIES);
    if (slot < 0) return;
    attachment_model_free(&g_preview.accessories[slot]);
    // Parses on this thread if the worker does not take the body. An empty download leaves the
    // slot without a model.
    if (body && len && !attachment_read_submit(body, len, preview_accessory_read, user))
        attachment_model_load_obj(&g_preview.accessories[slot], (const char *)body, len);
}

// The decoded image, on the main thread, for the slot that still asks for it.
static void preview_image_decoded(void *user, unsigned char *rgba, int w, int h)
{
    if (!rgba) return;
    // Serves two kinds of request. A tag carries one kind, so at most one of the two lookups can
    // find a slot.
    int k = reply_slot(user, REQ_CLOTHING, g_preview.clothing_request, 3);
    if (k >= 0) {
        drop_texture(&g_preview.clothing[k]);
        g_preview.clothing[k] = texture_create_from_pixels(rgba, w, h, 4);
        return;
    }
    int slot = reply_slot(user, REQ_ACCESSORY_TEXTURE, g_preview.accessory_request, AVATAR_ACCESSORIES);
    if (slot < 0) return;
    texture_delete(&g_preview.accessory_textures[slot]);
    // The model is passed along with the pixels though it may still be empty, since model and
    // image arrive in either order.
    g_preview.accessory_textures[slot] = avatar_model_texture(&g_preview.accessories[slot], rgba, w, h);
}

// Clothing and accessory images, decoded on the worker.
void avatar_texture_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    // Asked before decoding to spare the worker images nobody wants; preview_image_decoded asks
    // again, because the slot can change meanwhile.
    bool wanted = reply_slot(user, REQ_CLOTHING, g_preview.clothing_request, 3) >= 0 ||
                  reply_slot(user, REQ_ACCESSORY_TEXTURE, g_preview.accessory_request, AVATAR_ACCESSORIES) >= 0;
    if (wanted && body && len >= 16) avatar_model_texture_decode(body, len, preview_image_decoded, user);
}

// The preview accessory a tag names while its slot still asks for that accessory.
static AttachmentModel *preview_model_of(void *user)
{
    // Finds the model through the tag instead of a kept pointer, so a slot that has since been
    // given another accessory yields null.
    int slot = reply_slot(user, REQ_ACCESSORY_MODEL, g_preview.accessory_request, AVATAR_ACCESSORIES);
    return slot >= 0 ? &g_preview.accessories[slot] : nullptr;
}

void avatar_preview_upload_models()
{
    for (int a = 0; a < AVATAR_ACCESSORIES; a++) {
        AttachmentModel &m = g_preview.accessories[a];
        // Reuses the slot's current generation. Issuing a new one would make an image reply still
        // on its way stale.
        uint32_t gen = g_preview.accessory_request[a];
        if (m.loaded)
            attachment_model_relod(&m, preview_model_of, request_tag_make(REQ_ACCESSORY_MODEL, (uint32_t)a, gen));
    }
}

void avatar_preview_release()
{
    // Goes first because this model borrows meshes from the templates and packages freed below.
    avatar_model_clear(&g_preview.model);
    for (int i = 0; i < 2; i++) {
        avatar_model_free(&g_preview.templates[i]);
        g_preview.template_loaded[i] = 0;
    }
    free_package();
    for (int a = 0; a < AVATAR_ACCESSORIES; a++) {
        attachment_model_free(&g_preview.accessories[a]);
        texture_delete(&g_preview.accessory_textures[a]);
        g_preview.requested_accessories[a] = 0;
    }
    for (int k = 0; k < 3; k++) {
        // Must come before the picture is deleted, since drop_texture compares each slot with it.
        drop_texture(&g_preview.clothing[k]);
        g_preview.requested[k] = 0;
    }
    texture_delete(&g_preview.picture);
    g_preview.picture_tried = 0;
    // With the requests at 0, replies and worker reads still under way find no slot and are
    // dropped. The generation counter is not reset, so requests made after the release cannot
    // match those old tags.
    std::memset(g_preview.clothing_request, 0, sizeof g_preview.clothing_request);
    std::memset(g_preview.package_request, 0, sizeof g_preview.package_request);
    std::memset(g_preview.accessory_request, 0, sizeof g_preview.accessory_request);
    std::memset(g_preview.template_request, 0, sizeof g_preview.template_request);
    g_preview.package_id = g_preview.style = 0;
    g_preview.base[0] = 0;
    std::snprintf(g_preview.colour, sizeof g_preview.colour, "#eaeaea");
    g_preview.has_body = 0;
}

// ---- drawing ------------------------------------------------------------------------------

bool avatar_preview_camera_input(float *yaw, float *pitch, float frame_time, bool auto_spin, bool dragging,
                                 float *last_x, float *last_y, float cursor_x, float cursor_y)
{
    // The caller sets the last position when a drag begins; otherwise the first step is measured
    // from an old point and the view jumps. A move of 20 to the right and 20 down changes yaw by
    // -9 and pitch by +7 degrees, with pitch held between -25 and 55.
    if (dragging && last_x && last_y) {
        *yaw -= (cursor_x - *last_x) * 0.45f;
        *pitch += (cursor_y - *last_y) * 0.35f;
        *pitch = *pitch < -25.0f ? -25.0f : *pitch > 55.0f ? 55.0f : *pitch;
        *last_x = cursor_x;
        *last_y = cursor_y;
        return true;
    }
    // Turns 22 degrees a second, so a full turn takes about 16 seconds. Frames of 0.1 seconds or
    // longer are left out, so a stall does not make the avatar jump.
    if (auto_spin && frame_time > 0.0f && frame_time < 0.1f) *yaw += 22.0f * frame_time;
    return false;
}

void avatar_preview_draw(Renderer *r, int window_w, int window_h, float *yaw, float *pitch, float *distance,
                         float x, float y, float w, float h, float frame_time, float fov, const double *target,
                         bool auto_spin, bool dragging, float *last_x, float *last_y)
{
    if (!r || !yaw || !pitch || !distance || !g_preview.has_body || w < 8 || h < 8) return;
    preview_load_avatar_picture();
    const InputState *in = input_get_state();
    avatar_preview_camera_input(yaw, pitch, frame_time, auto_spin, dragging, last_x, last_y, in->cursor[0],
                                in->cursor[1]);
    avatar_anim_update(&g_preview.model, 0, 0, frame_time > 0 ? frame_time : 0.016f);
    int iw = (int)w, ih = (int)h;
    if (iw < 1 || ih < 1) return;

    // OpenGL counts from the bottom edge, the screens from the top. In a window 720 high, a
    // rectangle at y 100 with height 300 starts at 720 - 400 = 320.
    glViewport((int)x, window_h - (int)(y + h), iw, ih);
    // glClear ignores the viewport but obeys the scissor; without it the clear below would wipe
    // the whole window.
    glScissor((int)x, window_h - (int)(y + h), iw, ih);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_DEPTH_TEST);
    // The depth clear obeys this mask, so it has to be on before glClear.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    const float *bg = ui_theme_get()->c[UI_COLOR_TAB];
    glClearColor(bg[0], bg[1], bg[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    Vec3 at = target ? Vec3{target[0], target[1], target[2]} : Vec3{0, 2.2, 0};
    // A distance of 0.5 or less counts as unset and gives 6.
    double d = *distance > 0.5f ? *distance : 6.0;
    double ry = *yaw * M_PI / 180.0, rp = *pitch * M_PI / 180.0;
    // Yaw circles the target and pitch lifts the eye. With both at 0, the default target and
    // distance 6, the eye is at (0, 2.2, 6).
    Vec3 eye = {at.x + d * std::cos(rp) * std::sin(ry), at.y + d * std::sin(rp), at.z + d * std::cos(rp) * std::cos(ry)};
    Mat4 view = mat4_look_at(eye, at, {0, 1, 0});
    Mat4 proj = mat4_perspective(fov < 10 ? 42.0f : fov, (float)w / (float)h, 0.1f, 100.0f);
    float cr, cg, cb;
    color_parse_hex(g_preview.colour, &cr, &cg, &cb);

    // The renderer is shared with the rest of the program, so its light, shadow and fog settings
    // are saved here and put back after the last draw.
    double light_dir[3], light_colour[3];
    std::memcpy(light_dir, r->light_dir, sizeof light_dir);
    std::memcpy(light_colour, r->light_color, sizeof light_colour);
    uint8_t shadows = r->sun_shadows_enabled, fog = r->fog_on;
    r->light_dir[0] = -0.45, r->light_dir[1] = -1.0, r->light_dir[2] = -0.35;
    r->light_color[0] = 1.0, r->light_color[1] = 0.97, r->light_color[2] = 0.92;
    r->sun_shadows_enabled = 0;
    r->fog_on = 0;

    for (int part = 0; part < AVATAR_PARTS; part++) {
        if (!g_preview.model.parts[part].present) continue;
        Mat4 m;
        // The avatar stays at the origin with yaw 0; the turning comes from the camera alone.
        avatar_part_matrix(&m, &g_preview.model, part, 0, 0.476, 0, 0, 0);
        // Clothing is stored as shirt, pants, head. Part 0 takes the head image, parts 1 to 3 the
        // shirt, and the rest the pants.
        uint32_t tex = part == 0 ? g_preview.clothing[2] : part <= 3 ? g_preview.clothing[0] : g_preview.clothing[1];
        if (!tex) tex = g_preview.picture;
        render_mesh_draw_opaque(r, &g_preview.model.parts[part].mesh, m.m, tex, 3, view.m, cr, cg, cb, proj.m);
    }
    for (int a = 0; a < AVATAR_ACCESSORIES; a++) {
        AttachmentModel &acc = g_preview.accessories[a];
        if (!acc.loaded) continue;
        for (AttachmentSlot &s : acc.slots) {
            // Skips slots whose mesh is not uploaded yet and part numbers that would index outside
            // the body.
            if (!s.uploaded || s.part < 0 || s.part >= AVATAR_PARTS) continue;
            Mat4 m;
            avatar_part_matrix(&m, &g_preview.model, s.part, 0, 0.476, 0, 0, 0);
            uint32_t tex = g_preview.accessory_textures[a];
            // A textured accessory is drawn with white, so the body colour does not tint its
            // image. Without a texture it takes the body colour.
            if (tex) render_mesh_draw_opaque(r, &s.gpu, m.m, tex, 5, view.m, 1, 1, 1, proj.m);
            else render_mesh_draw_opaque(r, &s.gpu, m.m, 0, 0, view.m, cr, cg, cb, proj.m);
        }
    }

    std::memcpy(r->light_dir, light_dir, sizeof light_dir);
    std::memcpy(r->light_color, light_colour, sizeof light_colour);
    r->sun_shadows_enabled = shadows;
    r->fog_on = fog;
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, window_w, window_h);
}
