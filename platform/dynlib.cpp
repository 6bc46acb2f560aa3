// Loading libraries at their first use: dlopen of the first file that opens,
// every function looked up before any is used, one message for a failure.
#include "platform/dynlib.h"
#include "platform/log.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <mutex>

// Serialises first opens: the sound and the decoders are opened from the main
// thread and the shared worker alike.
static struct {
    std::mutex lock;
} g_dynlib;

static bool open_now(Dynlib *lib, const DynlibSpec *spec, void *table)
{
    char why[256] = "no file named";
    void *h = nullptr;
    for (const char *const *f = spec->files; f && *f && !h; f++) {
        h = dlopen(*f, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char *e = dlerror();
            std::snprintf(why, sizeof why, "%s", e ? e : *f);
        }
    }
    if (!h) {
        log_error("%s could not be loaded (%s): %s\n", spec->label, why, spec->without);
        return false;
    }
    int count = 0;
    for (const char *const *s = spec->symbols; s && *s; s++, count++) {
        dlerror();
        void *fn = dlsym(h, *s);
        if (!fn) {
            log_error("%s has no function %s: %s\n", spec->label, *s, spec->without);
            // A partly filled table is never used: the library stays missing.
            std::memset(table, 0, sizeof(void *) * (size_t)count);
            dlclose(h);
            return false;
        }
        std::memcpy((char *)table + sizeof(void *) * (size_t)count, &fn, sizeof fn);
    }
    lib->handle = h;
    return true;
}

bool dynlib_open(Dynlib *lib, const DynlibSpec *spec, void *table)
{
    if (!lib || !spec) return false;
    std::lock_guard<std::mutex> hold(g_dynlib.lock);
    if (lib->state == DYNLIB_UNTRIED) lib->state = open_now(lib, spec, table) ? DYNLIB_READY : DYNLIB_MISSING;
    return lib->state == DYNLIB_READY;
}

int dynlib_keep_loaded(const char *suffix)
{
    struct Names {
        char paths[16][512];
        int count;
        const char *suffix;
    } names = {};
    names.suffix = suffix;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *user) {
            Names *n = (Names *)user;
            size_t len = info->dlpi_name ? std::strlen(info->dlpi_name) : 0, cut = std::strlen(n->suffix);
            if (n->count < 16 && len >= cut && len < sizeof n->paths[0] && std::strcmp(info->dlpi_name + len - cut, n->suffix) == 0)
                std::memcpy(n->paths[n->count++], info->dlpi_name, len + 1);
            return 0;
        },
        &names);
    int kept = 0;
    // RTLD_NOLOAD only finds a library already there; RTLD_NODELETE keeps it past every dlclose.
    for (int i = 0; i < names.count; i++) kept += dlopen(names.paths[i], RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    return kept;
}
