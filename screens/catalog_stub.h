// Stand-in for the catalog's item view until the catalog lands: the item asked
// for is only noted. Delete with it.
#pragma once

#include <cstdint>

void catalog_open_item(int32_t item_id);    // show one item's purchase view
int32_t catalog_stub_last_item();           // the last id asked for, 0 none (tests)
void catalog_stub_clear();
