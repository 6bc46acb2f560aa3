// Texts read from a place file enter as valid UTF-8: a malformed name is
// repaired where it is read, U+FFFD for each bad sequence.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/world_fixture.h"
#include "world/place_file.h"
#include "world/shared_storage.h"

TEST(PlaceText, MalformedNamesAreRepaired)
{
    WorldFixture f(true);
    std::string text = "<place><object type=\"shared-storage\"><object type=\"model\">"
                       "<object type=\"brick\"><name>W\xC0\xAF</name><w>1</w><h>1</h><l>1</l></object>"
                       "<name>Car\xFF\xE2\x82</name></object></object>"
                       "<object type=\"brick\"><w>4</w><h>1</h><l>2</l></object></place>";
    std::vector<char> exact(text.begin(), text.end());
    ASSERT_EQ(place_xml_load(exact.data(), exact.size(), f.pool, f.physics), 1);
    ASSERT_EQ(shared_storage_model_count(), 1);
    EXPECT_EQ(std::string(shared_storage_get_model(0)->name), "Car\xEF\xBF\xBD\xEF\xBF\xBD");
    ASSERT_EQ(shared_storage_part_count(), 1);
    EXPECT_EQ(std::string(shared_storage_get_part(0)->name), "W\xEF\xBF\xBD\xEF\xBF\xBD");
}
