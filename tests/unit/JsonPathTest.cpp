/*
 * Checks JSON reading from raw text to looked-up value: ParseJson builds an ordered document or
 * returns nothing, and the path helpers then read text out of it. Limits on members per object,
 * nesting and parsed size are tested on both sides of their boundaries. WideObject supplies the
 * objects of exact width that several of these tests rely on.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/JsonPath.h"

using namespace kestrill;

TEST(JsonPath, ReadsValuesAsText) {
  auto Doc = ParseJson(R"({
    "choices": [{"message": {"content": "안녕", "tool_calls": []}}],
    "usage": {"total": 42, "ratio": 0.25, "ok": true, "none": null},
    "nested": [[1, 2], [3, {"deep": "x"}]]
  })");
  ASSERT_TRUE(Doc);
  struct TCase {
    const char* Path;
    std::optional<std::string> Expected;
  };
  const TCase Cases[] = {
      {"choices[0].message.content", "안녕"},
      {"usage.total", "42"},
      {"usage.ratio", "0.25"},
      {"usage.ok", "true"},
      {"usage.none", ""},  // null reads as empty text
      {"nested[1][1].deep", "x"},
      {"nested[0][1]", "2"},
      {"choices[0].message", std::nullopt},             // object counts as absent
      {"choices[0].message.tool_calls", std::nullopt},  // array counts as absent
      {"choices[1].message.content", std::nullopt},     // out of range
      {"choices.message", std::nullopt},                // member of an array
      {"usage.total.more", std::nullopt},
      {"missing", std::nullopt},
      {"choices[x]", std::nullopt},
  };
  // The optional keeps two results apart: null gives an empty string, while an absent value, a
  // container or a malformed index gives nullopt.
  for (const auto& C : Cases) EXPECT_EQ(JsonPathText(*Doc, C.Path), C.Expected) << C.Path;
  EXPECT_EQ(JsonPathTextOr(*Doc, "missing", "기본"), "기본");
}

TEST(JsonPath, InvalidTextParsesToNothing) {
  // The result tests whether a document exists, not whether it has content, so an empty array
  // still counts as true.
  EXPECT_FALSE(ParseJson("{not json"));
  EXPECT_FALSE(ParseJson(""));
  EXPECT_TRUE(ParseJson("[]"));
}

namespace {

// {"k0":0,"k1":1,...}: AMembers of them.
std::string WideObject(std::size_t AMembers) {
  // WideObject(3) gives {"k0":0,"k1":1,"k2":2}; the comma goes before each member but the first.
  std::string T = "{";
  for (std::size_t I = 0; I < AMembers; ++I)
    T += (I ? ",\"k" : "\"k") + std::to_string(I) + "\":" + std::to_string(I);
  return T + "}";
}

}  // namespace

TEST(JsonPath, ParsedObjectsKeepTheirOrderAndTheLastOfARepeatedMember) {
  // Repeats below and above the size where a hash index takes over from the scan.
  for (std::size_t Width : {3u, 40u, 10000u}) {
    std::string Text = WideObject(Width);
    // Turns the closing brace into a comma so that two repeated members can follow. They come as
    // k1 then k0, so a parser that moved repeats to the end would fail the order check below.
    Text.back() = ',';
    Text += R"("k1":"again","k0":{"n":[1,{"d":null}]}})";
    auto Doc = ParseJson(Text);
    ASSERT_TRUE(Doc) << Width;
    ASSERT_EQ(Doc->size(), Width);
    std::size_t I = 0;
    for (const auto& [K, V] : Doc->items()) EXPECT_EQ(K, "k" + std::to_string(I++));
    EXPECT_EQ((*Doc)["k1"], "again");
    EXPECT_EQ(Doc->begin().value().dump(), R"({"n":[1,{"d":null}]})");
    // Only k0 and k1 are overwritten, so with a width of at least 3 the last member keeps its
    // number: k2 is still 2.
    EXPECT_EQ((*Doc)["k" + std::to_string(Width - 1)], Width - 1);
    // What nlohmann's own parser makes of the same text, member for member.
    EXPECT_EQ(Doc->dump(), TJson::parse(Text).dump());
  }
}

TEST(JsonPath, WhatTheLimitsRefuseIsNamedInKorean) {
  // 20001 empty objects take 60004 bytes of text, far below the 1 MB limit they must exceed once
  // parsed.
  std::string ManyEmpties = "[{}";
  for (int I = 0; I < 20000; ++I) ManyEmpties += ",{}";
  ManyEmpties += "]";
  std::atomic<bool> Stopped{true};
  struct TCase {
    const char* Name;
    std::string Text;
    TJsonLimits Limits;
    // An empty string means refused without a reason, as for malformed text or a stopped parse.
    const char* Why;  // nullptr: parses
  } Cases[] = {
      {"as wide as allowed", WideObject(10000), {}, nullptr},
      {"one member more",
       WideObject(10001),
       {},
       "JSON 객체의 항목이 너무 많습니다 (한 객체에 최대 10000개)"},
      {"a nested object too wide",
       "[1,{\"a\":" + WideObject(10001) + "}]",
       {},
       "JSON 객체의 항목이 너무 많습니다 (한 객체에 최대 10000개)"},
      {"a format allowing more", WideObject(10001), {20000, 0}, nullptr},
      {"another limit",
       WideObject(6),
       {5, 0},
       "JSON 객체의 항목이 너무 많습니다 (한 객체에 최대 5개)"},
      {"arrays are not bounded by members", "[" + WideObject(1) + ",2,3,4]", {1, 0}, nullptr},
      {"small text, large once parsed",
       ManyEmpties,
       {0, 1 << 20},
       "JSON을 읽으면 너무 커집니다 (최대 1 MB)"},
      {"too deep",
       std::string(513, '[') + std::string(513, ']'),
       {},
       "JSON의 중첩이 너무 깊습니다 (최대 512단계)"},
      {"as deep as allowed", std::string(512, '[') + std::string(512, ']'), {}, nullptr},
      {"not JSON", "{\"a\":", {}, ""},
      {"given up", "[1,2,3]", {0, 0, &Stopped}, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The starting value shows that a failure without a reason clears the string rather than
    // leaving it alone.
    std::string Why = "unchanged";
    auto Doc = ParseJson(C.Text, C.Limits, &Why);
    EXPECT_EQ(Doc.has_value(), C.Why == nullptr);
    if (C.Why) EXPECT_EQ(Why, C.Why);
  }
}

TEST(JsonPath, TheFootprintLimitIsTheFootprintOfTheDocument) {
  std::string ManyEmpties = "{\"a\":[{}";
  for (int I = 0; I < 5000; ++I)
    ManyEmpties += ",{},\"a long text past any small-string buffer\",[1.5,true]";
  ManyEmpties += "],\"a long key past any small-string buffer\":null}";
  auto Doc = ParseJson(ManyEmpties);
  ASSERT_TRUE(Doc);
  const std::size_t Bytes = JsonFootprint(*Doc);
  EXPECT_GT(Bytes, 5000 * (sizeof(TJson) + 40));  // each {} is a slot and an allocation
  // The limit is inclusive: exactly Bytes passes and one byte less is refused. The 0 for members
  // sets no bound here, since the outer object has two.
  EXPECT_TRUE(ParseJson(ManyEmpties, {0, Bytes}));
  EXPECT_FALSE(ParseJson(ManyEmpties, {0, Bytes - 1}));
}

// Here a maximum of 0 is a real bound, so one member is already wider. Nested objects count on
// their own: an outer object of 2 holding one of 3 exceeds 2. Commas in arrays or strings, even
// after an escaped quote, add nothing.
TEST(JsonPath, WidthIsCountedPerObjectOutsideStrings) {
  const struct {
    std::string Text;
    std::size_t Max;
    bool Wider;
  } Cases[] = {
      {"{}", 0, false},
      {"{\"a\":1}", 0, true},
      {"{\"a\":1}", 1, false},
      {"{\"a\":1,\"b\":[1,2,3,4]}", 2, false},
      {"{\"a\":1,\"b\":{\"c\":1,\"d\":2,\"e\":3}}", 2, true},
      {"[1,2,3,{\"a\":\",,,,\\\",,\"}]", 1, false},
      {" { \"a\" : 1 , \"b\" : 2 } ", 1, true},
      {WideObject(10001), kMaxJsonMembers, true},
      {WideObject(10000), kMaxJsonMembers, false},
  };
  for (const auto& C : Cases) EXPECT_EQ(JsonObjectWiderThan(C.Text, C.Max), C.Wider) << C.Text;
}

// "alpha" is added last and must stay last, which a container sorted by key would not do.
TEST(JsonPath, OrderedDocumentKeepsMemberOrder) {
  TJson Doc;
  Doc["model"] = "m";
  Doc["contents"] = TJson::array();
  Doc["alpha"] = 1;
  EXPECT_EQ(Doc.dump(), R"({"model":"m","contents":[],"alpha":1})");
}
