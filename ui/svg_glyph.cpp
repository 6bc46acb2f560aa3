// SVG colour glyphs: the class rules of a glyph document's style elements are
// collected and written back so that, under CSS order, the sheet's first rule
// for a property wins (how the colour fonts' documents are meant to be read),
// then librsvg rasterises the document through cairo into a 64-pixel box.
// librsvg (and cairo and GLib through it) is opened at the first SVG glyph.
#include "ui/text.h"

#include "platform/dynlib.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const kRsvgFiles[] = {"librsvg-2.so.2", "librsvg-2.so", nullptr};
// Found through librsvg's own dependencies, which it brings in with it.
const char *const kRsvgSymbols[] = {
    "rsvg_handle_new_from_data", "rsvg_handle_get_intrinsic_size_in_pixels", "rsvg_handle_get_intrinsic_dimensions",
    "rsvg_handle_render_document", "g_error_free", "g_object_unref", "cairo_image_surface_create", "cairo_create",
    "cairo_destroy", "cairo_surface_flush", "cairo_surface_status", "cairo_image_surface_get_data",
    "cairo_image_surface_get_stride", "cairo_surface_destroy", nullptr,
};
const DynlibSpec kRsvgLibrary = {"librsvg", kRsvgFiles, kRsvgSymbols, "SVG colour glyphs are drawn from other fonts"};

// In the order of kRsvgSymbols.
struct RsvgCalls {
    // The types come from the library headers, but the addresses are filled in by position. A
    // symbol added or moved here must be added or moved at the same place in kRsvgSymbols, or a
    // call goes through a pointer to another function.
    decltype(&rsvg_handle_new_from_data) handle_new_from_data;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) handle_get_intrinsic_size_in_pixels;
    decltype(&rsvg_handle_get_intrinsic_dimensions) handle_get_intrinsic_dimensions;
    decltype(&rsvg_handle_render_document) handle_render_document;
    decltype(&g_error_free) error_free;
    decltype(&g_object_unref) object_unref;
    decltype(&cairo_image_surface_create) image_surface_create;
    decltype(&cairo_create) create;
    decltype(&cairo_destroy) destroy;
    decltype(&cairo_surface_flush) surface_flush;
    decltype(&cairo_surface_status) surface_status;
    decltype(&cairo_image_surface_get_data) image_surface_get_data;
    decltype(&cairo_image_surface_get_stride) image_surface_get_stride;
    decltype(&cairo_surface_destroy) surface_destroy;
};

// The SVG library, opened on first use, and its calls.
struct {
    Dynlib library;
    RsvgCalls calls;   // filled once library is ready
} g_svg_glyph;

// strchr also finds the terminating zero, so without the first test the end of the text would
// count as white space and the skipping loops would run past it.
bool is_space(char c) { return c && strchr(" \t\n\v\f\r", c) != nullptr; }

// Appends one rule with its own zero-terminated copy of the declarations. On a failed allocation
// it returns false with count unchanged, so the sheet stays valid and can still be freed.
bool push_rule(SvgStyleSheet *sheet, const char *name, size_t name_len, const char *decl, size_t decl_len)
{
    if (sheet->count == sheet->capacity) {
        int cap = sheet->capacity ? sheet->capacity * 2 : 16;
        // The result goes into r first: when realloc fails, the old array is still alive and the
        // sheet must keep pointing at it.
        SvgStyleRule *r = (SvgStyleRule *)realloc(sheet->rules, sizeof(SvgStyleRule) * (size_t)cap);
        if (!r) return false;
        sheet->rules = r, sheet->capacity = cap;
    }
    SvgStyleRule *rule = &sheet->rules[sheet->count];
    // The slot holds uninitialised memory until it is filled. count rises only at the end, so
    // svg_style_sheet_free never meets a half-made rule.
    rule->declarations = (char *)malloc(decl_len + 1);
    if (!rule->declarations) return false;
    memcpy(rule->declarations, decl, decl_len);
    rule->declarations[decl_len] = 0;
    // A class name too long for the field is cut, leaving room for the zero.
    size_t n = std::min(name_len, sizeof rule->name - 1);
    memcpy(rule->name, name, n);
    rule->name[n] = 0;
    sheet->count++;
    return true;
}

