/*
 * Tests the JSON helpers that read and write project documents: the file form against a fixture on
 * disk, the compact and two-space text forms, shortest round-trip double formatting, and the
 * parser. The parser tests cover text it must refuse, its nesting limit, duplicate keys, number
 * kinds and key order. Each test parses with parse_json, then compares either dump() or one of the
 * project's own text forms with a literal.
 */
#include "project/json_io.hpp"

#include <gtest/gtest.h>

#include "common/atomic_write.hpp"

namespace folio::project {
namespace {

// Fixture folder built from the FOLIO_TEST_DATA macro. The fixtures are read with read_file from
// common/atomic_write.hpp.
const std::string DATA = std::string(FOLIO_TEST_DATA) + "/project/";

TEST(FileForm, MatchesIndependentlyWrittenFixture) {
    Json input = parse_json(read_file(DATA + "file_form_input.json"));
    std::string expected = read_file(DATA + "file_form_expected.json");
    EXPECT_EQ(to_file_form(input), expected);
    // The file form reads back to the same document, key order included.
    EXPECT_EQ(parse_json(expected).dump(), input.dump());
}

TEST(FileForm, CompactAndTwoSpaceForms) {
    Json value = parse_json(R"({"a": [1, {"b": "ő"}], "c": {}, "d": 0.5})");
    EXPECT_EQ(to_json_text(value, -1), R"({"a": [1, {"b": "\u0151"}], "c": {}, "d": 0.5})");
    EXPECT_EQ(to_json_text(value, 2), "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"\\u0151\"\n"
                                      "    }\n  ],\n  \"c\": {},\n  \"d\": 0.5\n}");
}

TEST(FileForm, InvalidUtf8InMemoryIsWrittenAsReplacementCharacter) {
    // The literal is split so the \xff escape cannot absorb the following "b". The trailing \xc3
    // is a lead byte with no continuation, so the text holds two separate invalid spots.
    Json value = std::string("a\xff"
                             "b\xc3");
    EXPECT_EQ(to_file_form(value), R"("a\ufffdb\ufffd")");
}

TEST(FormatDouble, ShortestRoundTripInPlainOrExponentForm) {
    // Whole numbers keep a ".0", so 1.0 is "1.0". The plain form is used up to 1e15, and 1e16
    // already switches to the exponent form. Exponents carry a sign and at least two digits, so
    // 1.5e-5 is "1.5e-05". 12345678901234567.0 is not exactly representable and prints as its
    // nearest shortest double.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {1.5e-5, "1.5e-05"},
        {0.0001, "0.0001"},
        {999.521141, "999.521141"},
        {123.456, "123.456"},
        {1e22, "1e+22"},
        {-2.5e-7, "-2.5e-07"},
        {1.23e100, "1.23e+100"},
        {0.6, "0.6"},
        {12345678901234567.0, "1.2345678901234568e+16"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(format_double(value), text) << text;
}

TEST(ParseJson, RefusesUnreadableText) {
    // 100,000 unclosed brackets: far beyond MAX_JSON_DEPTH and also truncated, so the refusal must
    // come without deep recursion.
    std::string deep(100000, '[');
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "hello"},
        {"truncated", R"({"a": [1, 2)"},
        {"invalid UTF-8", "{\"a\": \"\xff\xfe\"}"},
        {"NaN literal", R"({"a": NaN})"},
        {"Infinity literal", R"([Infinity])"},
        {"double out of range", "[1e400]"},
        {"100,000 levels", deep},
        {"trailing garbage", "{} x"},
        {"empty", ""},
        // The library's reader stops at a NUL byte as if the text ended there.
        {"text after a NUL", std::string("123\0abc", 7)},
        {"object after a NUL", std::string("{\"a\": 1}\0{\"b\": 2}", 17)},
        {"trailing NUL", std::string("[1]\0", 4)},
        {"NUL inside a string", std::string("[\"a\0b\"]", 7)},
    };
    for (const auto& [name, text] : cases)
        EXPECT_THROW(parse_json(text), JsonParseError) << name;
}

TEST(ParseJson, DepthLimitIs512Levels) {
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Exactly MAX_JSON_DEPTH nested arrays are accepted, and one level more is refused.
    EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH)));
    EXPECT_THROW(parse_json(nested(MAX_JSON_DEPTH + 1)), JsonParseError);
    std::string objects;
    for (int i = 0; i < MAX_JSON_DEPTH + 1; ++i)
        objects += "{\"a\":";
    // With MAX_JSON_DEPTH of 512 this builds 513 nested {"a": objects around a 1, showing that
    // objects count toward the same depth limit as arrays.
    objects += "1" + std::string(MAX_JSON_DEPTH + 1, '}');
    EXPECT_THROW(parse_json(objects), JsonParseError);
}

TEST(ParseJson, DuplicateKeysKeepFirstPositionAndLastValue) {
    // Worked case: "a" is seen at position 0 with 1 and again later with 3. The result keeps "a"
    // first but holds the value 3, and the nested "x" likewise ends as [2].
    Json value = parse_json(R"({"a": 1, "b": 2, "a": 3, "c": {"x": 1, "x": [2]}})");
    EXPECT_EQ(value.dump(), R"({"a":3,"b":2,"c":{"x":[2]}})");
}

TEST(ParseJson, NumbersKeepTheirKind) {
    // 18446744073709551615 is the largest unsigned 64-bit value and stays unsigned. One more no
    // longer fits, so it becomes a double and prints as 1.8446744073709552e+19. 1e2 is read as a
    // float and printed as "100.0".
    Json value = parse_json("[1, -1, 1.0, 18446744073709551615, 18446744073709551616, 1e2]");
    EXPECT_TRUE(value[0].is_number_unsigned());
    EXPECT_TRUE(value[1].is_number_integer());
    EXPECT_TRUE(value[2].is_number_float());
    EXPECT_TRUE(value[3].is_number_unsigned());
    EXPECT_TRUE(value[4].is_number_float()); // beyond 64 bits
    EXPECT_EQ(to_json_text(value, -1),
              "[1, -1, 1.0, 18446744073709551615, 1.8446744073709552e+19, 100.0]");
}

TEST(ParseJson, ManyKeysKeepOrder) {
    std::string text = "{";
    // Keys are inserted in descending order k19999 … k0, so a parser that sorted keys would put k0
    // first and fail the checks below.
    for (int i = 0; i < 20000; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(19999 - i) + "\":" + std::to_string(i);
    text += "}";
    Json value = parse_json(text);
    ASSERT_EQ(value.size(), 20000u);
    EXPECT_EQ(value.begin().key(), "k19999");
    EXPECT_EQ((--value.end()).key(), "k0");
}

} // namespace
} // namespace folio::project
