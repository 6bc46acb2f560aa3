// Mesh work beside the frame: a mesh's level of detail for a triangle budget (its
// decimated copy) made on the shared worker (platform/worker), from a full mesh
// or after the owner's job has read OBJ text there. The owner's finish, on the
// main thread, checks its request tag, uploads and swaps. Holds no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "world/gpu.h"
#include "world/mesh.h"

// A mesh and the level of detail made from it for a budget: lod holds the
// decimated copy, or nothing when the budget keeps every triangle (then the
// full mesh is drawn).
struct MeshLod {
    Mesh full;
    Mesh lod;
    int32_t budget;                // triangles; 0 none
    GpuMesh keep;                  // bounds and CPU copy of full for the GPU record (no GL names)
};

// A finished re-decimation on the main thread: the result is the callee's to keep
// or free (mesh_lod_free); user is the value given with the job (a request tag);
// made is false when decimation left nothing (as mesh_lod_make).
typedef void (*MeshLodReady)(void *user, MeshLod *result, bool made);

bool mesh_lod_build(const Mesh *full, int32_t budget, Mesh *lod); // any thread: the decimated copy into an empty lod
                                                     // (left empty when the budget keeps every triangle);
                                                     // false for an empty mesh or when decimation left nothing
bool mesh_lod_build_keep(const Mesh *full, int32_t budget, Mesh *lod, GpuMesh *keep); // the same, and keep's
                                                     // bounds and CPU copy of full made (keep starts zeroed)
bool mesh_lod_make(MeshLod *m, int32_t budget);      // the same for the record's full mesh, budget noted, keep made
void mesh_lod_free(MeshLod *m);                      // both meshes and keep's copy, record zeroed
// Re-decimation on the worker: full is moved into the job (left empty) and ready
// runs when its level of detail for budget is made. False: the worker took
// nothing and full is as it was.
bool mesh_lod_submit(Mesh *full, int32_t budget, MeshLodReady ready, void *user);
// A job of the worker that reads a downloaded body or a file shipped with the
// client: its record starts with this; the work frees the text once read, the
// discard whatever is left.
enum { MESH_PATH_MAX = 256 };
typedef void (*MeshJobFn)(void *job);
struct MeshTextJob {
    unsigned char *text;           // taken from the HTTP client when it is the body being delivered, else copied;
                                   // a file job's, read on the worker (null there: no file could be read)
    size_t length;
    char path[2][MESH_PATH_MAX];   // a file job: the file, and the one read when it is missing or empty ("" none)
    MeshJobFn work;                // a file job: the owner's work, run once the file is read
};
// The body's text into the job, which goes to the worker: finish runs on the main
// thread (discard instead when the worker stops first). False: no text could be had
// and nothing was given (the caller still owns the job). When the worker's queue is
// full the work and the finish run here, before this returns.
bool mesh_text_submit(MeshTextJob *job, const unsigned char *body, size_t length, MeshJobFn work, MeshJobFn finish,
                      MeshJobFn discard);
// The same for a file: the worker reads path (or fallback, may be null, when path
// is missing or empty) into the job's text, then runs work, which also runs when
// neither could be read (text null). False: a path too long, nothing given.
bool mesh_file_submit(MeshTextJob *job, const char *path, const char *fallback, MeshJobFn work, MeshJobFn finish,
                      MeshJobFn discard);