// The text between a style element's start and end tags, without a CDATA wrapper.
std::string style_text(const char *open_end, const char *close)
{
    std::string t(open_end, (size_t)(close - open_end));
    size_t a = t.find("<![CDATA[");
    if (a != std::string::npos) {
        // 9 is the length of the opening marker; whatever precedes it goes too.
        t.erase(0, a + 9);
        size_t b = t.rfind("]]>");
        if (b != std::string::npos) t.erase(b);
    }
    return t;
}

} // namespace

// Rules: selectors up to white space, ',' or '{'; only ".class" selectors count
// (at most 32 per rule); the declarations up to '}' go to each of them.
void svg_style_sheet_parse(SvgStyleSheet *sheet, const char *text)
{
    // Appends to what the sheet already holds, so several style elements can share one sheet. For
    // ".a, .b{fill:red}" it pushes a and b, each with its own copy of "fill:red".
    if (!sheet || !text) return;
    const char *p = text;
    for (;;) {
        const char *names[32];
        size_t lens[32];
        int count = 0;
        for (;;) {
            while (is_space(*p) || *p == ',') p++;
            if (!*p) return;   // selectors without a block are dropped
            if (*p == '{') break;
            const char *s = p;
            while (*p && !is_space(*p) && *p != ',' && *p != '{') p++;
            // The stored name lacks the dot, and a lone "." is skipped. "g.a" does not start with
            // a dot and is ignored.
            if (*s == '.' && p - s > 1 && count < 32) names[count] = s + 1, lens[count] = (size_t)(p - s - 1), count++;
        }
        const char *decl = ++p;
        const char *end = strchr(decl, '}');
        // Without a closing brace the declarations run to the end of the text, and parsing stops
        // after this rule.
        size_t n = end ? (size_t)(end - decl) : strlen(decl);
        for (int i = 0; i < count; i++)
            if (!push_rule(sheet, names[i], lens[i], decl, n)) return;
        if (!end) return;
        p = end + 1;
    }
}

// Frees the rules and their declarations, not the sheet struct itself, which is left empty and can
// be filled or freed again.
void svg_style_sheet_free(SvgStyleSheet *sheet)
{
    if (!sheet) return;
    for (int i = 0; i < sheet->count; i++) free(sheet->rules[i].declarations);
    free(sheet->rules);
    *sheet = {};
}

