// Menus and service screens as start-up and the main loop see them: the home
// screen record and its sign-in fields, the loading screen and the
// benchmark's frame cap.
#pragma once

#include "screens/home.h"
#include "screens/status.h"
