// The text reader and writer on their own: numbers, strings, syntax errors
// with their positions, nesting depth, and the compact and pretty layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "formats/json/record.h"
#include "tests/formats/read_cases.h"

namespace quor::formats::json {
namespace {

using testing::error_of;

// A whole number out of range is an "invalid value"; a number with a fraction or exponent is an
// "invalid type", even when it is whole, as 1e3 is. 4294967296 is 2^32, one too many for u32.
// 18446744073709551616 is 2^64, which fits no integer type here and so becomes floating point.
// "(read)" stands for success.
TEST(JsonNumbers, IntegerFieldsTakeOnlyIntegersThatFit) {
  struct Case {
    const char* text;
    const char* u32;
    const char* u64;
  } cases[] = {
      {"-1", "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u64"},
      {"1.0", "invalid type: floating point `1.0`, expected u32", "invalid type: floating point `1.0`, expected u64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32",
       "invalid type: floating point `1000.0`, expected u64"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32", "(read)"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32", "(read)"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u32",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"1e20", "invalid type: floating point `1e20`, expected u32", "invalid type: floating point `1e20`, expected u64"},
      {"\"5\"", "invalid type: string \"5\", expected u32", "invalid type: string \"5\", expected u64"},
      {"-0", "(read)", "(read)"},
  };
  for (const auto& c : cases) {
    // Text without a position passes through unchanged, because find then returns npos; that keeps
    // "(read)" whole.
    auto strip = [](std::string e) { return e.substr(0, e.find(" at line")); };
    EXPECT_EQ(strip(error_of(read<std::uint32_t>(c.text))), c.u32) << c.text;
    EXPECT_EQ(strip(error_of(read<std::uint64_t>(c.text))), c.u64) << c.text;
  }
  EXPECT_EQ(read<std::uint64_t>("-0").value(), 0u);
  EXPECT_EQ(read<std::uint64_t>("18446744073709551615").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read<std::int64_t>("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
  // The lowest i8 is -128. The column is that of the last digit, not of the sign.
  EXPECT_EQ(error_of(read<std::int8_t>("-129")), "invalid value: integer `-129`, expected i8 at line 1 column 4");
}

TEST(JsonNumbers, FloatsReadAnyNumberAndWriteTheShortestForm) {
  EXPECT_EQ(read<double>("1").value(), 1.0);
  EXPECT_EQ(read<double>("-2.5e-3").value(), -0.0025);
  // Too small a number becomes zero, while too large a one is an error.
  EXPECT_EQ(read<double>("1e-400").value(), 0.0);
  EXPECT_EQ(error_of(read<double>("1e400")), "number out of range at line 1 column 5");
  EXPECT_EQ(write(0.1), "0.1");
  EXPECT_EQ(write(100.0), "100.0");
  EXPECT_EQ(write(1e21), "1e21");
  // A float is written with the shortest digits that identify it as a float. Widened to double
  // first, it would show the extra digits 0.10000000149011612.
  EXPECT_EQ(write(0.1f), "0.1");
  // JSON has no spelling for NaN or infinity, so both become null and cannot be read back as a
  // number.
  EXPECT_EQ(write(std::nan("")), "null");
  EXPECT_EQ(write(-std::numeric_limits<double>::infinity()), "null");
  // Exact comparison is intended: the shortest form must still give back the same bits. The list
  // includes a third, which has no finite decimal form, the smallest positive double and the
  // largest finite one.
  for (double d : {0.1, 1.0 / 3, 5e-324, 1.7976931348623157e308, -123456.789}) {
    EXPECT_EQ(read<double>(write(d)).value(), d) << write(d);
  }
}

TEST(JsonNumbers, FloatLayoutSwitchesToAnExponentAtTheUsualBounds) {
  struct Case {
    double value;
    const char* text;
  };
  // For double, 1e15 is still written out and 1e16 takes an exponent; at the small end 0.00001 is
  // plain and 0.000001 becomes 1e-6. Whole values keep ".0", so they stay floating point when read
  // again, and negative zero keeps its sign.
  for (const Case& c : {Case{0.0, "0.0"}, Case{-0.0, "-0.0"}, Case{1e15, "1000000000000000.0"},
                        Case{1e16, "1e16"}, Case{1.5e16, "1.5e16"}, Case{123456.789, "123456.789"},
                        Case{0.00001, "0.00001"}, Case{0.000001, "1e-6"}, Case{-1.25e-7, "-1.25e-7"},
                        Case{5e-324, "5e-324"}, Case{1.7976931348623157e308, "1.7976931348623157e308"}}) {
    EXPECT_EQ(write(c.value), c.text);
  }
  // A struct of its own keeps the value a float; stored as double, it would be written under the
  // double rules. The bounds differ: 1e13 already takes an exponent, while 0.000001 is still plain
  // and 1e-7 is not.
  struct FloatCase {
    float value;
    const char* text;
  };
  for (const FloatCase& c : {FloatCase{1e12f, "1000000000000.0"}, FloatCase{1e13f, "1e13"}, FloatCase{16777216.0f, "16777216.0"},
                             FloatCase{0.000001f, "0.000001"}, FloatCase{1e-7f, "1e-7"}, FloatCase{0.3f, "0.3"},
                             FloatCase{3.4028235e38f, "3.4028235e38"}, FloatCase{1.0f, "1.0"}}) {
    EXPECT_EQ(write(c.value), c.text);
  }
}

// A wrong character is reported at its own column, as the second digit of "01" at 2. When the text
// ends too early, the column is that of the last character read, so "1." gives 2.
TEST(JsonNumbers, Syntax) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"01", "invalid number at line 1 column 2"},   {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},   {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"}, {"1e+", "EOF while parsing a value at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},   {"+1", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse(c.text)), c.error) << c.text;
}

TEST(JsonStrings, WriterEscapesOnlyWhatItMust) {
  EXPECT_EQ(write(std::string("a\tb\"c\\d\xC3\xA9/e")), "\"a\\tb\\\"c\\\\d\xC3\xA9/e\"");
  EXPECT_EQ(write(std::string("\b\f\n\r\x01\x1f", 6)), R"("\b\f\n\r\u0001\u001f")");
  // The length is passed because a plain literal would end at the zero byte and give an empty
  // string.
  EXPECT_EQ(write(std::string("\0", 1)), R"("\u0000")");
  // Bytes that are not UTF-8 must not make the output unreadable.
  EXPECT_EQ(write(std::string("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonStrings, ReaderDecodesEscapesAndSurrogatePairs) {
  EXPECT_EQ(read<std::string>(R"("a\tb\"c\\d\/e\u00e9\ud83d\ude00")").value(),
            "a\tb\"c\\d/e\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(read<std::string>(R"("\u0000")").value(), std::string("\0", 1));
  EXPECT_EQ(read<std::string>("\"\xE2\x82\xAC\"").value(), "\xE2\x82\xAC");
}

// Escape errors stand at the character that breaks the escape, as the G at column 6, or at the end
// of a complete but unpaired surrogate, column 7. Bad UTF-8 is placed at the first byte of its
// sequence. The four-byte case encodes U+110000, one past the last code point.
TEST(JsonStrings, ReaderRefusesBadText) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud83d")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83dx")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ude00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read<std::string>(c.text)), c.error) << c.text;
}

// Strings are scanned many bytes at a time: the byte that ends a run is
// found, and reported at its own column, wherever it falls in a block, with
// an escape before it or not.
TEST(JsonStrings, EveryPlaceInABlockKeepsItsColumn) {
  // The second lead is an escape of two bytes in the text that decodes to one, so columns must
  // follow the text and not the decoded string.
  for (const std::string lead : {"", "\\n"}) {
    // Lengths 0 to 39 reach past the ends of blocks of 8, 16 and 32 bytes.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string body = lead + std::string(at, 'a');
      // With the escape and three letters the body has 5 bytes, so the bad byte stands at 1 + 1 +
      // 5 = 7.
      std::string column = std::to_string(1 + 1 + body.size());  // the quote, then the body
      EXPECT_EQ(error_of(read<std::string>("\"" + body + "\x01tail\"")),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column)
          << body;
      EXPECT_EQ(error_of(read<std::string>("\"" + body + "\xFFtail\"")),
                "invalid unicode code point at line 1 column " + column)
          << body;
      // The run is ended in turn by a two-byte character and an escaped quote, neither of which
      // may cut it short or be lost.
      std::string decoded = (lead.empty() ? "" : "\n") + std::string(at, 'a') + "\xC3\xA9\"x";
      EXPECT_EQ(read<std::string>("\"" + body + "\xC3\xA9\\\"x\"").value(), decoded) << body;
      // Without a closing quote there is no byte to blame, so the column is one less than above:
      // that of the last byte of the body.
      EXPECT_EQ(error_of(read<std::string>("\"" + body)), "EOF while parsing a string at line 1 column " +
                                                               std::to_string(1 + body.size()))
          << body;
    }
  }
}

// Columns count the characters taken so far on the line, so empty text ends at column 0 and a
// newline starts the count again. For a trailing comma the position is that of the bracket or
// brace after it.
TEST(JsonSyntax, ErrorsCarryLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n  1,\n  ?]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse(c.text)), c.error) << c.text;
  EXPECT_TRUE(parse(" \t\r\n{\"a\":[true,false,null]} \n"));
}

