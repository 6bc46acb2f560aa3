// Shared storage from the server's message: records written byte by byte in the
// wire layout, the older short form, names cut to 31 bytes, records past the
// tables' capacity skipped so the parts are read from where they start, and
// messages that end inside a record.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/world_fixture.h"
#include "world/shared_storage.h"

// A model record is a length byte, the name, a two-byte parent and a folder byte, so "Car" takes 1
// + 3 + 2 + 1 = 7 bytes. The length must fit one byte: a name over 255 bytes would announce fewer
// bytes than it writes.
static void put_model(std::vector<uint8_t> &out, const std::string &name, int16_t parent, uint8_t folder)
{
    out.push_back((uint8_t)name.size());
    out.insert(out.end(), name.begin(), name.end());
    put_u16(out, (uint16_t)parent);
    out.push_back(folder);
}

// A part record is 66 bytes plus its name. The order of the pushes is the wire layout itself, so
// moving one shifts each field after it.
static void put_part(std::vector<uint8_t> &out, const std::string &name, uint8_t shape, float x, int16_t parent,
                     float opacity = 1.0f)
{
    out.push_back((uint8_t)name.size());
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(shape);
    out.push_back(1);   // can collide
    out.push_back(3);   // material
    put_f32(out, opacity);
    put_f32(out, 0.25f);
    // Three floats each for position, rotation, size and colour. Only the first varies, so a test
    // can tell its parts apart by position[0].
    const float v[12] = {x, 2, 3, 0, 45, 0, 4, 1, 2, 1, 0.5f, 0};
    for (float f : v) put_f32(out, f);
    put_u32(out, 99);
    put_u16(out, (uint16_t)parent);
}

// The counts are only announced here. Callers append the records themselves, and some send fewer
// than they announce.
static std::vector<uint8_t> header(uint16_t models, uint16_t parts)
{
    std::vector<uint8_t> out;
    put_u16(out, models);
    put_u16(out, parts);
    return out;
}

static void apply(const std::vector<uint8_t> &m) { shared_storage_apply_sync(m.data(), m.size()); }

TEST(SharedStorage, MessageFillsBothTables)
{
    WorldFixture f;
    std::vector<uint8_t> m = header(2, 2);
    put_model(m, "Car", -1, 0);
    // An empty name, expected back as "Model", and a folder byte of 7, expected back as 1.
    put_model(m, "", 0, 7);
    put_part(m, std::string(40, 'W'), 3, 1.5f, 0);
    put_part(m, "", 1, -2.0f, -1, NAN);
    apply(m);
    ASSERT_EQ(shared_storage_model_count(), 2);
    EXPECT_STREQ(shared_storage_get_model(0)->name, "Car");
    EXPECT_EQ(shared_storage_get_model(0)->is_folder, 0);
    EXPECT_STREQ(shared_storage_get_model(1)->name, "Model");
    EXPECT_EQ(shared_storage_get_model(1)->parent, 0);
    EXPECT_EQ(shared_storage_get_model(1)->is_folder, 1);
    ASSERT_EQ(shared_storage_part_count(), 2);
    const SharedStoragePart *w = shared_storage_get_part(0), *p = shared_storage_get_part(1);
    EXPECT_EQ(std::string(w->name), std::string(31, 'W')) << "cut to 31, the body read after all 40 bytes";
    EXPECT_EQ(w->shape, 3);
    EXPECT_EQ(w->can_collide, 1);
    EXPECT_EQ(w->material, 3);
    EXPECT_FLOAT_EQ(w->glow, 0.25f);
    EXPECT_FLOAT_EQ(w->position[0], 1.5f);
    EXPECT_FLOAT_EQ(w->rotation[1], 45.0f);
    EXPECT_FLOAT_EQ(w->size[0], 4.0f);
    EXPECT_FLOAT_EQ(w->colour[1], 0.5f);
    EXPECT_EQ(w->mesh_id, 99);
    EXPECT_EQ(w->parent, 0);
    // The record carries no faces, so they must read 0.
    for (int k = 0; k < 6; k++) EXPECT_EQ(w->faces[k], 0);
    EXPECT_STREQ(p->name, "Part");
    EXPECT_FLOAT_EQ(p->position[0], -2.0f);
    EXPECT_FLOAT_EQ(p->opacity, 0.0f) << "a value that is not a number reads 0";
    EXPECT_EQ(shared_storage_get_part(2), nullptr);
    EXPECT_EQ(shared_storage_get_part(-1), nullptr);

    // The search ignores case. A part comes back as its index, model 0 as -100, and -1 means
    // nothing was found.
    EXPECT_EQ(shared_storage_find(-1, "part"), 1);
    EXPECT_EQ(shared_storage_find(-1, "CAR"), -100);
    EXPECT_EQ(shared_storage_find(-1, ""), -1);
}

