// The one view record (see session_view.h).
#include "avatar/session_view.h"

static SessionView g_view;

SessionView *session_view() { return &g_view; }
