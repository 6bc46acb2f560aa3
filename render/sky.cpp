// Sky: the day/night model from the time of day and a yaw (sun and moon,
// light, sky and fog colours, skybox amounts) and the skybox draw with its
// optional cloud layer, night cube map, sun and moon sprites.
#include "render/sky.h"

#include "platform/log.h"
#include "render/shader.h"
#include "render/texture.h"

#include <GL/glew.h>
#include <stb_image.h>

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Derives one set of lighting values from the sun's height and hands it to both the scene and the
// skybox shader. The setters wrap their input, store it and run sky_update, which refills the
// directions, colours and amounts that the getters return and sky_draw uploads. That model needs
// no GL and works even if sky_init fails. sky_init must run first with a GL context, since it
// clears the record. The first sky_draw then loads the images and runs the model once more,
// because a night cube map turns the star amount off. Images absent at draw time are replaced by
// one-pixel black textures.
static const char *const k_sky_uniforms[SKY_UNIFORMS] = {
    "u_view", "u_projection", "u_sun_dir", "u_moon_dir", "u_zenith", "u_horizon", "u_ground", "u_sun_col",
    "u_moon_col", "u_star_amt", "u_sun_glow", "u_moon_amt", "u_night_amt", "u_dusk_amt", "u_has_day",
    "u_has_night", "u_has_sun", "u_has_moon", "u_sun_size", "u_moon_size", "u_day", "u_night", "u_sun_tex",
    "u_moon_tex", "u_sky_yaw"};
// These values index both k_sky_uniforms and Sky::loc, so the two lists must keep the same order.
// SU_YAW, the last, is 24 and picks "u_sky_yaw", which matches SKY_UNIFORMS being 25.
enum {
    SU_VIEW, SU_PROJ, SU_SUN_DIR, SU_MOON_DIR, SU_ZENITH, SU_HORIZON, SU_GROUND, SU_SUN_COL, SU_MOON_COL, SU_STAR,
    SU_SUN_GLOW, SU_MOON_AMT, SU_NIGHT_AMT, SU_DUSK_AMT, SU_HAS_DAY, SU_HAS_NIGHT, SU_HAS_SUN, SU_HAS_MOON,
    SU_SUN_SIZE, SU_MOON_SIZE, SU_DAY, SU_NIGHT, SU_SUN_TEX, SU_MOON_TEX, SU_YAW
};

