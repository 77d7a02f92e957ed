/*
 * Pins the exact JSON text of command results: each value is built with byte_array or to_json,
 * turned into text by json_text and compared with a literal, so key order, number form and the use
 * of null are all fixed.
 */
#include "lumbra_app_lib/command_records.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "lumbra_app_lib/json_text.hpp"

namespace lumbra_app_lib {
namespace {

TEST(CommandRecords, WrittenAsThePageReadsThem) {
    struct Case {
        Json value;
        const char* text;
    };
    // An absent envelope is null but an empty one is []. A NaN cue reads null just as an absent
    // cue does, while 0.0 stays a number.
    const Case cases[] = {
        {byte_array({}), "[]"},
        {byte_array({0, 9, 10, 99, 100, 199, 255}), "[0,9,10,99,100,199,255]"},
        {to_json(lumbra_library::Similar{7, 87.3f}), R"({"id":7,"score":87.3})"},
        {to_json(lumbra_library::Similar{8, -0.1f}), R"({"id":8,"score":-0.1})"},
        {to_json(lumbra_library::Similar{9, NAN}), R"({"id":9,"score":null})"},
        {to_json(TrackDetail{{3, 200}, std::nullopt, {1.5, std::nullopt, NAN, 0.0}}),
         R"({"peaks":[3,200],"envelope":null,"cues":[1.5,null,null,0.0]})"},
        {to_json(TrackDetail{{}, std::vector<std::uint8_t>{}, {}}),
         R"({"peaks":[],"envelope":[],"cues":[null,null,null,null]})"},
        {to_json(lumbra_engine::DetailWaveform{150, {1, 2}, {30, 40}}),
         R"({"perSecond":150,"peaks":[1,2],"envelope":[30,40]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_text(c.value), c.text);
}

}  // namespace
}  // namespace lumbra_app_lib
