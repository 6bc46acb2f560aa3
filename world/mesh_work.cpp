// Mesh work beside the frame: levels of detail made on the shared worker, and the
// download bodies and shipped files the owners' jobs read there.
#include "world/mesh_work.h"

#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/http.h"
#include "platform/worker.h"

bool mesh_lod_build(const Mesh *full, int32_t budget, Mesh *lod)
{
    *lod = {};
    if (!full || !full->vertex_count || !full->index_count) return false;
    if (budget <= 0 || (uint64_t)budget >= full->index_count / 3) return true;
    if (!mesh_copy(full, lod)) return true;   // without memory for a copy the full mesh is drawn
    mesh_decimate(lod, budget);
    if (lod->vertex_count && lod->index_count) return true;
    mesh_free(lod);
    return false;
}

bool mesh_lod_build_keep(const Mesh *full, int32_t budget, Mesh *lod, GpuMesh *keep)
{
    if (!mesh_lod_build(full, budget, lod)) return false;
    render_mesh_bounds(keep, full->positions, (int64_t)full->vertex_count);
    render_mesh_keep_cpu_copy(keep, full);
    return true;
}

bool mesh_lod_make(MeshLod *m, int32_t budget)
{
    mesh_free(&m->lod);
    m->budget = budget;
    return mesh_lod_build_keep(&m->full, budget, &m->lod, &m->keep);
}

void mesh_lod_free(MeshLod *m)
{
    if (!m) return;
    mesh_free(&m->full);
    mesh_free(&m->lod);
    std::free(m->keep.cpu_positions);
    std::free(m->keep.cpu_indices);
    *m = {};
}

struct LodJob {
    MeshLod result;
    MeshLodReady ready;
    void *user;
    uint8_t made;                  // mesh_lod_make succeeded
};

static void lod_work(void *p)
{
    LodJob *j = (LodJob *)p;
    j->made = mesh_lod_make(&j->result, j->result.budget) ? 1 : 0;
}

static void lod_discard(void *p)
{
    LodJob *j = (LodJob *)p;
    mesh_lod_free(&j->result);
    std::free(j);
}

static void lod_finish(void *p)
{
    LodJob *j = (LodJob *)p;
    MeshLod result = j->result;
    MeshLodReady ready = j->ready;
    void *user = j->user;
    bool made = j->made;
    std::free(j);
    ready(user, &result, made);
}

bool mesh_lod_submit(Mesh *full, int32_t budget, MeshLodReady ready, void *user)
{
    if (!full || !ready) return false;
    LodJob *j = (LodJob *)std::calloc(1, sizeof *j);
    if (!j) return false;
    j->result.full = *full;
    j->result.budget = budget;
    j->ready = ready;
    j->user = user;
    if (!worker_submit(lod_work, lod_finish, lod_discard, j)) {
        std::free(j);
        return false;
    }
    *full = {};
    return true;
}

// The job to the worker; when its queue is full the work and the finish run here.
static void text_give(MeshTextJob *job, MeshJobFn work, MeshJobFn finish, MeshJobFn discard)
{
    if (worker_submit(work, finish, discard, job)) return;
    work(job);   // the worker's queue is full: read here
    finish(job);
}

bool mesh_text_submit(MeshTextJob *job, const unsigned char *body, size_t length, MeshJobFn work, MeshJobFn finish,
                      MeshJobFn discard)
{
    if (!job || !body || !length) return false;
    job->text = http_take_body(body);
    if (!job->text) {
        job->text = (unsigned char *)std::malloc(length);
        if (!job->text) return false;
        std::memcpy(job->text, body, length);
    }
    job->length = length;
    text_give(job, work, finish, discard);
    return true;
}

// On the worker: the first of the job's files that reads and is not empty, then the owner's work.
static void file_work(void *p)
{
    MeshTextJob *job = (MeshTextJob *)p;
    for (const char *path : job->path)
        if (!job->text && path[0]) job->text = (unsigned char *)platform_read_file_nonempty(path, &job->length);
    job->work(job);
}

bool mesh_file_submit(MeshTextJob *job, const char *path, const char *fallback, MeshJobFn work, MeshJobFn finish,
                      MeshJobFn discard)
{
    if (!job || !path || !path[0] || !work) return false;
    const char *paths[2] = {path, fallback ? fallback : ""};
    for (int i = 0; i < 2; i++)
        if (std::strlen(paths[i]) >= sizeof job->path[i]) return false;
    for (int i = 0; i < 2; i++) std::strcpy(job->path[i], paths[i]);
    job->text = nullptr;
    job->length = 0;
    job->work = work;
    text_give(job, file_work, finish, discard);
    return true;
}
