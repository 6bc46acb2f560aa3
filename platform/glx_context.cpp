// GLX context creation on a window that is already mapped (see glx_context.h).
#include "platform/glx_context.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <cstring>

// The X display, window and GL context made for the client's window.
static struct {
    Display *display;
    Window window;
    // Non-null marks the whole record as valid: it is set only once creation has fully succeeded,
    // and the functions below test it before using the display or window.
    GLXContext context;
    bool x_error;          // set by the error handler while a creation call runs
} g_glx;

// Only records the error; Xlib ignores the return value. glx_context_create reads the flag after
// an XSync, when errors of the requests sent so far have arrived.
static int note_x_error(Display *, XErrorEvent *)
{
    g_glx.x_error = true;
    return 0;
}

// Whole-word match in a space-separated extension list.
static bool has_extension(const char *list, const char *name)
{
    size_t n = std::strlen(name);
    // A null list gives false. A partial hit is stepped over and the search goes on:
    // "GLX_ARB_create_context" also matches the start of "GLX_ARB_create_context_profile", but
    // p[22] is '_' there, so it does not count.
    for (const char *p = list; p && (p = std::strstr(p, name)); p += n) {
        bool starts = p == list || p[-1] == ' ';
        bool ends = p[n] == ' ' || p[n] == 0;
        if (starts && ends) return true;
    }
    return false;
}

// A double-buffered RGB config of the window's own visual, single-sampled when
// one is offered (multisampling is done in the renderer's targets).
static bool pick_config(Display *d, int screen, VisualID visual, int stencil, GLXFBConfig *out)
{
    // The sizes are minimums, so several configs may come back; the loop below narrows them to the
    // window's visual.
    const int attribs[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                           GLX_X_RENDERABLE, True, GLX_DOUBLEBUFFER, True,
                           GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                           GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, stencil, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(d, screen, attribs, &count);
    if (!configs) return false;
    int best = -1;
    for (int i = 0; i < count; i++) {
        XVisualInfo *vi = glXGetVisualFromFBConfig(d, configs[i]);
        // The window already exists with its visual, and making a context current on it with a
        // config of another visual would fail with a BadMatch error.
        bool same = vi && vi->visualid == visual;
        if (vi) XFree(vi);
        if (!same) continue;
        int samples = 0;
        glXGetFBConfigAttrib(d, configs[i], GLX_SAMPLE_BUFFERS, &samples);
        if (samples == 0) {
            best = i;
            break;
        }
        // Remembers the first multisampled match as the fallback, while the search goes on for a
        // single-sampled one.
        if (best < 0) best = i;
    }
    if (best >= 0) *out = configs[best];
    XFree(configs);
    return best >= 0;
}

bool glx_context_create(GLFWwindow *window, const GlxContextAsk *ask)
{
    // One context at a time: a second call fails until glx_context_destroy has cleared the record.
    if (g_glx.context || !window || !ask) return false;
    Display *d = glfwGetX11Display();
    Window win = glfwGetX11Window(window);
    int error_base = 0, event_base = 0;
    if (!d || !win || !glXQueryExtension(d, &error_base, &event_base)) return false;
    int screen = DefaultScreen(d);
    const char *extensions = glXQueryExtensionsString(d, screen);
    // The extension string is checked before the lookup below, since glXGetProcAddressARB may
    // return a non-null pointer for a function the display does not support.
    if (!has_extension(extensions, "GLX_ARB_create_context")) return false;
    if (ask->core && !has_extension(extensions, "GLX_ARB_create_context_profile")) return false;
    auto create = (PFNGLXCREATECONTEXTATTRIBSARBPROC)glXGetProcAddressARB((const GLubyte *)"glXCreateContextAttribsARB");
    if (!create) return false;

    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, win, &wa)) return false;
    GLXFBConfig config;
    if (!pick_config(d, screen, XVisualIDFromVisual(wa.visual), ask->stencil_bits, &config)) return false;

    const int profile = ask->core ? GLX_CONTEXT_CORE_PROFILE_BIT_ARB : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB;
    const int attribs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, ask->major, GLX_CONTEXT_MINOR_VERSION_ARB, ask->minor,
                           GLX_CONTEXT_PROFILE_MASK_ARB, profile, None};
    // A refused context is an X protocol error, which Xlib's default handler
    // would turn into an exit: catch it for the length of the call.
    XSync(d, False);
    // Cleared after the sync, so errors of earlier requests have already gone to the previous
    // handler and are not blamed on this context.
    g_glx.x_error = false;
    int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(note_x_error);
    GLXContext context = create(d, config, nullptr, True, attribs);
    // Errors arrive asynchronously; this round trip brings in any from the creation before the
    // next line reads the flag.
    XSync(d, False);
    bool current = context && !g_glx.x_error && glXMakeCurrent(d, win, context);
    // Collects errors of making it current while note_x_error is still installed; the previous
    // handler returns only after that.
    XSync(d, False);
    XSetErrorHandler(previous);
    if (!current || g_glx.x_error) {
        if (context) {
            // Unbound first, because GLX puts off destroying a context while it is current.
            glXMakeCurrent(d, None, nullptr);
            glXDestroyContext(d, context);
        }
        return false;
    }
    g_glx.display = d;
    g_glx.window = win;
    g_glx.context = context;
    return true;
}

bool glx_context_active() { return g_glx.context != nullptr; }

void glx_context_make_current()
{
    if (g_glx.context) glXMakeCurrent(g_glx.display, g_glx.window, g_glx.context);
}

void glx_context_swap()
{
    if (g_glx.context) glXSwapBuffers(g_glx.display, g_glx.window);
}

void glx_context_swap_interval(int interval)
{
    if (!g_glx.context) return;
    const char *extensions = glXQueryExtensionsString(g_glx.display, DefaultScreen(g_glx.display));
    // The EXT call names the window, while the MESA one acts on the current context, so ours must
    // be current for it. With neither extension the interval stays as it was.
    if (has_extension(extensions, "GLX_EXT_swap_control")) {
        auto set = (PFNGLXSWAPINTERVALEXTPROC)glXGetProcAddressARB((const GLubyte *)"glXSwapIntervalEXT");
        if (set) set(g_glx.display, g_glx.window, interval);
    } else if (has_extension(extensions, "GLX_MESA_swap_control")) {
        auto set = (PFNGLXSWAPINTERVALMESAPROC)glXGetProcAddressARB((const GLubyte *)"glXSwapIntervalMESA");
        if (set) set((unsigned)interval);
    }
}

void glx_context_destroy()
{
    if (!g_glx.context) return;
    if (glXGetCurrentContext() == g_glx.context) glXMakeCurrent(g_glx.display, None, nullptr);
    glXDestroyContext(g_glx.display, g_glx.context);
    // Emptying the record makes a second destroy do nothing and lets glx_context_create run again.
    g_glx = {};
}

void *glx_proc_address(const char *name)
{
    return name ? (void *)glXGetProcAddressARB((const GLubyte *)name) : nullptr;
}

// Counts a context made by anyone, GLFW included, unlike glx_context_active, which looks only at
// the one created here.
bool glx_any_current() { return glXGetCurrentContext() != nullptr; }