static double clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
// Eases from 0 to 1 with zero slope at both ends, so amounts built on it start and stop without a
// visible kink. Input is clamped first: 0.25 gives 2.5 * 0.0625 = 0.156, and anything above 1
// gives 1.
static double smooth(double x)
{
    x = clamp01(x);
    return (3 - 2 * x) * x * x;
}
// t is not clamped here, so callers pass values already within 0 to 1.
static void lerp3(double out[3], const double a[3], const double b[3], double t)
{
    for (int i = 0; i < 3; i++) out[i] = a[i] + (b[i] - a[i]) * t;
}
static void set3(double out[3], double x, double y, double z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
static void norm3(double v[3])
{
    Vec3 n = vec3_normalize({v[0], v[1], v[2]});
    set3(v, n.x, n.y, n.z);
}

// Everything below follows from S, the unit vector to the sun, and mostly from its height S.y.
// Callers that change time, yaw or night have to run this again, as nothing else refreshes the
// derived fields.
void sky_update(Sky *s)
{
    // The time field can be written without going through sky_set_time, so a non-finite value is
    // caught here too, before it spreads into each colour.
    double t = std::isfinite(s->time) ? s->time : 14.0;
    // 0.2617994 is pi / 12, the angle per hour, with 6:00 as zero. At 6:00 the arc vector is (1,
    // 0, -0.30) on the horizon, at 12:00 it is (0, 1, -0.18) overhead, and at 18:00 it is back on
    // the horizon on the other side.
    double th = (t - 6) * 0.2617994;
    Vec3 b = vec3_normalize({cos(th), sin(th), -0.18 - 0.12 * fabs(cos(th))});
    // The fourth component is 0 because this is a direction, which a translation must not move.
    Vec4d rb = mat4_mul_vec4(mat4_rotation_y(180.0f - s->yaw), b.x, b.y, b.z, 0.0);
    Vec3 S = vec3_normalize({rb.x, rb.y, rb.z});
    set3(s->sun_dir, S.x, S.y, S.z);
    set3(s->moon_dir, -S.x, -S.y, -S.z);
    norm3(s->moon_dir);
    s->ready = 1;
    // D is the daylight share: 0 up to S.y = -0.04 and 1 from 0.34. g is a bell centred on the
    // horizon; 0.0576 is 0.24 squared, so g falls to about 0.37 when the sun is 0.24 above or
    // below it.
    double D = clamp01((S.y + 0.04) / 0.38), g = exp(-S.y * S.y / 0.0576);
    // Night share, zero while the sun is above 0.02 and full from -0.20 down. With the sun exactly
    // on the horizon, D is 0.105 and N is 0.091 * 0.895 = 0.08.
    double N = S.y > 0.02 ? 0 : fmin(1, (0.02 - S.y) / 0.22) * (1 - D);
    // Strength of the orange horizon tint. It needs both low daylight and a sun near the horizon,
    // so it fades towards noon and towards midnight; at S.y = 0 it is about 0.76.
    double K = clamp01(0.85 * (1 - D) * g);
    const double z_day[3] = {0.28 - 0.05 * D, 0.10 + 0.40 * D, 0.32 + 0.60 * D}, z_night[3] = {0.04, 0.08, 0.22};
    lerp3(s->zenith, z_day, z_night, N);
    const double h0[3] = {1.0 - 0.38 * D, 0.38 + 0.40 * D, 0.18 + 0.78 * D}, h_night[3] = {0.06, 0.12, 0.28},
                 tint[3] = {1.0, 0.38, 0.18};
    double h1[3];
    lerp3(h1, h0, h_night, N);
    // The tint goes on after the night blend, so the glow at dusk is not darkened along with the
    // rest of the horizon.
    lerp3(s->horizon, h1, tint, K);
    set3(s->ground, 0.02 + 0.06 * D, 0.04 + 0.12 * D, 0.08 + 0.32 * D);
    set3(s->sun_color, 1.0, 0.55 + 0.41 * D, 0.22 + 0.60 * D);
    set3(s->moon_color, 0.82, 0.86, 0.95);
    // The last factor takes the glow to zero once the sun is 0.08 below the horizon, whatever D
    // and g give.
    s->sun_glow = (float)((0.55 * D + 0.22 + 0.4 * g) * smooth((S.y + 0.08) / 0.26));
    // Runs against the sun: zero while S.y is 0.08 or more, full from -0.18 down.
    s->moon_amt = (float)smooth((0.08 - S.y) / 0.26);
    s->night_amt = (float)N;
    s->dusk_amt = (float)((1 - D) * g);
    // A loaded night cube map replaces the generated stars. Without one they reach full strength
    // at N = 0.74, before the night share itself is full.
    s->star_amt = s->night ? 0.0f : (float)clamp01(1.35 * N);
    // Three cases by sun height: sunlight above 0.02, moonlight from -0.12 down, and a blend
    // between. light_dir is the direction in which the light travels, hence the minus signs here.
    if (S.y > 0.02) {
        set3(s->light_dir, -S.x, -S.y, -S.z);
        norm3(s->light_dir);
        double arg = 1 - S.y / 0.36;
        // w is the warmth of a low sun. From S.y = 0.36 up it is 0 and the colour is k * (1, 0.97,
        // 0.92); near the horizon it approaches 1, which cuts green and blue to about 0.42 and
        // 0.16 of k.
        double w = arg < 0 ? 0 : smooth(arg);
        double k = 0.58 * D + 0.42;
        set3(s->light_color, k, k * (0.97 - 0.55 * w), k * (0.92 - 0.76 * w));
    } else if (S.y <= -0.12) {
        // The moon stands opposite the sun, so light travelling away from the moon runs along S
        // itself.
        set3(s->light_dir, S.x, S.y, S.z);
        norm3(s->light_dir);
        double I = 0.08 * s->moon_amt + 0.26;
        set3(s->light_color, 0.32 * I, 0.48 * I, I);
    } else {
        // f runs from 0 at the moonlight end to 1 at the sunlight end; S.y = -0.05 gives 0.07 /
        // 0.14 = 0.5.
        double f = fmin(1, (S.y + 0.12) / 0.14);
        // A is the sunlight direction with its height fixed at -0.12, so that it still points down
        // when the sun is at or under the horizon. B is the moonlight direction.
        double A[3] = {-S.x, -0.12, -S.z}, B[3] = {S.x, S.y, S.z};
        norm3(A);
        norm3(B);
        double d[3];
        lerp3(d, B, A, f);
        // A and B point in nearly opposite horizontal directions, so halfway through the blend
        // they almost cancel and the vector is only about 0.085 long, pointing nearly straight
        // down. Without this step the light would lose its unit length there.
        norm3(d);
        memcpy(s->light_dir, d, sizeof d);
        set3(s->light_color, 0.0896 + 0.4604 * f, 0.1344 + 0.0966 * f, 0.28 - 0.192 * f);
    }
    // Fog takes the horizon colour so that distant geometry fades into the sky behind it.
    for (int i = 0; i < 3; i++) s->fog[i] = (float)s->horizon[i];
    s->colour_valid = 1;
    s->updated = 1;
}

// Brings a value into one period: for hours, 25 becomes 1 and -1 becomes 23, as fmodf keeps the
// sign and the period is then added. NaN, infinity and magnitudes above 1e8 return bad; at that
// size neighbouring floats are 8 apart and a remainder would mean nothing.
static float wrap(float v, float bad, float period)
{
    if (std::isnan(v) || fabsf(v) > 1e8f) return bad;
    float m = fmodf(v, period);
    return m < 0 ? m + period : m;
}

void sky_set_time(Sky *s, float hours)
{
    float t = wrap(hours, 14.0f, 24.0f);
    // A skipped change is not stored, so a slow clock keeps being compared with the last time used
    // and its small steps add up until they pass the threshold. The ready test forces the first
    // computation.
    if (s->ready && fabsf(t - s->time) < 1e-4f) return;
    s->time = t;
    sky_update(s);
}

// Unlike sky_set_time this has no unchanged test, so each call costs a full update.
void sky_set_yaw(Sky *s, float degrees)
{
    s->yaw = wrap(degrees, 124.6f, 360.0f);
    sky_update(s);
}

// Until the model has run, a fixed daylight is returned, so the scene is lit even then. Its
// direction is the exact opposite of the default in sky_get_sun_dir; change the two together.
void sky_get_light(const Sky *s, double dir[3], double color[3])
{
    const double d0[3] = {-0.7, -0.58, 0.4}, c0[3] = {1.0, 0.98, 0.94};
    if (dir) memcpy(dir, s->ready ? s->light_dir : d0, sizeof d0);
    if (color) memcpy(color, s->ready ? s->light_color : c0, sizeof c0);
}

void sky_get_sun_dir(Vec3 *out, const Sky *s)
{
    *out = s->ready ? vec3_normalize({s->sun_dir[0], s->sun_dir[1], s->sun_dir[2]}) : vec3_normalize({0.7, 0.58, -0.4});
}

// On false the outputs are left untouched, so the caller must have its own colour ready.
bool sky_get_fog_color(const Sky *s, float *r, float *g, float *b)
{
    if (!s->colour_valid) return false;
    if (r) *r = s->fog[0];
    if (g) *g = s->fog[1];
    if (b) *b = s->fog[2];
    return true;
}

// ---- images ------------------------------------------------------------------

void sky_image_box_downscale(const unsigned char *src, int w, int h, unsigned char *dst, int dw, int dh)
{
    image_box_downscale(src, w, h, dst, dw, dh);
}

// Shrinks an image to fit limit, keeping its proportions unless square is set: 2048x1024 with
// limit 512 becomes 512x256. On success *pixels may be a new buffer and the old one is freed, so
// it must come from malloc. On failure the pixels and sizes are unchanged and still belong to the
// caller.
bool sky_image_limit_size(unsigned char **pixels, int *w, int *h, int limit, bool square, const char *name)
{
    int nw = *w, nh = *h;
    if (nw > limit) {
        nh = limit * nh / nw;
        nw = limit;
    }
    if (nh > limit) {
        nw = nw * limit / nh;
        nh = limit;
    }
    // Integer division can reach zero for very thin images: 2000x1 with limit 512 gives a height
    // of 0, raised to 1 here.
    if (nw < 1) nw = 1;
    if (nh < 1) nh = 1;
    // Square takes the shorter side for both. The whole source is still handed to the scaler, so
    // nothing is cropped here.
    if (square) nw = nh = nw < nh ? nw : nh;
    if (nw == *w && nh == *h) return true;
    unsigned char *out = (unsigned char *)malloc((size_t)nw * nh * 4);
    if (!out) return false;
    sky_image_box_downscale(*pixels, *w, *h, out, nw, nh);
    free(*pixels);
    log_info("[Sky] downsampled %s %dx%d -> %dx%d\n", name, *w, *h, nw, nh);
    *pixels = out;
    *w = nw;
    *h = nh;
    return true;
}

// Turns the image within its own buffer, reading from a copy because source and target pixels
// overlap. In mode 1 the right column becomes the top row, in mode 0 the left column does. If the
// copy can't be allocated the image stays as it was.
void sky_image_rotate_square(unsigned char *px, int a, int mode)
{
    size_t n = (size_t)a * a * 4;
    unsigned char *in = (unsigned char *)malloc(n);
    if (!in) return;
    memcpy(in, px, n);
    for (int i = 0; i < a; i++)
        for (int j = 0; j < a; j++) {
            int r = mode == 1 ? j : a - 1 - j;
            int c = (mode & 1) ? a - 1 - i : i;
            memcpy(px + ((size_t)i * a + j) * 4, in + ((size_t)r * a + c) * 4, 4);
        }
    free(in);
}

// Accepts four by three equal square cells: 2048x1536 gives 512, while 2048x1024 fails because
// 1024 does not divide by 3. *cell is written only on success.
bool sky_cross_cell(int w, int h, int *cell)
{
    if (w < 8 || h < 6 || w % 4 || h % 3 || w / 4 != h / 3) return false;
    *cell = w / 4;
    return true;
}

// Decoded RGBA copy of an asset file (malloc'd), or null.
static unsigned char *sky_image_load(const char *path, bool flip, int *w, int *h)
{
    FILE *f = shader_fopen_fallback(path, SIZE_MAX);
    if (!f) return nullptr;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    // ftell returns -1 on failure, so an error and an empty file both leave bytes null and take
    // the same way out.
    unsigned char *bytes = size > 0 ? (unsigned char *)malloc((size_t)size) : nullptr;
    bool ok = bytes && fread(bytes, 1, (size_t)size, f) == (size_t)size;
    fclose(f);
    if (!ok) {
        free(bytes);
        return nullptr;
    }
    unsigned char *px = picture_decode_rgba(bytes, (size_t)size, w, h, flip);
    free(bytes);
    if (!px || *w <= 0 || *h <= 0) {
        if (px) stbi_image_free(px);
        return nullptr;
    }
    // The decoder's buffer is released with stbi_image_free, while sky_image_limit_size and the
    // loaders use plain free. The copy gives them a buffer that matches.
    unsigned char *copy = (unsigned char *)malloc((size_t)*w * *h * 4);
    if (copy) memcpy(copy, px, (size_t)*w * *h * 4);
    stbi_image_free(px);
    return copy;
}

// Returns 0 when the image can't be read, which sky_draw takes as "use the black texture". The
// image is loaded flipped because GL counts 2D texture rows from the bottom.
static uint32_t sky_texture_load(const char *path, int limit, bool mipmaps, bool premultiply)
{
    int w, h;
    unsigned char *px = sky_image_load(path, true, &w, &h);
    if (!px) return 0;
    // The result may be ignored: a failed reduction leaves px, w and h consistent, and the upload
    // uses the full size.
    sky_image_limit_size(&px, &w, &h, limit, false, path);
    // Scales colour by alpha with rounding, so 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
    // Filtering then does not pull in the colour of transparent pixels.
    if (premultiply)
        for (size_t i = 0; i < (size_t)w * h; i++)
            for (int c = 0; c < 3; c++) px[i * 4 + c] = (unsigned char)((px[i * 4 + c] * px[i * 4 + 3] + 127) / 255);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    // A mipmap filter on a texture with one level would make it incomplete, so the filter has to
    // follow the mipmaps flag.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    free(px);
    return t;
}

static void cube_params()
{
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

// Six faces (+X, -X, +Y, -Y, +Z, -Z) from a cross image or six files; 0 when absent.
static uint32_t sky_night_cubemap()
{
    unsigned char *faces[6] = {nullptr};
    int fw[6] = {0}, fh[6] = {0};
    bool have = false;
    int w, h, cell;
    const char *cross_path = "assets/fx/sky/night.png";
    if (unsigned char *img = sky_image_load(cross_path, false, &w, &h)) {
        if (sky_cross_cell(w, h, &cell)) {
            // Column and row of each face's cell, in GL's face order. With 512 pixel cells, face 1
            // at {2, 1} is copied from x = 1024, y = 512.
            static const int pos[6][2] = {{0, 1}, {2, 1}, {1, 0}, {1, 2}, {3, 1}, {1, 1}};
            have = true;
            for (int f = 0; f < 6 && have; f++) {
                faces[f] = (unsigned char *)malloc((size_t)cell * cell * 4);
                if (!faces[f]) {
                    have = false;
                    break;
                }
                fw[f] = fh[f] = cell;
                for (int y = 0; y < cell; y++)
                    memcpy(faces[f] + (size_t)y * cell * 4,
                           img + (((size_t)(pos[f][1] * cell + y)) * w + (size_t)pos[f][0] * cell) * 4, (size_t)cell * 4);
            }
            if (have) {
                sky_image_rotate_square(faces[2], cell, 1);
                sky_image_rotate_square(faces[3], cell, 0);
                log_info("[Sky] cubemap cross %s %dx%d cells %d\n", cross_path, w, h, cell);
            }
        }
        free(img);
    }
    // Also reached when the cross ran out of memory part way, so any faces already cut are freed
    // before the slots are used again.
    if (!have) {
        for (unsigned char *&f : faces) {
            free(f);
            f = nullptr;
        }
        static const char *suffix[6] = {"px", "nx", "py", "ny", "nz", "pz"};
        have = true;
        for (int f = 0; f < 6 && have; f++) {
            char path[128];
            snprintf(path, sizeof path, "assets/fx/sky/night_%s.png", suffix[f]);
            faces[f] = sky_image_load(path, false, &fw[f], &fh[f]);
            have = faces[f] != nullptr;
        }
    }
    uint32_t tex = 0;
    if (have) {
        // GL needs the six faces square and of one size. This makes each one square and at most
        // 512, and the loop after it brings the others to the side of face 0.
        for (int f = 0; f < 6 && have; f++) {
            char name[32];
            snprintf(name, sizeof name, "night[%d]", f);
            have = sky_image_limit_size(&faces[f], &fw[f], &fh[f], 512, true, name);
        }
        int side = fw[0];
        for (int f = 1; f < 6 && have; f++)
            if (fw[f] != side) {
                unsigned char *out = (unsigned char *)malloc((size_t)side * side * 4);
                if (!out) {
                    have = false;
                    break;
                }
                sky_image_box_downscale(faces[f], fw[f], fh[f], out, side, side);
                free(faces[f]);
                faces[f] = out;
                fw[f] = fh[f] = side;
            }
        if (have) {
            // Faces cut from a cross were already turned once above and so end half a turn round;
            // separate files get only this quarter turn.
            sky_image_rotate_square(faces[2], side, 1);
            sky_image_rotate_square(faces[3], side, 0);
            glGenTextures(1, &tex);
            glBindTexture(GL_TEXTURE_CUBE_MAP, tex);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            for (int f = 0; f < 6; f++)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, faces[f]);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            cube_params();
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        }
    }
    // Runs on success and failure alike: GL has its own copy by now, and slots that were never
    // filled are null, which free accepts.
    for (unsigned char *f : faces) free(f);
    return tex;
}

// The record is cleared without deleting anything, so a live Sky must go through sky_shutdown
// first. If the program is missing the rest stays zero, which makes sky_draw return at once and
// the getters use their defaults.
bool sky_init(Sky *s)
{
    memset(s, 0, sizeof *s);
    s->time = 14.0f;
    s->yaw = 124.6f;
    s->program = shader_program_by_name("skybox");
    if (!s->program) return false;
    // Six faces of two triangles give 36 corners of three floats, 108 in all. Each face lists four
    // corners, and the order 0, 1, 2, 0, 2, 3 splits it into its triangles.
    float cube[108];
    static const int faces[6][4][3] = {
        {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}},     {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},     {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
        {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}},     {{1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}}};
    int k = 0;
    for (const auto &f : faces)
        for (int idx : {0, 1, 2, 0, 2, 3})
            for (int a = 0; a < 3; a++) cube[k++] = (float)f[idx][a];
    glGenVertexArrays(1, &s->vao);
    glBindVertexArray(s->vao);
    glGenBuffers(1, &s->vbo);
    glBindBuffer(GL_ARRAY_BUFFER, s->vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof cube, cube, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (int i = 0; i < SKY_UNIFORMS; i++) s->loc[i] = glGetUniformLocation(s->program, k_sky_uniforms[i]);
    const unsigned char black[4] = {0, 0, 0, 255};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &s->black_2d);
    glBindTexture(GL_TEXTURE_2D, s->black_2d);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenTextures(1, &s->black_cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, s->black_cube);
    for (int f = 0; f < 6; f++)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
    cube_params();
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Filters across face borders; otherwise the cube's edges could show as lines in the sky.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    s->drawable = 1;
    sky_update(s);
    return true;
}

