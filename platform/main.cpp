// Entry point of the quilgrove executable: hands the command line to start-up.
#include "platform/app.h"

int main(int argc, char **argv) { return app_main(argc, argv); }