TEST(JsonValue, ParsesSortsAndWrites) {
  // b occurs twice, and its later value 0 replaces the whole list. Keys come back sorted at both
  // levels.
  auto v = parse(R"({"b":[1,-2,3.5,"x",null,true],"a":{"z":1,"y":{}},"b":0})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(to_text(*v), R"({"a":{"y":{},"z":1},"b":0})");
  ASSERT_NE(v->find("a"), nullptr);
  EXPECT_EQ(v->find("missing"), nullptr);
  // Unlike the keys of an object, the elements of an array keep their order.
  auto list = parse(R"([1,-2,3.5,"x",null,true])").value();
  EXPECT_EQ(to_text(list), R"([1,-2,3.5,"x",null,true])");
  EXPECT_EQ(list.as_array()[2].as_number().kind, Number::Kind::floating);
  // Builds a value from C++ literals, nullptr standing for null. The keys are given as n, m, f, s,
  // l and must come out sorted.
  Value built(Value::Object{{"n", 5u}, {"m", -3L}, {"f", 0.5}, {"s", "x"}, {"l", Value::Array{true, nullptr}}});
  EXPECT_EQ(to_text(built), R"({"f":0.5,"l":[true,null],"m":-3,"n":5,"s":"x"})");
  // Written back through a record field, a value keeps its own form.
  EXPECT_EQ(write(list), to_text(list));
}

// Parsing keeps its working buffers from one document to the next: one that
// fails inside nested containers must leave none of its elements behind.
TEST(JsonValue, ADocumentThatFailsLeavesNothingInTheNext) {
  // Five containers are open when the x at column 32 fails, with elements already gathered in
  // them. The next parse, on this same thread, must not pick any of them up.
  EXPECT_EQ(error_of(parse(R"({"a":[1,2,{"b":[3,4,{"c":5,"d":x)")), "expected value at line 1 column 32");
  auto v = parse(R"({"e":[6,{"f":[7],"g":8}]})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(to_text(*v), R"({"e":[6,{"f":[7],"g":8}]})");
  // Containers of one depth that differ in size, empty ones among them.
  auto rows = parse(R"([[1,2,3],[],[4],[5,6,7,8,9],[]])");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(to_text(*rows), R"([[1,2,3],[],[4],[5,6,7,8,9],[]])");
}

// Objects beyond a few dozen members are sorted another way than small ones;
// both keep the last value of a key given twice.
TEST(JsonValue, UnsortedObjectsKeepTheLastValueOfEachKey) {
  // One size for each way of sorting.
  for (int members : {5, 40}) {
    std::string text = "{";
    std::string expected = "{";
    // Keys are added in descending order, each one twice: first with 0, then with its own number.
    // For k04 the text has "k04":0,"k04":4 and 4 must win. The loop ends at 0, so the comma is
    // left out there.
    for (int i = members - 1; i >= 0; --i) {
      // The padding makes text order equal number order; without it k10 would sort before k2.
      std::string key = "\"k" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\":";
      text += key + "0," + key + std::to_string(i) + (i == 0 ? "" : ",");
    }
    for (int i = 0; i < members; ++i) {
      expected += "\"k" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\":" + std::to_string(i) +
                  (i + 1 == members ? "" : ",");
    }
    auto v = parse(text + "}");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(to_text(*v), expected + "}") << members;
  }
}

TEST(JsonWriter, RawValuesTakeTheirPlaceAmongElements) {
  Writer w;
  w.begin_array();
  // Raw text is copied as it stands, with b still before a, yet it counts as an element, so the
  // comma before 3 is written.
  w.raw(R"({"b":1,"a":2})");
  w.number(std::uint64_t{3});
  w.end_array();
  EXPECT_EQ(w.text(), R"([{"b":1,"a":2},3])");
}

TEST(JsonContainers, TuplesSetsAndOptionals) {
  using Triple = std::tuple<std::string, std::uint32_t, bool>;
  EXPECT_EQ(read<Triple>(R"(["a",1,true])").value(), Triple("a", 1, true));
  // A tuple needs its exact length: too few elements are noticed at the closing bracket, too many
  // at the first extra one, column 13 in the next case.
  EXPECT_EQ(error_of(read<Triple>(R"(["a",1])")), "invalid length 2, expected a tuple of size 3 at line 1 column 7");
  EXPECT_EQ(error_of(read<Triple>(R"(["a",1,true,2])")), "trailing characters at line 1 column 13");
  // A container of the wrong kind is refused before its bracket is taken, hence column 0.
  EXPECT_EQ(error_of(read<Triple>("{}")), "invalid type: map, expected a tuple of size 3 at line 1 column 0");
  EXPECT_EQ(write(Triple("a", 1, true)), R"(["a",1,true])");

  // The second b is dropped. Order goes by byte value, so Z comes before a, and the two-byte
  // character, starting with 0xC3, comes last.
  auto set = read<std::set<std::string>>(R"(["b","a","b","\u00e9","Z"])").value();
  EXPECT_EQ(write(set), "[\"Z\",\"a\",\"b\",\"\xC3\xA9\"]");

  using Maybe = std::vector<std::optional<int>>;
  // A null element stays in its place as an empty optional, so the length of the list is kept.
  EXPECT_EQ(write(read<Maybe>("[1,null,3]").value()), "[1,null,3]");
  EXPECT_EQ(error_of(read<std::vector<int>>("{\"a\":1}")), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(error_of(read<std::map<std::string, int>>("[]")), "invalid type: sequence, expected a map at line 1 column 0");
}

// Has an empty list, an empty map and a map inside a list, the shapes where the pretty layout
// could go wrong.
struct Settings {
  std::string name;
  std::vector<std::string> empty;
  std::map<std::string, int> none;
  std::vector<std::map<std::string, int>> nested;
  bool on = true;
};

}  // namespace

template <>
struct Record<Settings> {
  static constexpr std::string_view name = "Settings";
  // A required field is written even when its container is empty, which the layout test relies on.
  static constexpr auto fields = std::tuple{
      required("name", &Settings::name), required("empty", &Settings::empty), required("none", &Settings::none),
      required("nested", &Settings::nested), required("on", &Settings::on),
  };
};

namespace {

TEST(JsonPretty, LayoutOfTheThreeFiles) {
  // nested holds two maps, one with a and b and one empty.
  Settings s{"q", {}, {}, {{{"a", 1}, {"b", 2}}, {}}, true};
  // Each level indents by two spaces, empty containers stay closed on one line at any depth shown,
  // and no newline follows the last brace.
  EXPECT_EQ(write_pretty(s),
            "{\n"
            "  \"name\": \"q\",\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"a\": 1,\n"
            "      \"b\": 2\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"on\": true\n"
            "}");
  EXPECT_EQ(write(s), R"({"name":"q","empty":[],"none":{},"nested":[{"a":1,"b":2},{}],"on":true})");
  auto back = read<Settings>(write_pretty(s));
  ASSERT_TRUE(back) << back.error().message();
  // Settings has no comparison operator here, so the most deeply nested member is compared in
  // place of the whole record.
  EXPECT_EQ(back->nested, s.nested);
  EXPECT_EQ(write_pretty(std::vector<int>{}), "[]");
  EXPECT_EQ(write_pretty(7), "7");
}

TEST(JsonSyntax, NestingOf127IsAcceptedAnd128Refused) {
  // Builds n open brackets followed by n closing ones, so the depth is exactly n.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(error_of(parse(nested(128))), "recursion limit exceeded at line 1 column 128");
  // The limit also holds inside values a record skips or buffers.
  EXPECT_EQ(error_of(read<Settings>("{\"x\":" + nested(127) + "}")),
            "recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(error_of(read<Content>("[" + nested(127) + "]")), "recursion limit exceeded at line 1 column 128");
  // The outer bracket and 126 inner ones make 127, the deepest nesting accepted.
  EXPECT_TRUE(read<Content>("[" + nested(126) + "]"));
}

}  // namespace
}  // namespace quor::formats::json
