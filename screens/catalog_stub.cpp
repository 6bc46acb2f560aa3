// Stand-in: the catalog's item view only notes the id. Delete with it.
#include "screens/catalog_stub.h"

static int32_t g_catalog_item;

void catalog_open_item(int32_t item_id) { g_catalog_item = item_id; }
int32_t catalog_stub_last_item() { return g_catalog_item; }
void catalog_stub_clear() { g_catalog_item = 0; }
