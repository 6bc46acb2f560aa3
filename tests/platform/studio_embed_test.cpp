// Editor-embed endpoints: a dotted IPv4 address (empty: 127.0.0.1) and a port 1-65535, no name lookup.
#include "platform/studio_embed.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

// Runs each endpoint string through the parser and, for accepted ones, turns the address back into
// dotted text to compare.
TEST(StudioEmbed, EndpointTable)
{
    // ":+80" is refused although strtol would take the sign; refused rows' ip and port are
    // fillers, never compared.
    struct Case { const char *text; bool ok; const char *ip; int port; } cases[] = {
        {":7000", true, "127.0.0.1", 7000},      {"10.1.2.3:65535", true, "10.1.2.3", 65535},
        {"127.0.0.1:1", true, "127.0.0.1", 1},   {"localhost:7000", false, "", 0},
        {":0", false, "", 0},                    {":70000", false, "", 0},
        {"7000", false, "", 0},                  {":", false, "", 0},
        {":70a", false, "", 0},                  {"::1:7000", false, "", 0},
        {"1.2.3:80", false, "", 0},              {":+80", false, "", 0},
    };
    for (const Case &c : cases) {
        uint32_t ip = 0;
        int port = 0;
        ASSERT_EQ(studio_embed_parse_endpoint(c.text, &ip, &port), c.ok) << c.text;
        if (!c.ok) continue;
        char text[32];
        inet_ntop(AF_INET, &ip, text, sizeof text);
        EXPECT_STREQ(text, c.ip);
        EXPECT_EQ(port, c.port);
    }
    EXPECT_FALSE(studio_embed_parse_endpoint(nullptr, nullptr, nullptr));
}
