// Materials and collision modes: the codes, display names and forgiving name
// parsers shared by the world model, the place reader, the renderer and scripts.
#pragma once

#include <cstdint>

typedef uint8_t MaterialId;  // 0..12; anything above 12 reads as 0 (Plastic)

enum : uint8_t {
    MATERIAL_PLASTIC = 0, MATERIAL_GRASS, MATERIAL_DIRT, MATERIAL_ROCK, MATERIAL_SAND,
    MATERIAL_WOOD, MATERIAL_METAL, MATERIAL_CONCRETE, MATERIAL_PLANKS, MATERIAL_BRICKS,
    MATERIAL_LEAFY_GRASS, MATERIAL_PLYWOOD, MATERIAL_TILES,
    MATERIAL_COUNT
};

enum : uint8_t {
    COLLISION_CUBE = 0, COLLISION_SPHERE, COLLISION_LOW, COLLISION_MEDIUM, COLLISION_HIGH,
    COLLISION_MODE_COUNT
};

const char *material_name(MaterialId code);         // "Plastic".."Tiles"; "Plastic" above 12
MaterialId material_from_name(const char *text);    // 0..12; 0 for null, empty or unknown
uint8_t collision_mode_from_name(const char *text); // 0..4; 0 for null, empty or unknown
const char *collision_mode_name(uint8_t code);      // "cube".."high"; "cube" above 4
