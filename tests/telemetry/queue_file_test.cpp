/*
 * Covers a file of telemetry events with one JSON value on each line, from parsing and writing a
 * single line up to saving and loading through the file system. Reading is strict within a line
 * but lenient between lines: a line that is not exactly one event is skipped and its neighbours
 * are kept, whereas invalid UTF-8 anywhere discards the whole text. The reader takes an object or
 * an array form, and the writer tests expect the object form. Loading appends to the caller's
 * vector, and failures are seen only in what the vector and the file hold afterwards.
 */
#include "queue_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "case_names.h"
#include "child_process.h"
#include "event_matchers.h"
#include "file_helpers.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

// An expected value of nullopt means that the line is skipped. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores and must be unique within its suite.
struct LineCase {
  const char* name;
  std::string line;
  std::optional<Event> expected;
};

// Prints the short name in place of the raw bytes that gtest would otherwise show for this type.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class QueueLine : public testing::TestWithParam<LineCase> {};

TEST_P(QueueLine, IsReadAsOneEventOrSkipped) {
  EXPECT_EQ(parse_queue_line(GetParam().line), GetParam().expected) << GetParam().line;
}

const std::optional<Event> kInvalid = std::nullopt;

// An event is an object with "e" and an optional "d", or an array of one or two elements in that
// order; a null value means the same as none. Only keys at the top level count, so the nested "e"
// and "d" of nested_other_value are ignored, even though "e" appears twice there. The huge integer
// is 2^64, one more than an unsigned 64-bit integer can hold, and so has to be read as a double.
INSTANTIATE_TEST_SUITE_P(
    Valid, QueueLine,
    testing::Values(LineCase{"name_only", R"({"e":"app_open"})", named("app_open")},
                    LineCase{"name_and_value", R"({"e":"separate_run","d":1500.0})", valued("separate_run", 1500)},
                    LineCase{"integer_value", R"({"e":"x","d":3})", valued("x", 3)},
                    LineCase{"negative_exponent", R"({"e":"x","d":-1.5e-7})", valued("x", -1.5e-7)},
                    LineCase{"huge_integer", R"({"e":"x","d":18446744073709551616})",
                             valued("x", 18446744073709551616.0)},
                    LineCase{"null_value", R"({"e":"x","d":null})", named("x")},
                    LineCase{"keys_in_any_order", R"({"d":2.5,"e":"x"})", valued("x", 2.5)},
                    LineCase{"other_keys_skipped", R"({"e":"x","d":null,"extra":[1,2]})", named("x")},
                    LineCase{"nested_other_value", R"({"z":{"e":[{"d":"no"}],"e":1,"e":2},"e":"x"})", named("x")},
                    // Other keys are skipped whatever valid JSON they hold: numbers no double can hold,
                    // and any depth (the line is read without building a value).
                    LineCase{"other_key_beyond_double_range", R"({"e":"x","extra":1e400})", named("x")},
                    LineCase{"nested_other_key_beyond_double_range", R"({"extra":[{"d":-2E+999}],"e":"x","d":4})",
                             valued("x", 4)},
                    LineCase{"other_key_nested_deeply",
                             R"({"e":"x","extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
                             named("x")},
                    LineCase{"json_white_space", "\t {\"e\" : \"x\" , \"d\" : 1 } \r", valued("x", 1)},
                    LineCase{"escaped_name", R"({"e":"a\"b\\c\u00e9"})", named("a\"b\\c\xC3\xA9")},
                    LineCase{"array_name", R"(["x"])", named("x")},
                    LineCase{"array_value", R"([ "x", 2.5 ])", valued("x", 2.5)},
                    LineCase{"array_null", R"(["x",null])", named("x")}),
    CaseName());

