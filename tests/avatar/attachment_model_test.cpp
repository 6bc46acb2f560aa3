// Attachment models read without GL: objects split by name, glow points and
// their colours from the texture, bad indices, texture kept across reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "avatar/avatar.h"

namespace {

const char *TRI = "f -3 -2 -1\n";

std::string tri_at(double x, double y, double z)
{
    char buf[160];
    snprintf(buf, sizeof buf, "v %g %g %g\nv %g %g %g\nv %g %g %g\n", x, y, z, x + 1, y, z, x, y + 1, z);
    return std::string(buf) + TRI;
}

struct Model {
    AttachmentModel m = {};
    ~Model() { attachment_model_free(&m); }
    void read(const std::string &s) { attachment_model_parse_obj(&m, s.data(), s.size()); }
};

TEST(AttachmentNames, SuffixesAndExactNames)
{
    struct Case {
        const char *name;
        int base, part;
    } cases[] = {
        {"Hat.001", 3, 0}, {"Handle", 6, 2}, {"hat", 3, -1}, {"Torso.12", 5, 1}, {"LeftLeg.", 8, -1},
        {"123", 3, -1}, {"RightArm.0x", 11, -1}, {"LeftArm", 7, 3}, {"RightLeg.7", 8, 4},
    };
    for (const Case &c : cases) {
        int n = (int)strlen(c.name);
        EXPECT_EQ(attachment_name_base_length(c.name, n), c.base) << c.name;
        EXPECT_EQ(attachment_part_of_name(c.name, n), c.part) << c.name;
    }
}

TEST(AttachmentObj, PartObjectsFillSlotsInFileOrder)
{
    Model a;
    a.read("vt 0.5 0.5\no Handle\n" + tri_at(0, 0, 0) + "g Hat\n" + tri_at(6, 0, 0) + "o hat\n" + tri_at(5, 0, 0) +
           "o Hat.001\n" + tri_at(1, 0, 0));
    EXPECT_TRUE(a.m.loaded);
    EXPECT_EQ(a.m.slots[0].part, 2);
    EXPECT_EQ(a.m.slots[0].mesh.index_count, 6u);   // the "g" line keeps the Handle current
    EXPECT_EQ(a.m.slots[1].part, 0);
    EXPECT_EQ(a.m.slots[1].mesh.index_count, 3u);
    EXPECT_FLOAT_EQ(a.m.slots[1].mesh.positions[0], 1.0f);
    ASSERT_NE(a.m.slots[1].mesh.uvs, nullptr);       // the file has uvs: every slot carries them
    EXPECT_EQ(a.m.slots[2].part, -1);
    EXPECT_EQ(a.m.slots[0].uploaded, 0);

    // A seventh part object and faces before any object are ignored.
    std::string seven = tri_at(9, 9, 9);
    for (int i = 0; i < 7; i++) seven += "o Torso\n" + tri_at(i, 0, 0);
    Model b;
    b.read(seven);
    for (int i = 0; i < ATTACHMENT_SLOTS; i++) {
        EXPECT_EQ(b.m.slots[i].part, 1);
        EXPECT_FLOAT_EQ(b.m.slots[i].mesh.positions[0], (float)i);
    }
    Model c;
    c.read("o Unknown\n" + tri_at(0, 0, 0) + "o Glowing\n" + tri_at(0, 0, 0));
    EXPECT_FALSE(c.m.loaded);
}

TEST(AttachmentObj, IndicesOutsideTheListsDropTheFace)
{
    Model a;
    a.read("o Hat\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 1 0\nvt 0 0\n"
           "f 1 2 4\nf 1/2 2 3\nf 1//2 2 3\nf -4 2 3\nf 1/1/1 2/1/1 3/1/1\n");
    EXPECT_EQ(a.m.slots[0].mesh.index_count, 3u);
    Model g;   // glow corners past the positions add no point
    g.read("o Torso\n" + tri_at(0, 0, 0) + "o glow\nv 2 2 2\nf 4 99 -1 -9\n");
    ASSERT_EQ(g.m.glow_count, 1);
    EXPECT_DOUBLE_EQ(g.m.glows[0].centre[0], 2.0);
}

TEST(AttachmentGlow, NamesPartsCentresAndRadii)
{
    Model a;
    a.read("o Glow\n" + tri_at(0, 0, 0) + "o Torso\n" + tri_at(0, 0, 0) + "o GLOW.002\n" + tri_at(3, 0, 0) +
           "o RightArm\n" + tri_at(0, 0, 0) + "o glow\n" + "v 1 1 1\nf -1 -1 -1\n" + "o glow.1\n");
    ASSERT_EQ(a.m.glow_count, 3);   // the last glow has no points and is dropped
    EXPECT_EQ(a.m.glows[0].part, 1);   // before any part: the file's first part object
    EXPECT_EQ(a.m.glows[1].part, 1);
    EXPECT_EQ(a.m.glows[2].part, 2);
    EXPECT_NEAR(a.m.glows[1].centre[0], 3 + 1.0 / 3, 1e-6);
    EXPECT_NEAR(a.m.glows[1].centre[1], 1.0 / 3, 1e-6);
    EXPECT_NEAR(a.m.glows[1].radius, std::sqrt(5.0) / 3, 1e-5);
    EXPECT_FLOAT_EQ(a.m.glows[2].radius, 0.08f);   // one point: the least radius
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(a.m.glows[i].valid);
        EXPECT_EQ(a.m.glows[i].colour[0], 1.0);
    }
    Model none;   // glows only, no part object anywhere: part 0
    none.read("o glow\n" + tri_at(0, 0, 0));
    EXPECT_TRUE(none.m.loaded);
    EXPECT_EQ(none.m.glows[0].part, 0);
}

