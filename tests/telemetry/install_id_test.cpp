/*
 * Covers the installation identifier on three levels: which file contents are accepted, what a
 * newly made identifier looks like, and how loading treats the telemetry-id file in a data folder.
 * Accepted content is trimmed and put in lower case for the caller, while other content leads to a
 * new identifier that is written back where possible. Loading has to give an identifier even when
 * the file can be neither read nor written. Each load works in a temporary folder of its own, so
 * no state passes between tests.
 */
#include "install_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "case_names.h"
#include "child_process.h"
#include "file_helpers.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

// The form of a newly made identifier. It is stricter than what is accepted from a file, where 16
// digits are enough and upper case is allowed.
bool is_new_form(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The name becomes part of the test's name through CaseName, so it may hold only letters, digits
// and underscores and must be unique within its suite. An expected value of nullopt means that the
// content is refused.
struct IdCase {
  const char* name;
  std::string content;
  std::optional<std::string> expected;
};

void PrintTo(const IdCase& c, std::ostream* out) { *out << c.name; }

class InstallIdContent : public testing::TestWithParam<IdCase> {};

TEST_P(InstallIdContent, IsAcceptedAsTheLowerCaseDigits) {
  EXPECT_EQ(accept_install_id(GetParam().content), GetParam().expected);
}

const std::string k32 = "0123456789abcdef0123456789abcdef";

// Sixteen digits are the shortest accepted form, and more than 32 are kept whole: the longest case
// here has 65. White space is dropped at both ends, Unicode kinds included.
INSTANTIATE_TEST_SUITE_P(
    Accepted, InstallIdContent,
    testing::Values(IdCase{"as_written", k32, k32},
                    IdCase{"sixteen_upper_case_in_white_space", " ABCDEF0123456789\n", "abcdef0123456789"},
                    IdCase{"mixed_case", "AbCdEf0123456789", "abcdef0123456789"},
                    IdCase{"longer_than_written", k32 + k32 + "0", k32 + k32 + "0"},
                    IdCase{"line_breaks_and_tabs", "\r\n\t" + k32 + "\r\n\r\n", k32},
                    IdCase{"unicode_white_space", "\xC2\xA0\xE3\x80\x80" + k32 + "\xE2\x80\xA8\xC2\x85", k32}),
    CaseName());

// Padding does not count towards the length, so fifteen digits with spaces around them still fail.
// White space is removed at the ends only, and neither a byte order mark nor a zero-width space
// counts as such, so each spoils otherwise good digits.
INSTANTIATE_TEST_SUITE_P(
    Replaced, InstallIdContent,
    testing::Values(IdCase{"empty", "", std::nullopt}, IdCase{"white_space_only", " \n\t", std::nullopt},
                    IdCase{"fifteen_digits", "0123456789abcde", std::nullopt},
                    IdCase{"fifteen_digits_padded", "  0123456789abcde  ", std::nullopt},
                    IdCase{"letter_g", "0123456789abcdef0123456789abcdeg", std::nullopt},
                    IdCase{"inner_space", "01234567 89abcdef01234567", std::nullopt},
                    IdCase{"hex_prefix", "0x0123456789abcdef", std::nullopt},
                    IdCase{"byte_order_mark", "\xEF\xBB\xBF" + k32, std::nullopt},
                    IdCase{"not_utf8", k32 + "\xFF", std::nullopt},
                    IdCase{"full_width_digits", "\xEF\xBC\x90" + k32, std::nullopt},
                    IdCase{"zero_width_space_is_no_white_space", "\xE2\x80\x8B" + k32, std::nullopt}),
    CaseName());

TEST(NewInstallId, IsThirtyTwoLowerCaseHexDigitsAndRandom) {
  const auto first = new_install_id();
  const auto second = new_install_id();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(is_new_form(*first)) << *first;
  EXPECT_TRUE(is_new_form(*second)) << *second;
  // With 32 random hex digits, or 128 bits, a chance match is too unlikely to make this check fail
  // now and then.
  EXPECT_NE(*first, *second);
}

TEST(LoadInstallId, AcceptedFileIsUsedInLowerCaseAndLeftUnchanged) {
  TempDir dir;
  const std::string content = " ABCDEF0123456789\n";
  ASSERT_TRUE(write_whole_file(dir / "telemetry-id", content));
  EXPECT_EQ(load_install_id(dir.path()), "abcdef0123456789");
  // Only the returned value is normalised; the file keeps its space, capitals and line feed.
  EXPECT_EQ(read_whole_file(dir / "telemetry-id"), content);
}

TEST(LoadInstallId, RejectedFileIsReplacedByANewIdentifier) {
  // One content is a digit too short, the other has the right length but ends in g.
  for (const std::string content : {"0123456789abcde", "0123456789abcdef0123456789abcdeg"}) {
    TempDir dir;
    ASSERT_TRUE(write_whole_file(dir / "telemetry-id", content));
    const auto id = load_install_id(dir.path());
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_new_form(*id)) << *id;
    // The file holds the bare identifier, with no line feed after it.
    EXPECT_EQ(read_whole_file(dir / "telemetry-id"), *id);
    EXPECT_EQ(load_install_id(dir.path()), *id) << "the written identifier is kept at the next start";
  }
}

TEST(LoadInstallId, MissingFolderIsCreated) {
  TempDir dir;
  const auto data_dir = dir / "config" / "com.rovoroduv.rezaz";
  const auto id = load_install_id(data_dir);
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_new_form(*id));
  EXPECT_EQ(read_whole_file(data_dir / "telemetry-id"), *id);
}

TEST(LoadInstallId, NamedPipeIsNeverWaitedFor) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "telemetry-id").c_str(), 0600), 0);
  // Opening a named pipe can block until its other end is opened. The load therefore runs in a
  // child process, where getting stuck shows up as a missing answer instead of hanging the whole
  // test program.
  const auto id = testing_support::run_in_child([&] { return load_install_id(dir.path()).value_or("none"); }, 10);
  ASSERT_TRUE(id) << "the read or the write waited for the other end of the pipe";
  EXPECT_TRUE(is_new_form(*id)) << *id;
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "telemetry-id"));
}

TEST(LoadInstallId, UnwritableFileStillGivesAnIdentifierForThisRun) {
  TempDir dir;
  // A folder under the file's name blocks reading and replacing for every user, whereas permission
  // bits would not stop root.
  std::filesystem::create_directory(dir / "telemetry-id");  // neither readable nor writable as a file
  const auto id = load_install_id(dir.path());
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_new_form(*id));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "telemetry-id"));
}

}  // namespace