// A key repeated at the top level makes the line invalid even when it is neither "e" nor "d",
// unlike a repeat inside a skipped value. The same goes for range: 1e400 is refused as "d" but
// does no harm under another key. Values are not converted, so "1" in quotes and true are both
// refused. The case cut_short is what remains of a line whose writing broke off midway.
INSTANTIATE_TEST_SUITE_P(
    Invalid, QueueLine,
    testing::Values(
        LineCase{"empty", "", kInvalid}, LineCase{"white_space", "  \t", kInvalid},
        LineCase{"text_after_object", R"({"e":"x"} x)", kInvalid},
        LineCase{"two_objects", R"({"e":"x"}{"e":"y"})", kInvalid}, LineCase{"no_name", R"({"d":1})", kInvalid},
        LineCase{"empty_object", "{}", kInvalid}, LineCase{"name_twice", R"({"e":"x","e":"y"})", kInvalid},
        LineCase{"value_twice", R"({"e":"x","d":1,"d":2})", kInvalid},
        LineCase{"other_key_twice", R"({"e":"x","z":1,"z":1})", kInvalid},
        LineCase{"name_not_a_string", R"({"e":1})", kInvalid}, LineCase{"name_null", R"({"e":null})", kInvalid},
        LineCase{"name_an_object", R"({"e":{"e":"x"}})", kInvalid},
        LineCase{"value_a_string", R"({"e":"x","d":"1"})", kInvalid},
        LineCase{"value_a_flag", R"({"e":"x","d":true})", kInvalid},
        LineCase{"value_an_array", R"({"e":"x","d":[1]})", kInvalid},
        LineCase{"value_out_of_range", R"({"e":"x","d":1e400})", kInvalid},
        LineCase{"array_value_out_of_range", R"(["x",-1e400])", kInvalid},
        LineCase{"value_nan", R"({"e":"x","d":NaN})", kInvalid}, LineCase{"empty_array", "[]", kInvalid},
        LineCase{"array_of_three", R"(["x",1,2])", kInvalid}, LineCase{"array_name_not_a_string", "[1]", kInvalid},
        LineCase{"array_value_a_string", R"(["x","y"])", kInvalid}, LineCase{"array_nested", R"([["x"]])", kInvalid},
        LineCase{"bare_string", R"("x")", kInvalid}, LineCase{"bare_number", "42", kInvalid},
        LineCase{"bare_null", "null", kInvalid}, LineCase{"trailing_comma", R"({"e":"x",})", kInvalid},
        LineCase{"single_quotes", "{'e':'x'}", kInvalid}, LineCase{"comment", R"({"e":"x"} // note)", kInvalid},
        LineCase{"cut_short", R"({"e":"separate_ru)", kInvalid},
        LineCase{"byte_order_mark", "\xEF\xBB\xBF{\"e\":\"x\"}", kInvalid}),
    CaseName());