// Templates from the server are held as their clones' bodies will be.
TEST(SharedStorage, MessageNumbersAreHeldLikeBodies)
{
    WorldFixture f;
    std::vector<uint8_t> m = header(0, 2);
    // 3e38 is still a finite float, so this tests the limit of 1e6 and not the handling of
    // infinity.
    put_part(m, "Far", 0, 3e38f, -1);
    put_part(m, "Near", 0, -1.5e6f, -1);
    apply(m);
    ASSERT_EQ(shared_storage_part_count(), 2);
    EXPECT_FLOAT_EQ(shared_storage_get_part(0)->position[0], 1e6f);
    EXPECT_FLOAT_EQ(shared_storage_get_part(1)->position[0], -1e6f);
    EXPECT_FLOAT_EQ(shared_storage_get_part(0)->position[1], 2.0f);
}

TEST(SharedStorage, ShortAndEmptyMessagesEmptyTheTables)
{
    WorldFixture f;
    struct { const char *what; std::vector<uint8_t> bytes; } cases[] = {
        {"one byte", {1}}, {"legacy two", {1, 0}}, {"legacy three", {1, 0, 0}}, {"no records", header(0, 0)},
        {"announced, none sent", header(3, 3)},
    };
    for (const auto &c : cases) {
        // The tables are filled again for each case, so the zero counts must come from the message
        // under test.
        std::vector<uint8_t> full = header(1, 1);
        put_model(full, "M", -1, 0);
        put_part(full, "P", 0, 0, -1);
        apply(full);
        ASSERT_EQ(shared_storage_part_count(), 1);
        apply(c.bytes);
        EXPECT_EQ(shared_storage_model_count(), 0) << c.what;
        EXPECT_EQ(shared_storage_part_count(), 0) << c.what;
    }
    // The length claims 10 bytes, but the null pointer must not be read.
    shared_storage_apply_sync(nullptr, 10);
    EXPECT_EQ(shared_storage_part_count(), 0);
}

TEST(SharedStorage, SurplusModelsAreSkippedAndPartsReadFromTheirOffset)
{
    WorldFixture f;
    std::vector<uint8_t> m = header(SHARED_MODEL_MAX + 5, 1);
    // Names run from "M0" upwards and differ in length, so the surplus records can only be skipped
    // by reading each one's own length byte.
    for (int i = 0; i < SHARED_MODEL_MAX + 5; i++) put_model(m, "M" + std::to_string(i), -1, 0);
    put_part(m, "Real", 2, 8.0f, -1);
    apply(m);
    EXPECT_EQ(shared_storage_model_count(), SHARED_MODEL_MAX);
    ASSERT_EQ(shared_storage_part_count(), 1);
    EXPECT_STREQ(shared_storage_get_part(0)->name, "Real");
    EXPECT_FLOAT_EQ(shared_storage_get_part(0)->position[0], 8.0f);
}

TEST(SharedStorage, MessageEndingInsideARecordKeepsTheRecordsBefore)
{
    WorldFixture f;
    std::vector<uint8_t> m = header(1, 3);
    put_model(m, "Only", -1, 1);
    put_part(m, "A", 0, 1, 0);
    put_part(m, "B", 0, 2, 0);
    size_t whole = m.size();
    put_part(m, "C", 0, 3, 0);
    // The cuts fall exactly after B, inside C's rotation (13 bytes precede the twelve floats, and
    // byte 30 is in the fifth), and one byte short of C's end. Each must leave A and B.
    for (size_t cut : {whole, whole + 30, m.size() - 1}) {
        shared_storage_apply_sync(m.data(), cut);
        EXPECT_EQ(shared_storage_model_count(), 1) << cut;
        EXPECT_EQ(shared_storage_part_count(), 2) << cut;
    }
    std::vector<uint8_t> cut_model = header(2, 0);
    put_model(cut_model, "Whole", -1, 0);
    put_model(cut_model, "Cut", -1, 0);
    // This drops the folder byte of "Cut", its last field, so a record lacking a single byte is
    // not counted.
    cut_model.pop_back();
    apply(cut_model);
    EXPECT_EQ(shared_storage_model_count(), 1);
}