// A location of -1 means the linked program has no such uniform in use. The program must be
// current when this is called.
static void u3(GLint l, const double v[3])
{
    if (l >= 0) glUniform3f(l, (float)v[0], (float)v[1], (float)v[2]);
}
static void u1(GLint l, float v)
{
    if (l >= 0) glUniform1f(l, v);
}

// The images hold several megabytes once decoded; only the game view draws the
// sky, so they are read on its first draw rather than at start-up.
static void sky_load_textures(Sky *s)
{
    // Set before the loads, so a missing image is tried once and not again on every frame.
    s->textures_loaded = 1;
    s->clouds = sky_texture_load("assets/fx/sky/clouds.png", 512, true, false);
    if (!s->clouds) s->clouds = sky_texture_load("assets/fx/sky/sky_py.png", 512, true, false);
    s->night = sky_night_cubemap();
    s->sun = sky_texture_load("assets/fx/sky/sun.png", 128, true, false);
    s->moon = sky_texture_load("assets/fx/sky/moon.png", 512, false, true);
    sky_update(s);   // the star amount depends on whether there is a night map
    log_info("[Sky] textures clouds=%u night=%u sun=%u moon=%u\n", s->clouds, s->night, s->sun, s->moon);
}

// Paints with depth test and depth writes off, so it covers what is already in the target and has
// to come before the scene's geometry. Culling is off because the camera sits inside the cube.
void sky_draw(Sky *s, const float view[16], const float projection[16])
{
    if (!s->drawable || !s->program) return;
    if (!s->textures_loaded) sky_load_textures(s);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glUseProgram(s->program);
    u3(s->loc[SU_SUN_DIR], s->sun_dir);
    u3(s->loc[SU_MOON_DIR], s->moon_dir);
    u3(s->loc[SU_ZENITH], s->zenith);
    u3(s->loc[SU_HORIZON], s->horizon);
    u3(s->loc[SU_GROUND], s->ground);
    u3(s->loc[SU_SUN_COL], s->sun_color);
    u3(s->loc[SU_MOON_COL], s->moon_color);
    u1(s->loc[SU_STAR], s->star_amt);
    u1(s->loc[SU_SUN_GLOW], s->sun_glow);
    u1(s->loc[SU_MOON_AMT], s->moon_amt);
    u1(s->loc[SU_NIGHT_AMT], s->night_amt);
    u1(s->loc[SU_DUSK_AMT], s->dusk_amt);
    u1(s->loc[SU_HAS_DAY], s->clouds ? 1.0f : 0.0f);
    u1(s->loc[SU_HAS_NIGHT], s->night ? 1.0f : 0.0f);
    u1(s->loc[SU_HAS_SUN], s->sun ? 1.0f : 0.0f);
    u1(s->loc[SU_HAS_MOON], s->moon ? 1.0f : 0.0f);
    u1(s->loc[SU_SUN_SIZE], 0.16f);
    u1(s->loc[SU_MOON_SIZE], 0.042f);
    u1(s->loc[SU_YAW], s->yaw);
    // Each sampler has its own unit, as GL refuses to draw when a 2D and a cube sampler share one.
    // The black fallback keeps every sampler on a complete texture of the right kind.
    const struct { int unit; GLenum target; uint32_t tex, fallback; int loc; } units[4] = {
        {11, GL_TEXTURE_2D, s->clouds, s->black_2d, SU_DAY},
        {12, GL_TEXTURE_CUBE_MAP, s->night, s->black_cube, SU_NIGHT},
        {13, GL_TEXTURE_2D, s->sun, s->black_2d, SU_SUN_TEX},
        {14, GL_TEXTURE_2D, s->moon, s->black_2d, SU_MOON_TEX}};
    for (const auto &u : units) {
        glActiveTexture(GL_TEXTURE0 + u.unit);
        glBindTexture(u.target, u.tex ? u.tex : u.fallback);
        if (s->loc[u.loc] >= 0) glUniform1i(s->loc[u.loc], u.unit);
    }
    float v[16];
    memcpy(v, view, sizeof v);
    // Drops the translation of the column-major view matrix, keeping the cube centred on the
    // camera so the sky turns with the view but never comes nearer.
    v[12] = v[13] = v[14] = 0;
    if (s->loc[SU_VIEW] >= 0) glUniformMatrix4fv(s->loc[SU_VIEW], 1, GL_FALSE, v);
    if (s->loc[SU_PROJ] >= 0) glUniformMatrix4fv(s->loc[SU_PROJ], 1, GL_FALSE, projection);
    glBindVertexArray(s->vao);
    glDrawArrays(GL_TRIANGLES, 0, 36);
    glBindVertexArray(0);
    for (int i = 3; i >= 0; i--) {
        glActiveTexture(GL_TEXTURE0 + units[i].unit);
        glBindTexture(units[i].target, 0);
    }
    // Units 0 to 3 are left with black 2D textures and no cube map, so later draws don't sample
    // something left over from before.
    for (int u = 0; u < 4; u++) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        glBindTexture(GL_TEXTURE_2D, s->black_2d);
    }
    glActiveTexture(GL_TEXTURE0);
    // These are fixed values, not the state found on entry; a caller that wants something else
    // must set it after the call.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
}

// Needs the GL context still current. Clearing the record at the end drops the deleted names, and
// a later sky_draw then returns at once.
void sky_shutdown(Sky *s)
{
    if (!s) return;
    glUseProgram(0);
    if (s->program) glDeleteProgram(s->program);
    if (s->vao) glDeleteVertexArrays(1, &s->vao);
    if (s->vbo) glDeleteBuffers(1, &s->vbo);
    uint32_t *textures[] = {&s->clouds, &s->night, &s->sun, &s->moon, &s->black_cube, &s->black_2d};
    for (uint32_t *t : textures) texture_delete(t);
    memset(s, 0, sizeof *s);
}
