// Stand-in for the HTTP client until it lands; delete with it.
#include "platform/http.h"

void http_pump_completions() {}
