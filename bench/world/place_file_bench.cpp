// Place file benchmark: place_xml_load of a generated place of 8000 bricks
// (boxes, spheres, cylinders and wedges on a grid, a third anchored) and 2000
// connectors (welds and hinges) into a real physics world, beside a baseline
// that only parses the same text with pugixml. The world is emptied between
// loads, outside the timing. Reported: load time, parse time and their ratio.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "physics/physics.h"
#include "world/entity.h"
#include "world/instance.h"
#include "world/place_file.h"

static constexpr int kBricks = 8000;
static constexpr int kConnectors = 2000;

static const std::string &place_text()
{
    static std::string text;
    if (!text.empty()) return text;
    static const char *const kinds[4] = {"brick", "sphere-brick", "cylinder-brick", "wedge-brick"};
    char buf[768];
    text = "<?xml version=\"1.0\"?>\n<place>\n";
    for (int i = 0; i < kBricks; i++) {
        int kind = i % 8 < 5 ? 0 : i % 8 - 4;   // five boxes in eight, one of each other kind
        const char *size = kind == 1 ? "<size><r>0.9</r></size>"
                         : kind == 2 ? "<size><r>0.8</r><l>2</l></size>"
                                     : "<size><w>3</w><h>1.2</h><l>2</l></size>";
        std::snprintf(buf, sizeof buf,
                      "  <object type=\"%s\">\n    <name>Part%d</name>\n"
                      "    <position><x>%d</x><y>%.1f</y><z>%d</z></position>\n"
                      "    <rotation><x>0</x><y>%d</y><z>0</z></rotation>\n    %s\n"
                      "    <color><r>%d</r><g>120</g><b>200</b></color>\n    <material>Wood</material>\n"
                      "    <anchored>%s</anchored>\n    <surface><top>studs</top><bottom>inlet</bottom></surface>\n"
                      "  </object>\n",
                      kinds[kind], i, (i % 90) * 5, 1.0 + (i / 8100) * 3.0, ((i / 90) % 90) * 5, (i % 7) * 15, size,
                      i % 256, i % 3 == 0 ? "true" : "false");
        text += buf;
    }
    // Connectors index the body list (boxes first, then the other kinds): pairs of
    // neighbours in the list, welds and hinges alternating.
    for (int c = 0; c < kConnectors; c++) {
        int a = c * 4 % (kBricks - 1);
        std::snprintf(buf, sizeof buf,
                      "  <connector type=\"%s\">\n    <a>%d</a>\n    <b>%d</b>\n"
                      "    <axis><x>0</x><y>1</y><z>0</z></axis>\n  </connector>\n",
                      c % 2 ? "hinge" : "weld", a, a + 1);
        text += buf;
    }
    text += "  <respawn><x>0</x><y>5</y><z>0</z></respawn>\n</place>\n";
    return text;
}

static void empty_world(EntityPool *pool, PhysicsWorld *world)
{
    physics_joints_clear(world);
    for (int i = 0; i < ENTITY_MAX; i++)
        if (pool->slots[i].in_use && pool->slots[i].body) physics_body_destroy(world, pool->slots[i].body);
    std::memset(pool, 0, sizeof *pool);
}

static double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

static void BM_PlaceLoad(benchmark::State &state)
{
    const std::string &text = place_text();
    static EntityPool *pool = new EntityPool();
    static InstanceStore *store = new InstanceStore();
    PhysicsWorld *world = physics_world_create({0, -39.24, 0});
    if (!world) {
        state.SkipWithError("no physics world");
        return;
    }
    world_bind(pool, world, store, nullptr);
    double load = 0, parse = 0;
    int runs = 0;
    int32_t bricks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        empty_world(pool, world);
        state.ResumeTiming();
        auto t = std::chrono::steady_clock::now();
        bricks = place_xml_load(text.data(), text.size(), pool, world);
        load += seconds_since(t);
        benchmark::DoNotOptimize(bricks);

        state.PauseTiming();
        pugi::xml_document doc;
        t = std::chrono::steady_clock::now();
        pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
        parse += seconds_since(t);
        benchmark::DoNotOptimize(r.status);
        state.ResumeTiming();
        runs++;
    }
    const PlaceExtras *x = place_xml_extras();
    state.counters["bricks"] = bricks;
    state.counters["joints"] = x->joints_made;
    state.counters["figure_ms"] = load / runs * 1000.0;
    state.counters["baseline_ms"] = parse / runs * 1000.0;
    state.counters["ratio"] = parse > 0 ? load / parse : 0;
    state.SetBytesProcessed((int64_t)runs * (int64_t)text.size());
    empty_world(pool, world);
    world_bind(nullptr, nullptr, nullptr, nullptr);
    physics_world_destroy(world);
}
BENCHMARK(BM_PlaceLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