// Copies the document with its style elements emptied, then puts the collected rules, last first,
// into the first of them. Returns a malloc'd string the caller frees, or null for a null document
// or a failed allocation.
char *svg_document_restyle(const char *doc)
{
    if (!doc) return nullptr;
    SvgStyleSheet sheet = {};
    std::string out;
    size_t first_style = std::string::npos;
    const char *p = doc;
    for (;;) {
        const char *open = strstr(p, "<style");
        const char *open_end = open ? strchr(open, '>') : nullptr;
        // Ending the scan here leaves everything from p on, this tag included, to the append after
        // the loop, which copies it unchanged.
        if (!open_end || open_end[-1] == '/') break;
        const char *close = strstr(open_end + 1, "</style>");
        if (!close) break;
        out.append(p, (size_t)(open_end + 1 - p));
        // The offset just behind the first start tag. It stays valid because out only grows at its
        // end until the insert.
        if (first_style == std::string::npos) first_style = out.size();
        svg_style_sheet_parse(&sheet, style_text(open_end + 1, close).c_str());
        // Resumes at the end tag, not behind it, so the tag is copied by the next append while the
        // old rules are left out.
        p = close;
    }
    out.append(p);
    if (first_style != std::string::npos) {
        std::string rules;
        // In CSS the later of two equal rules wins, so reversing makes the earlier one win:
        // ".a{fill:red}.a{fill:blue}" is written blue first, then red, and red applies.
        for (int i = sheet.count - 1; i >= 0; i--)
            rules += std::string(".") + sheet.rules[i].name + "{" + sheet.rules[i].declarations + "}\n";
        out.insert(first_style, rules);
    }
    svg_style_sheet_free(&sheet);
    char *copy = (char *)malloc(out.size() + 1);
    if (copy) memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

// Returns a calloc'd buffer of tightly packed RGBA rows, colour not multiplied by alpha, which the
// caller frees. Null means nothing was drawn, and then out_w and out_h are not written.
unsigned char *svg_render_rgba(const char *doc, int *out_w, int *out_h)
{
    if (!doc || !dynlib_open(&g_svg_glyph.library, &kRsvgLibrary, &g_svg_glyph.calls)) return nullptr;
    const RsvgCalls &lib = g_svg_glyph.calls;
    char *text = svg_document_restyle(doc);
    if (!text) return nullptr;
    GError *err = nullptr;
    RsvgHandle *h = lib.handle_new_from_data((const guint8 *)text, strlen(text), &err);
    free(text);
    if (!h) {
        if (err) lib.error_free(err);
        return nullptr;
    }
    double w = 0, hgt = 0;
    // Fails when the size cannot be told in pixels, as with percentages. The viewBox then supplies
    // the proportions; without one both stay 0 and the drawing below is skipped.
    if (!lib.handle_get_intrinsic_size_in_pixels(h, &w, &hgt)) {
        gboolean has_w, has_h, has_vb;
        RsvgLength lw, lh;
        RsvgRectangle vb;
        lib.handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
        w = has_vb ? vb.width : 0, hgt = has_vb ? vb.height : 0;
    }
    unsigned char *rgba = nullptr;
    if (w > 0 && hgt > 0 && std::isfinite(w) && std::isfinite(hgt)) {
        // Scales the longer side to 64, up or down: 128 by 32 gives s = 0.5 and a 64 by 16 bitmap.
        double s = 64.0 / std::max(w, hgt);
        // The cap at 1e6 comes before the cast, since converting a double too large for int is
        // undefined.
        int bw = std::clamp((int)std::min(ceil(w * s), 1e6), 1, 128);
        int bh = std::clamp((int)std::min(ceil(hgt * s), 1e6), 1, 128);
        cairo_surface_t *surf = lib.image_surface_create(CAIRO_FORMAT_ARGB32, bw, bh);
        cairo_t *cr = lib.create(surf);
        // Uses the unrounded size to keep the proportions: 100 by 30 is drawn at 64 by 19.2 inside
        // a bitmap of 64 by 20.
        RsvgRectangle viewport = {0, 0, w * s, hgt * s};
        bool drawn = lib.handle_render_document(h, cr, &viewport, &err);
        if (err) lib.error_free(err);
        lib.destroy(cr);
        // Cairo requires a flush before the pixels are read directly.
        lib.surface_flush(surf);
        // Cairo reports a failed surface through its status, not a null pointer, so this check
        // also covers the creation above.
        if (drawn && lib.surface_status(surf) == CAIRO_STATUS_SUCCESS) rgba = (unsigned char *)calloc((size_t)bw * bh, 4);
        if (rgba) {
            const unsigned char *data = lib.image_surface_get_data(surf);
            // Cairo may pad its rows, so the source steps by stride while the output steps by bw.
            int stride = lib.image_surface_get_stride(surf);
            for (int y = 0; y < bh; y++)
                for (int x = 0; x < bw; x++) {
                    uint32_t px;
                    // An ARGB32 pixel is a native-endian 32-bit word, so reading it whole lets the
                    // shifts work in either byte order.
                    memcpy(&px, data + (size_t)y * stride + (size_t)x * 4, 4);
                    unsigned a = px >> 24, c[3] = {(px >> 16) & 255, (px >> 8) & 255, px & 255};
                    unsigned char *o = rgba + ((size_t)y * bw + x) * 4;
                    o[3] = (unsigned char)a;
                    // Cairo stores colour multiplied by alpha; this divides it out: 64 at alpha
                    // 128 becomes 64 * 255 / 128 = 127. At alpha 0 the loop is skipped, which
                    // avoids dividing by zero and leaves calloc's zeros.
                    for (int i = 0; i < 3 && a; i++) o[i] = (unsigned char)std::min(255u, c[i] * 255 / a);
                }
            *out_w = bw, *out_h = bh;
        }
        // Only now, because data points into the surface's own memory.
        lib.surface_destroy(surf);
    }
    lib.object_unref(h);
    return rgba;
}
