// What the session hands the world build: weld pairs that name bricks by the
// low 16 bits of their ids (past 65,535 a pair welds the one brick those bits
// name, and an id two bricks share welds none), and snapshot chunks whose
// totals are kept as announced, the buffer holding only what is not yet built.
#include "world/world_lookups.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

TEST(WeldLinks, SixteenBitIdsResolveOnlyToTheOneBrickTheyName)
{
    WorldFixture f;
    const int32_t ids[] = {3, 70000, 9, 65545, 20};   // 70000 = 4464 + 65536; 65545 = 9 + 65536
    for (int32_t id : ids) f.add_brick(id, "", CONTAINER_ROOT, false);
    auto payload = links_payload(3, {{4464, 3}, {9, 20}, {19, 3}});   // 19 names no brick (never its neighbour 20)
    ASSERT_TRUE(net_read_part_links(payload.data(), payload.size()));
    const NetLinkList *links = net_link_list();
    ASSERT_EQ(links->count, 3);
    EXPECT_EQ(links->id_a[0], 70000);
    EXPECT_EQ(links->id_b[0], 3);
    EXPECT_EQ(links->id_a[1], 0);                       // ambiguous: 9 and 65545
    EXPECT_EQ(links->id_a[2], 0);
    WorldLinkSet *set = world_link_set();
    auto root = [&](int32_t id) { return world_link_find(set, brick_index_of(id)); };
    EXPECT_EQ(root(70000), root(3));
    EXPECT_NE(root(20), root(3));
    EXPECT_NE(root(9), root(3));
    EXPECT_NE(root(65545), root(3));
    EXPECT_EQ(net_instance_index(4464), brick_index_of(70000));
    EXPECT_EQ(net_instance_index(9), -1);
    EXPECT_EQ(net_instance_index(0), -1);
    EXPECT_EQ(net_instance_index(19), -1);
}

// The announced total is kept as sent, however far past the brick table: the
// build skips what the table cannot take. The buffer holds only the records not
// yet built, so a stream that announces more than it sends grows by what arrives
// ahead of the build, never by what was built.
TEST(SnapshotIntake, TotalsAreCheckedAndTheBufferHoldsWhatIsNotYetBuilt)
{
    WorldFixture f;
    std::vector<RecordSpec> recs(900);
    for (int i = 0; i < 900; i++) recs[i].id = (uint32_t)i + 1;
    auto negative = snapshot_chunk(-4, recs);
    world_snapshot_start(negative.data(), negative.size());
    EXPECT_EQ(f.stream.buffer, nullptr);
    EXPECT_EQ(f.stream.record_count, 0);

    auto chunk = snapshot_chunk(INT32_MAX, recs);
    world_snapshot_start(chunk.data(), chunk.size());
    EXPECT_EQ(f.stream.record_count, INT32_MAX);
    for (int i = 0; i < 12; i++) world_snapshot_append(chunk.data(), chunk.size());
    EXPECT_EQ(f.stream.size, 4u + 13u * 900 * WORLD_RECORD_SIZE) << "nothing built yet: every record waits";
    world_snapshot_append(negative.data(), negative.size());
    EXPECT_EQ(f.stream.size, 4u + 13u * 900 * WORLD_RECORD_SIZE);
    test_clock_set(0.0);
    world_stream_step();
    EXPECT_EQ(f.stream.records_done, 13 * 900);
    EXPECT_EQ(f.stream.building, 1) << "the rest of the announced records is awaited";
    world_snapshot_append(chunk.data(), chunk.size());
    EXPECT_EQ(f.stream.size, 4u + 900u * WORLD_RECORD_SIZE);
    EXPECT_EQ(f.stream.read_offset, 4u);
    EXPECT_EQ(f.stream.record_count, INT32_MAX);
    world_stream_step();
    EXPECT_EQ(f.stream.records_done, 14 * 900);
}
