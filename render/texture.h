// Texture layer: the fallback uploader, textures and atlases from pixels and
// encoded images, the texture size table, and the world's material textures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/picture.h"
#include "world/material.h"

enum { TEXTURE_SIZE_TABLE = 256, MATERIAL_FILE_COUNT = 29 };

struct MaterialTextureSet {
    uint32_t stud, inlet, stud_normal, inlet_normal;   // surface kinds 1 and 2
    uint32_t albedo[MATERIAL_COUNT], normal[MATERIAL_COUNT], specular[MATERIAL_COUNT]; // materials 1..12
    uint32_t black;                                    // 1x1 (0, 0, 0, 255)
    uint8_t loaded;
};

bool texture_upload_with_fallback(int internal_format, int format, int w, int h, const unsigned char *pixels); // level 0 of the bound 2D texture
void texture_upload_mip_chain(const unsigned char *pixels, int w, int h, int channels); // levels 1.. of the bound 2D texture
uint32_t texture_create_from_pixels(const unsigned char *pixels, int w, int h, int channels); // mipmapped, repeat; 0 on failure
uint32_t texture_create_linear_clamped(const unsigned char *rgba, int w, int h); // RGBA, no mipmaps, clamped; 0 on failure
// RGBA, clamped, bilinear in the level nearest the drawn size; levels: the chain
// picture_mip_chain_build made of rgba, or null to build it here. 0 on failure.
uint32_t texture_create_mipmapped_clamped(const unsigned char *rgba, int w, int h, const unsigned char *levels);
void texture_set_nearest_clamped(uint32_t id);                         // crisp, edge-clamped sampling (icons)
uint32_t texture_create_atlas(const unsigned char *pixels, int w, int h, int channels);       // limited to 2048, halves on failure
int texture_atlas_limit(int gl_max);                                   // side limit for a driver maximum
void texture_atlas_fit(int w, int h, int limit, int *out_w, int *out_h); // size after the limit
uint32_t texture_load_from_memory(const unsigned char *bytes, size_t len); // decode flipped, create; 0 on failure
uint32_t texture_load_image(const unsigned char *bytes, size_t len, bool flip, bool linear_clamped, int *w,
                            int *h);                                   // RGBA decode, create, size out (may be null); 0 on failure
void texture_delete(uint32_t *id);                                     // delete a texture and zero the name (0 ignored)
void texture_delete_name(int32_t *id);                                 // the same for a name kept signed

// Download targets: an owner registers the int32 slot that a download fills and
// cancels it before the slot's memory goes away; a late download then only frees its texture.
void *texture_target_register(int32_t *slot);                          // user value for texture_on_image_downloaded
void texture_target_cancel(int32_t *slot);                             // forget every pending target writing to slot
void texture_on_image_downloaded(const char *url, const unsigned char *body, size_t len, void *user); // HttpCallback

void texture_size_register(int32_t id, int32_t w, int32_t h);          // record or update a size
bool texture_get_size(int32_t id, int32_t *w, int32_t *h);             // known size
void texture_set_trilinear_aniso(uint32_t id);                         // trilinear + anisotropy up to 4
void texture_set_repeat(uint32_t id);                                  // repeat wrapping

bool material_textures_load(MaterialTextureSet *set);                  // stud, inlet and material maps + black
void material_textures_free(MaterialTextureSet *set);                  // deletes every texture of the set, zeroes it
uint32_t material_textures_surface_albedo(const MaterialTextureSet *set, int kind); // 1 stud, 2 inlet
uint32_t material_textures_surface_normal(const MaterialTextureSet *set, int kind);
uint32_t material_textures_albedo(const MaterialTextureSet *set, int material);     // 1..12, else 0
uint32_t material_textures_normal(const MaterialTextureSet *set, int material);
uint32_t material_textures_specular(const MaterialTextureSet *set, int material);
extern const char *const material_texture_files[MATERIAL_FILE_COUNT];  // asset paths, in the order of QG_MATERIAL_FILES

// One download callback per material file (user value: the MaterialTextureSet),
// each file with the slot it fills, named by its surface kind or material.
#define QG_MATERIAL_FILES(X) \
    X(stud, stud) X(inlet, inlet) X(stud_normal, stud_normal) X(inlet_normal, inlet_normal) \
    X(grass, albedo[MATERIAL_GRASS]) X(dirt, albedo[MATERIAL_DIRT]) X(rock, albedo[MATERIAL_ROCK]) \
    X(sand, albedo[MATERIAL_SAND]) X(wood, albedo[MATERIAL_WOOD]) X(metal, albedo[MATERIAL_METAL]) \
    X(concrete, albedo[MATERIAL_CONCRETE]) X(planks, albedo[MATERIAL_PLANKS]) X(bricks, albedo[MATERIAL_BRICKS]) \
    X(leafygrass, albedo[MATERIAL_LEAFY_GRASS]) X(plywood, albedo[MATERIAL_PLYWOOD]) X(tiles, albedo[MATERIAL_TILES]) \
    X(grass_normal, normal[MATERIAL_GRASS]) X(dirt_normal, normal[MATERIAL_DIRT]) X(rock_normal, normal[MATERIAL_ROCK]) \
    X(sand_normal, normal[MATERIAL_SAND]) X(wood_normal, normal[MATERIAL_WOOD]) X(metal_normal, normal[MATERIAL_METAL]) \
    X(concrete_normal, normal[MATERIAL_CONCRETE]) X(planks_normal, normal[MATERIAL_PLANKS]) \
    X(bricks_normal, normal[MATERIAL_BRICKS]) X(leafygrass_normal, normal[MATERIAL_LEAFY_GRASS]) \
    X(plywood_normal, normal[MATERIAL_PLYWOOD]) X(tiles_normal, normal[MATERIAL_TILES]) \
    X(metal_specular, specular[MATERIAL_METAL])
#define QG_MATERIAL_CALLBACK(name, slot) \
    void material_tex_loaded_##name(const char *url, const unsigned char *body, size_t len, void *user);
QG_MATERIAL_FILES(QG_MATERIAL_CALLBACK)
#undef QG_MATERIAL_CALLBACK
