// The one view record (see session_view.h).
#include "avatar/session_view.h"

// The last frame's view and projection, the free camera and the remote players.
static SessionView g_session_view;

SessionView *session_view() { return &g_session_view; }
