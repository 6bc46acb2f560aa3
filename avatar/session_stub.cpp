// Stand-in for the game session's view records (see session_stub.h).
#include "avatar/session_stub.h"

static SessionView g_view;

SessionView *session_view() { return &g_view; }