// Like LineCase, but for a whole file's text. There is no separate failure result: unusable
// content is expected to give an empty vector.
struct TextCase {
  const char* name;
  std::string content;
  std::vector<Event> expected;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class QueueText : public testing::TestWithParam<TextCase> {};

TEST_P(QueueText, GivesTheValidLinesInOrder) { EXPECT_EQ(parse_queue_text(GetParam().content), GetParam().expected); }

// Only a line feed ends a line. A carriage return before it passes as white space, but a lone one
// leaves two objects on one line, which is then invalid. A byte order mark costs just the line it
// stands on, while one bad byte in the second of three lines loses all three.
INSTANTIATE_TEST_SUITE_P(
    Files, QueueText,
    testing::Values(
        TextCase{"line_feeds", "{\"e\":\"a\"}\n[\"b\",2]\n", {named("a"), valued("b", 2)}},
        TextCase{"carriage_returns", "{\"e\":\"a\"}\r\n[\"b\",2]\r\n", {named("a"), valued("b", 2)}},
        TextCase{"last_line_without_line_feed", "{\"e\":\"a\"}\n{\"e\":\"b\"}", {named("a"), named("b")}},
        TextCase{"invalid_lines_skipped",
                 "\n{\"e\":\"a\"}\n   \n{\"d\":1}\n[]\n{\"e\":\"x\",\"e\":\"y\"}\n{\"e\":\"b\"} x\n{\"e\":\"c\"}\n\n",
                 {named("a"), named("c")}},
        TextCase{"byte_order_mark_loses_first_line", "\xEF\xBB\xBF{\"e\":\"a\"}\n{\"e\":\"b\"}\n", {named("b")}},
        TextCase{"lone_carriage_return_is_no_line_end", "{\"e\":\"a\"}\r{\"e\":\"b\"}\n", {}},
        TextCase{"not_utf8_gives_nothing", "{\"e\":\"a\"}\n{\"e\":\"b\xFF\"}\n{\"e\":\"c\"}\n", {}},
        TextCase{"empty", "", {}}),
    CaseName());

// Compares exact bytes: "e" comes before "d", there are no spaces, and one line feed ends the
// record.
TEST(QueueLineForm, WritesNameThenValueCompactly) {
  EXPECT_EQ(queue_line(named("app_open")), "{\"e\":\"app_open\"}\n");
  EXPECT_EQ(queue_line(valued("separate_run", 1500)), "{\"e\":\"separate_run\",\"d\":1500.0}\n");
  EXPECT_EQ(queue_line(valued("x", 1e16)), "{\"e\":\"x\",\"d\":1e+16}\n");
  // Values that are not finite become null, which the reader takes as no value, so the event's
  // name survives.
  EXPECT_EQ(queue_line(valued("x", std::nan(""))), "{\"e\":\"x\",\"d\":null}\n");
  EXPECT_EQ(queue_line(valued("x", -INFINITY)), "{\"e\":\"x\",\"d\":null}\n");
  // The line feed inside the name has to be escaped, or it would split the record into two broken
  // lines. The slash and the valid two-byte character stay as they are.
  EXPECT_EQ(queue_line(named("q\"b\\s\nc\x01\xC3\xA9/")), "{\"e\":\"q\\\"b\\\\s\\nc\\u0001\xC3\xA9/\"}\n");
  // The bad byte must not reach the file, because the reader gives up the whole text on invalid
  // UTF-8 and every other saved event would be lost with it.
  EXPECT_EQ(queue_line(named("bad\xFF")), "{\"e\":\"bad\xEF\xBF\xBD\"}\n") << "invalid UTF-8 is replaced";
}

TEST(QueueFile, SavedEventsLoadBackInOrder) {
  TempDir dir;
  const auto path = dir / "telemetry-queue.jsonl";
  // The mix covers events with and without a value, a fraction, and a name whose tab must be
  // escaped on writing and restored on reading.
  const std::vector<Event> saved = {named("app_open"), valued("separate_run", 1500), valued("batch_run", 0.25),
                                    named("tab\tname")};
  save_queue(path, saved);
  // Starts with one event in the vector to show that loading appends and does not replace what is
  // there.
  std::vector<Event> loaded = {named("already_there")};
  load_queue(path, loaded);
  std::vector<Event> expected = {named("already_there")};
  expected.insert(expected.end(), saved.begin(), saved.end());
  EXPECT_EQ(loaded, expected);
}

// The round trip is deliberately not exact here: NaN and infinity are written as null and come
// back as events without a value.
TEST(QueueFile, NonFiniteValueComesBackWithoutValue) {
  TempDir dir;
  const auto path = dir / "telemetry-queue.jsonl";
  save_queue(path, {valued("x", std::nan("")), valued("y", INFINITY)});
  std::vector<Event> loaded;
  load_queue(path, loaded);
  EXPECT_EQ(loaded, (std::vector<Event>{named("x"), named("y")}));
}

TEST(QueueFile, SavingEmptiesALongerFileFirst) {
  TempDir dir;
  const auto path = dir / "telemetry-queue.jsonl";
  // The old content has 5001 bytes and the new only 28, so any remainder of it would show up in
  // the exact comparison below.
  ASSERT_TRUE(write_whole_file(path, std::string(5000, 'x') + "\n"));
  save_queue(path, {named("a"), valued("b", 2)});
  EXPECT_EQ(read_whole_file(path), "{\"e\":\"a\"}\n{\"e\":\"b\",\"d\":2.0}\n");
}

TEST(QueueFile, NamedPipeIsNeitherReadNorWrittenAndNeverWaitedFor) {
  TempDir dir;
  const auto path = dir / "telemetry-queue.jsonl";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Both calls run in a child process, since opening a pipe can block until its other end is
  // opened. An answer of "0" shows that both returned and that loading added nothing; the event
  // passed to save is simply dropped.
  const auto answer = testing_support::run_in_child([&] {
    std::vector<Event> events;
    load_queue(path, events);
    save_queue(path, {named("lost")});
    return std::to_string(events.size());
  }, 10);
  EXPECT_EQ(answer, "0");
  // The pipe must still be there, so saving may not put a regular file in its place.
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST(QueueFile, MissingFileOrFolderAddsAndWritesNothing) {
  TempDir dir;
  std::vector<Event> events = {named("kept")};
  load_queue(dir / "missing.jsonl", events);
  load_queue(dir.path(), events);  // a folder is not readable as a file
  EXPECT_EQ(events, std::vector<Event>{named("kept")});

  // Saving does not create missing folders, unlike loading the installation identifier, and it
  // gives up without an error reaching the caller.
  save_queue(dir / "no-such-folder" / "telemetry-queue.jsonl", events);
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

}  // namespace
