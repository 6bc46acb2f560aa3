// Materials and collision modes: code tables and the name parsers that accept
// place-file and script text (any case, synonyms, a raw XML value before its tag).
#include "world/material.h"
#include "platform/utf8.h"

#include <cstring>

// Indexed directly by code, so the order must follow the MATERIAL_ enum. A shorter list would
// still compile and leave null names at its end.
static const char *const MATERIAL_NAMES[MATERIAL_COUNT] = {
    "Plastic", "Grass", "Dirt", "Rock", "Sand", "Wood", "Metal",
    "Concrete", "Planks", "Bricks", "LeafyGrass", "Plywood", "Tiles",
};

static const char *const COLLISION_MODE_NAMES[COLLISION_MODE_COUNT] = {
    "cube", "sphere", "low", "medium", "high",
};

struct NameCode { const char *key; uint8_t code; };

// Keys must be lower case with no blank, "/" or "<", because name_key produces text of that form
// before the comparison. There is no "plastic" row: it falls through lookup to 0, which is
// MATERIAL_PLASTIC.
static const NameCode MATERIAL_KEYS[] = {
    {"grass", MATERIAL_GRASS}, {"dirt", MATERIAL_DIRT},
    {"rock", MATERIAL_ROCK}, {"slate", MATERIAL_ROCK}, {"cobblestone", MATERIAL_ROCK},
    {"sand", MATERIAL_SAND}, {"wood", MATERIAL_WOOD}, {"woodplanks", MATERIAL_WOOD},
    {"metal", MATERIAL_METAL}, {"steel", MATERIAL_METAL}, {"iron", MATERIAL_METAL},
    {"concrete", MATERIAL_CONCRETE}, {"cement", MATERIAL_CONCRETE},
    {"planks", MATERIAL_PLANKS}, {"bricks", MATERIAL_BRICKS}, {"brick", MATERIAL_BRICKS},
    {"leafygrass", MATERIAL_LEAFY_GRASS}, {"plywood", MATERIAL_PLYWOOD},
    {"tiles", MATERIAL_TILES}, {"tile", MATERIAL_TILES},
};

// Keys carry no "-" or "_", since the caller drops them. "cube" is absent because the fallback 0
// is COLLISION_CUBE.
static const NameCode COLLISION_KEYS[] = {
    {"sphere", COLLISION_SPHERE},
    {"low", COLLISION_LOW}, {"lowprecision", COLLISION_LOW},
    {"medium", COLLISION_MEDIUM}, {"med", COLLISION_MEDIUM}, {"mediumprecision", COLLISION_MEDIUM},
    {"high", COLLISION_HIGH}, {"highprecision", COLLISION_HIGH},
};

// Lower-cased key of at most max_len kept bytes, ending at a stop character;
// with drop_dashes, "-" and "_" are skipped and do not count.
static void name_key(const char *text, char *key, int max_len, bool drop_dashes)
{
    int n = 0;
    for (const char *p = text; *p && n < max_len; p++) {
        char c = *p;
        // A stop at "<" or "/" lets raw XML through: "Grass</token>" gives "grass". A leading
        // blank stops at once and gives an empty key.
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '<') break;
        if (drop_dashes && (c == '-' || c == '_')) continue;
        key[n++] = ascii_lower(c);
    }
    key[n] = 0;
}

static uint8_t lookup(const NameCode *table, size_t count, const char *key)
{
    for (size_t i = 0; i < count; i++)
        if (strcmp(table[i].key, key) == 0) return table[i].code;
    // No match and the first enum value share the code 0, so callers cannot tell an unknown name
    // from the default.
    return 0;
}

const char *material_name(MaterialId code)
{
    return code < MATERIAL_COUNT ? MATERIAL_NAMES[code] : MATERIAL_NAMES[0];
}

MaterialId material_from_name(const char *text)
{
    if (!text) return 0;
    char key[16];
    // The limit of 15 leaves one byte of key for the terminator. Dashes are kept here, so
    // "leafy-grass" does not match and gives 0.
    name_key(text, key, 15, false);
    return lookup(MATERIAL_KEYS, sizeof MATERIAL_KEYS / sizeof MATERIAL_KEYS[0], key);
}

uint8_t collision_mode_from_name(const char *text)
{
    if (!text) return 0;
    char key[32];
    // "High-Precision" becomes "highprecision" and gives COLLISION_HIGH. The limit is again one
    // below the buffer size.
    name_key(text, key, 31, true);
    return lookup(COLLISION_KEYS, sizeof COLLISION_KEYS / sizeof COLLISION_KEYS[0], key);
}

const char *collision_mode_name(uint8_t code)
{
    return code < COLLISION_MODE_COUNT ? COLLISION_MODE_NAMES[code] : COLLISION_MODE_NAMES[0];
}