TEST(AttachmentGlow, ColoursSampledFromTheTextureAndKeptAcrossReads)
{
    const std::string obj = "o Hat\n" + tri_at(0, 0, 0) +
                            "vt 0.1 0.1\nvt 0.1 0.1\nvt 0.1 0.1\nvt 0.9 0.9\n"
                            "o glow\nf 1/1 2/2 3/3\n"
                            "o glow\nf 1 2 3\n";   // no texture indices: no anchor
    Model a;
    a.read(obj);
    ASSERT_EQ(a.m.glow_count, 2);
    EXPECT_TRUE(a.m.glows[0].has_anchor);
    EXPECT_NEAR(a.m.glows[0].anchor_u, 0.1, 1e-6);

    const uint8_t one[4] = {255, 51, 0, 255};
    attachment_model_set_texture(&a.m, one, 1, 1);
    EXPECT_NEAR(a.m.glows[0].colour[0], 1.0, 1e-9);
    EXPECT_NEAR(a.m.glows[0].colour[1], 0.2, 1e-9);
    EXPECT_EQ(a.m.glows[1].colour[1], 1.0);

    // 4 x 4: left half red, right half blue; an anchor at u 0.1 sees the 3 x 3
    // texels around column 0 with the wrap taking the left neighbour to column 3.
    uint8_t px[4 * 4 * 4];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            uint8_t *t = &px[(r * 4 + c) * 4];
            t[0] = c < 2 ? 255 : 0; t[1] = 0; t[2] = c < 2 ? 0 : 255; t[3] = 255;
        }
    attachment_model_set_texture(&a.m, px, 4, 4);
    EXPECT_NEAR(a.m.glows[0].colour[0], 6.0 / 9, 1e-9);
    EXPECT_NEAR(a.m.glows[0].colour[2], 3.0 / 9, 1e-9);

    // A new read keeps the texture and colours the new glow from it.
    a.read("o Torso\n" + tri_at(0, 0, 0) + "vt 0.9 0.5\no glow\nf 1/1 2/1 3/1\n");
    EXPECT_EQ(a.m.width, 4);
    ASSERT_EQ(a.m.glow_count, 1);
    EXPECT_NEAR(a.m.glows[0].colour[2], 6.0 / 9, 1e-9);   // the right neighbour wraps to red

    // Bad textures leave the model as it was.
    attachment_model_set_texture(&a.m, nullptr, 2, 2);
    attachment_model_set_texture(&a.m, px, 0, 4);
    EXPECT_EQ(a.m.width, 4);
}

}  // namespace
