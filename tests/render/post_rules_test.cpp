// Rules of the screen-space passes that need no GL: occlusion target sizes,
// bias and sample count, the fog range and which glowing parts reach the bloom.
#include "render/post.h"
#include "render/renderer.h"

#include <gtest/gtest.h>

TEST(PostRules, OcclusionSizeBiasAndSamples)
{
    struct Size {
        int n, full, want;
    } sizes[] = {{1, 0, 1}, {0, 0, 1}, {1281, 0, 641}, {721, 0, 361}, {2, 0, 1}, {1281, 1, 1281}, {0, 1, 1}};
    for (const Size &s : sizes) EXPECT_EQ(render_ao_size(s.n, s.full), s.want) << s.n << " " << s.full;

    EXPECT_FLOAT_EQ(post_ssao_bias(80), 0.21f);
    EXPECT_FLOAT_EQ(post_ssao_bias(81), 12.0f / 81 + 0.06f);
    EXPECT_FLOAT_EQ(post_ssao_bias(1), 0.21f);

    struct Count {
        int n, want;
    } counts[] = {{3, 12}, {20, 12}, {4, 4}, {12, 12}, {0, 12}, {-5, 12}};
    for (const Count &c : counts) EXPECT_EQ(post_ssao_sample_count(c.n), c.want) << c.n;
}

TEST(PostRules, FogRangeAndBloomParts)
{
    float start, end;
    post_fog_range(true, 800, &start, &end);
    EXPECT_FLOAT_EQ(start, 336);
    EXPECT_FLOAT_EQ(end, 800);
    post_fog_range(false, 800, &start, &end);  // the composite still runs, past the far plane
    EXPECT_FLOAT_EQ(start, 6400);
    EXPECT_FLOAT_EQ(end, 7200);

    EXPECT_FALSE(post_glow_counts(0.04f, 36));
    EXPECT_TRUE(post_glow_counts(0.05f, 36));
    EXPECT_FALSE(post_glow_counts(1.0f, 2));
    EXPECT_TRUE(post_glow_counts(1.0f, 3));
}
