// Start-up of the client (placeholder until the application shell lands).
#include "platform/app.h"

#include <cstdio>

int app_main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "quilgrove: start-up is not built yet\n");
    return 1;
}
