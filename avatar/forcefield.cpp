// Spawn force fields: the shell mesh read from "assets/forcefield.obj" (parsed on
// the worker), its own program from the shader cache, and the additive draw that
// fades the shell out over its last 0.45 s. Leaves the GL state as the world pass expects it.
#include <algorithm>
#include <cstdlib>

#include "avatar/avatar.h"
#include "platform/files.h"
#include "platform/log.h"
#include "world/mesh_work.h"
#include "render/gl_util.h"

#include <GL/glew.h>

// The force field's mesh and program.
static struct {
    GpuMesh mesh;
    uint8_t mesh_ready;
    uint32_t generation;   // advanced by each read and by the release: a read that comes back later is dropped
    ShaderProgram program;
} g_forcefield;

float forcefield_alpha(double t)
{
    if (!(t > 0.02)) return 0.0f;
    double a = std::min(0.5 * t, 1.0);
    if (t < 0.45) a = (t / 0.45) * 0.5 * t;
    return (float)(0.95 * a);
}

void forcefield_init()
{
    if (!g_forcefield.program.id && !shader_load_simple(&g_forcefield.program, "forcefield"))
        log_error("[Avatar] force field program missing: no force fields\n");
    if (!g_forcefield.mesh_ready) avatar_fetch("assets/forcefield.obj", forcefield_mesh_loaded, nullptr);
}

// The shell read on the worker; uploaded by the finish when no later read or
// release came first.
struct ShellRead {
    MeshTextJob body;      // first: the text the worker reads
    uint32_t generation;
    Mesh mesh;
    bool parsed;
};

static void shell_work(void *p)
{
    ShellRead *r = (ShellRead *)p;
    r->parsed = obj_parse((const char *)r->body.text, r->body.length, &r->mesh);
    free(r->body.text);
    r->body.text = nullptr;
}

static void shell_discard(void *p)
{
    ShellRead *r = (ShellRead *)p;
    free(r->body.text);
    mesh_free(&r->mesh);
    free(r);
}

static void shell_finish(void *p)
{
    ShellRead *r = (ShellRead *)p;
    if (r->parsed && r->generation == g_forcefield.generation) {
        render_mesh_free(&g_forcefield.mesh);
        g_forcefield.mesh = {};
        g_forcefield.mesh_ready = render_mesh_upload(&r->mesh, &g_forcefield.mesh) ? 1 : 0;
    }
    shell_discard(r);
}

void forcefield_mesh_loaded(const char *, const unsigned char *body, size_t len, void *)
{
    if (!body || len < 8) {
        log_error("[Avatar] force field mesh missing\n");
        return;
    }
    ShellRead *r = (ShellRead *)calloc(1, sizeof *r);
    if (r) r->generation = ++g_forcefield.generation;
    if (r && mesh_text_submit(&r->body, body, len, shell_work, shell_finish, shell_discard)) return;
    free(r);
    log_error("[Avatar] force field mesh missing\n");
}

bool forcefield_ready() { return g_forcefield.mesh_ready && g_forcefield.program.id; }

void forcefield_draw(Renderer *r, const float view[16], const float proj[16], double t, const double position[3])
{
    if (t <= 0.02 || !forcefield_ready() || !view || !proj) return;
    const ShaderProgram *p = &g_forcefield.program;
    // The fog target (attachment 1) gets no output from this program: keep it untouched.
    bool fog_target = r && r->scene_active && r->scene_fog;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glDepthMask(GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    if (fog_target) glColorMaski(1, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    shader_use(p);
    Mat4 model = mat4_multiply(mat4_translation({position[0], position[1], position[2]}),
                               mat4_scaling({0.68, 0.68, 0.68}));
    Mat4 v;
    std::copy(view, view + 16, v.m);
    Mat4 inv = mat4_inverse(v);
    gl_uniform_mat4(p->u_model, model.m);
    gl_uniform_mat4(p->u_view, view);
    gl_uniform_mat4(p->u_projection, proj);
    if (p->u_camera_pos >= 0) glUniform3f(p->u_camera_pos, inv.m[12], inv.m[13], inv.m[14]);
    if (p->u_color >= 0) glUniform3f(p->u_color, 0.35f, 0.85f, 1.0f);
    if (p->u_time >= 0) glUniform1f(p->u_time, (float)platform_time());
    if (p->u_alpha >= 0) glUniform1f(p->u_alpha, forcefield_alpha(t));
    glBindVertexArray(g_forcefield.mesh.vao);
    glDrawElements(GL_TRIANGLES, (GLsizei)g_forcefield.mesh.index_count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    if (r) r->stat_draw_calls++;
    if (fog_target) glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void forcefield_release()
{
    render_mesh_free(&g_forcefield.mesh);
    g_forcefield.mesh = {};
    g_forcefield.mesh_ready = 0;
    g_forcefield.generation++;
    shader_destroy(&g_forcefield.program);
}
