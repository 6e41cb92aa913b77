// The JSON reader every input file goes through (patches, contract files): a key given twice in one
// object is refused at its second place, however it is spelt, while equal keys in different objects,
// and quotes or braces inside texts and comments, are not mistaken for one.
#include <string>

#include <gtest/gtest.h>

#include "sepatch/json_node.h"
#include "sepatch/patch_error.h"

namespace {

// The message parse_json_text refuses `text` with, or "" when it reads it.
std::string Refusal(const std::string& text) {
    try {
        sepatch::parse_json_text(text, "f.json");
    } catch (const sepatch::PatchError& e) {
        return e.what();
    }
    return "";
}

TEST(JsonReader, RefusesAKeyGivenTwiceAtItsSecondPlace) {
    struct Case {
        const char* text;
        const char* refusal;
    };
    const Case cases[] = {
        {R"({"duration": 1, "duration": 2})", R"(f.json:1:17: duplicate key "duration" (first at 1:2))"},
        {"{\"modules\": {\n  \"g\": {},\n  \"g\": {\"plugin\": 1}}}",
         R"(f.json:3:3: duplicate key "g" (first at 2:3))"},
        {R"({"duration": 1, "d\u0075ration": 2})", R"(f.json:1:17: duplicate key "duration" (first at 1:2))"},
        {R"({"a": [{"x": 1}, {"x": 1, "y": {"x": 2}, "x": 3}]})", R"(f.json:1:42: duplicate key "x" (first at 1:19))"},
        {"{\"\\ud83c\\udfb5\": 1, \"\xF0\x9F\x8E\xB5\": 2}", "f.json:1:21: duplicate key"},
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal(c.text).rfind(c.refusal, 0), 0u) << c.text << "\n" << Refusal(c.text);
}

TEST(JsonReader, ReadsEqualKeysInDifferentObjectsAndKeysInsideTexts) {
    const char* texts[] = {
        R"({"a": {"x": 1}, "b": {"x": 1}, "x": 1})",
        R"({"a": "\"a\": 1, {", "b": ["a", "a"], "c": {"a": 1}})",
        "{\"a\": 1, // \"a\": 2 {\n \"b\": /* \"a\" */ 2}",
        R"([{"k": 1}, {"k": 2}])",
        R"({"key": "\\", "key\\": 1})",
    };
    for (const char* text : texts) EXPECT_EQ(Refusal(text), "") << text;
}

}  // namespace
