// Materials and collision modes: names of every code and the forgiving parsers.
#include "world/material.h"

#include <gtest/gtest.h>

// Checks both code tables in each direction: a code must print its name, the name must parse back
// to that code, and a code past the table must print entry 0. The two later tests run lists of
// text and expected code that fix how forgiving the parsers are about case, aliases and trailing
// characters. Null, empty and unknown text also give 0, so that result alone cannot tell a real
// Plastic or cube from a failed parse.
TEST(Material, NamesOfCodes)
{
    const char *names[] = {"Plastic", "Grass", "Dirt", "Rock", "Sand", "Wood", "Metal",
                           "Concrete", "Planks", "Bricks", "LeafyGrass", "Plywood", "Tiles"};
    // The bound is written by hand, so a new material needs its name at the matching index, a
    // higher bound here and a higher first out-of-range code below.
    for (int code = 0; code < 13; code++) {
        EXPECT_STREQ(material_name((MaterialId)code), names[code]);
        EXPECT_EQ(material_from_name(names[code]), code) << names[code];  // names read back
    }
    EXPECT_STREQ(material_name(13), "Plastic");
    EXPECT_STREQ(material_name(255), "Plastic");

    const char *modes[] = {"cube", "sphere", "low", "medium", "high"};
    for (int code = 0; code < 5; code++) {
        EXPECT_STREQ(collision_mode_name((uint8_t)code), modes[code]);
        EXPECT_EQ(collision_mode_from_name(modes[code]), code);
    }
    EXPECT_STREQ(collision_mode_name(5), "cube");
    EXPECT_STREQ(collision_mode_name(200), "cube");
}

TEST(Material, FromName)
{
    // The whole word must match, not a prefix: "concrete</Material>" gives 7 because the word ends
    // at '<', while "Concretes" gives 0.
    struct { const char *text; int code; } cases[] = {
        {nullptr, 0}, {"", 0}, {"Plastic", 0}, {"unobtainium", 0},
        {"Concrete", 7}, {"CEMENT", 7}, {"concrete</Material>", 7}, {"Concretes", 0},
        {"Woodplanks", 5}, {"wood", 5}, {"Slate", 3}, {"cobblestone", 3}, {"Rock", 3},
        {"steel", 6}, {"IRON", 6}, {"brick", 9}, {"Bricks", 9}, {"tile", 12},
        {"LeafyGrass", 10}, {"leafy grass", 0}, {"Grass\n", 1}, {"Sand\t", 4}, {"dirt/", 2},
        {"Plywood\r", 11}, {"Planks", 8},
        {"cobblestonexxxxx", 0},   // the key keeps 15 characters: "cobblestonexxxx"
        {"ROCK ", 3},
    };
    for (auto &c : cases) EXPECT_EQ(material_from_name(c.text), c.code) << (c.text ? c.text : "(null)");
}

TEST(Material, CollisionModeFromName)
{
    // Dashes may stand anywhere, so "m-e-d" reads as "med" and gives 3.
    struct { const char *text; int code; } cases[] = {
        {nullptr, 0}, {"", 0}, {"cube", 0}, {"Box", 0},
        {"Sphere ", 1}, {"sphere</x>", 1},
        {"Low-Precision", 2}, {"low_precision", 2}, {"LOW", 2}, {"lowprecision", 2},
        {"Medium-Precision", 3}, {"med", 3}, {"MEDIUM", 3}, {"m-e-d", 3},
        {"High", 4}, {"high_precision\n", 4}, {"highest", 0},
        // Dropped dashes do not count towards the 31 kept characters.
        {"----------------------------------------high", 4},
    };
    for (auto &c : cases) EXPECT_EQ(collision_mode_from_name(c.text), c.code) << (c.text ? c.text : "(null)");
}
