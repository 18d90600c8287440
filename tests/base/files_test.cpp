// The whole-file reader, the folder maker and the one replacing writer, on real files: what they allow
// and refuse must be what a plain read or write would, and neither may ever wait on a file or leave a
// temporary file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "file_read.h"
#include "folders.h"
#include "os_error.h"
#include "replacing_file.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run_in_child;
using testing_support::run_unprivileged;
using testing_support::TempDir;

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the caller goes on. An existing file is truncated but keeps its mode.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so tests of a missing target look at the
// folder's entries as well.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Hidden names are included, which is what lets the tests find temporary files starting with a
// dot.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. The zeroed struct
// makes a failed stat give mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The text a test piece reports for a Result.
template <class T>
std::string outcome(const Result<T, std::string>& result) {
  return result ? "ok" : result.error();
}

// --- reading -----------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  // A function rather than a path, because the cases are built before the test has its temporary
  // folder.
  std::function<fs::path(const TempDir&)> make;  // the path to read
  std::string expected;                          // the content, or the error text
};

// Makes a failing case show its name instead of the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class WholeFileRead : public ::testing::TestWithParam<ReadCase> {};

// Content and error come back as one string, so each case needs a single expected text. The /proc
// case matters because such files report size 0 though they have content: the reader must read to
// the end and not rely on the size. Its expected text is the name of the test program.
TEST_P(WholeFileRead, GivesTheContentOfRegularFilesOnlyAndNeverWaits) {
  TempDir dir;
  const fs::path path = GetParam().make(dir);
  // A read that waited on a pipe or ran on through a device would be killed at the deadline.
  auto answer = run_in_child([&] {
    auto content = read_regular_file(path);
    return content ? content.value() : content.error();
  }, 10);
  // No answer means the child was stopped at the deadline, which is how waiting on a file shows
  // up.
  ASSERT_TRUE(answer) << "the read did not finish";
  EXPECT_EQ(*answer, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeFileRead,
    ::testing::Values(
        ReadCase{"regular_file",
                 [](const TempDir& dir) {
                   // The explicit length is needed because the text holds a zero byte: 7
                   // characters of JSON, the zero and FF make 9. Without it the string would end
                   // at the zero.
                   write_file(dir / "a.json", std::string("{\"a\":1}\0\xFF", 9));
                   return dir / "a.json";
                 },
                 std::string("{\"a\":1}\0\xFF", 9)},
        ReadCase{"link_to_a_file",
                 [](const TempDir& dir) {
                   write_file(dir / "a.json", "{}");
                   fs::create_symlink(dir / "a.json", dir / "link");
                   return dir / "link";
                 },
                 "{}"},
        ReadCase{"missing", [](const TempDir& dir) { return dir / "none"; }, os_error_text(ENOENT)},
        ReadCase{"folder", [](const TempDir& dir) { return dir.path(); }, os_error_text(EISDIR)},
        ReadCase{"named_pipe_without_writer",
                 [](const TempDir& dir) {
                   ::mkfifo((dir / "fifo").c_str(), 0666);
                   // An ordinary open for reading would block here until another process opened
                   // the pipe for writing.
                   return dir / "fifo";
                 },
                 "not a regular file"},
        ReadCase{"endless_device", [](const TempDir&) { return fs::path("/dev/zero"); }, "not a regular file"},
        // Sparse: the size is there without the disk space.
        ReadCase{"beyond_the_size_limit",
                 [](const TempDir& dir) {
                   write_file(dir / "huge.json", "{}");
                   // One byte over the limit, so the bound itself is tested and not just some very
                   // large size.
                   fs::resize_file(dir / "huge.json", kMaxWholeFileBytes + 1);
                   return dir / "huge.json";
                 },
                 "larger than 64 MiB"},
        ReadCase{"proc_file_without_a_size",
                 [](const TempDir&) { return fs::path("/proc/self/comm"); },
                 "base_tests\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- folders -----------------------------------------------------------------------------------

TEST(CreateFolders, MakesEveryMissingFolderAndAcceptsExistingOnes) {
  TempDir dir;
  const fs::path deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_folders(deep).ok()) << "an existing folder is no error";
  fs::create_directory_symlink(deep, dir / "link");
  EXPECT_TRUE(create_folders(dir / "link").ok()) << "nor is a link to one";
  // The empty last part gives the path a trailing slash. It must not count as a folder name of its
  // own, and d must be made in the folder the link points to.
  EXPECT_TRUE(create_folders(dir / "link" / "d" / "").ok());
  EXPECT_TRUE(fs::is_directory(deep / "d"));
}

TEST(CreateFolders, GivesTheErrorOfTheMkdirThatFailed) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The path exists but is no folder, so the tolerance for existing folders must not swallow this
  // EEXIST.
  auto in_place = create_folders(dir / "file");
  ASSERT_FALSE(in_place.ok());
  EXPECT_EQ(in_place.error(), "File exists (os error 17)");
  // Here the fault lies higher up: sub cannot be made below a plain file, and that ENOTDIR is what
  // must be reported.
  auto below = create_folders(dir / "file" / "sub" / "folder");
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error(), "Not a directory (os error 20)");
}

// --- replacing ---------------------------------------------------------------------------------

TEST(ReplaceFile, CreatesOrReplacesTheWholeContent) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  ASSERT_TRUE(replace_file(target, "first, and longer").ok());
  EXPECT_EQ(read_file(target), "first, and longer");
  // The second text is shorter than the first, so overwriting without truncating would leave a
  // visible tail of the old content.
  ASSERT_TRUE(replace_file(target, "second").ok());
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(ReplaceFile, NewFileGetsThePlainWriteModeAndAReplacedOneKeepsItsOwn) {
  TempDir dir;
  // Each mask is set in a child, because the umask belongs to the whole process and would
  // otherwise affect later tests. With 027, for example, the new file must get 0666 & ~027 = 0640.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}}) {
    const fs::path target = dir / ("new-" + std::to_string(mask));
    auto answer = run_in_child([&] {
      ::umask(mask);
      return outcome(replace_file(target, "x"));
    });
    ASSERT_EQ(answer, "ok");
    EXPECT_EQ(mode_of(target), 0666 & ~mask) << "umask " << std::oct << mask;
  }
  // Mode 0604 is unlike what a new file gets under the usual umask of 022, namely 0644, so a
  // replacement that took a fresh mode would be noticed.
  const fs::path kept = dir / "kept";
  write_file(kept, "old");
  ::chmod(kept.c_str(), 0604);
  ASSERT_TRUE(replace_file(kept, "new").ok());
  EXPECT_EQ(mode_of(kept), 0604u);
}

TEST(ReplaceFile, LinksAreReplacedWhereTheyPoint) {
  TempDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "real" / "file", "old");
  // A relative target counts from the folder of the link, not from the working directory, so
  // resolving it wrongly would put the file elsewhere. The next link is absolute and the third
  // points to a file that does not exist yet.
  fs::create_symlink("real/file", dir / "link");
  fs::create_symlink(dir / "link", dir / "link-to-link");
  fs::create_symlink("real/new", dir / "dangling");

  ASSERT_TRUE(replace_file(dir / "link-to-link", "through two links").ok());
  // A rename onto the link's own path would have turned it into a regular file.
  EXPECT_TRUE(fs::is_symlink(dir / "link") && fs::is_symlink(dir / "link-to-link"));
  EXPECT_EQ(read_file(dir / "real" / "file"), "through two links");

  ASSERT_TRUE(replace_file(dir / "dangling", "made where it points").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(read_file(dir / "real" / "new"), "made where it points");
}

// What a plain write allows and refuses, checked as an ordinary user (root passes every check).
struct PermissionCase {
  const char* name;
  mode_t folder_mode;
  std::optional<mode_t> file_mode;  // nothing: no file yet
  std::string expected;             // "ok" or the error text
  bool owned_by_another = false;    // the file and its folder belong to another user than the writer
};

void PrintTo(const PermissionCase& c, std::ostream* out) { *out << c.name; }

class PlainWriteRules : public ::testing::TestWithParam<PermissionCase> {};

// The writable file in a 0555 folder must succeed although nothing can be created or renamed
// there, so replacing by rename cannot be the only way. The read-only file in a writable folder is
// the opposite: a rename would work, yet a plain write would be refused, so this must be too.
TEST_P(PlainWriteRules, AreKept) {
  const auto& c = GetParam();
  if (c.owned_by_another && ::geteuid() != 0) GTEST_SKIP() << "only root can make files of another user";
  TempDir dir;
  // The writer runs as another user and must be able to pass through the temporary folder to reach
  // the target.
  testing_support::open_to_unprivileged(dir.path());
  const fs::path folder = dir / "folder";
  const fs::path target = folder / "file.wav";
  fs::create_directory(folder);
  // The file is made while its folder is still writable, and the folder gets its own mode only
  // afterwards: a 0555 folder would stop an ordinary user from creating the file. When
  // owned_by_another is set, file and folder stay with root.
  if (c.file_mode) {
    write_file(target, "old");
    ::chmod(target.c_str(), *c.file_mode);
    if (!c.owned_by_another) testing_support::give_to_unprivileged(target);
  }
  ::chmod(folder.c_str(), c.folder_mode);
  if (!c.owned_by_another) testing_support::give_to_unprivileged(folder);

  // Piece by piece, as the export writes.
  auto answer = run_unprivileged([&] {
    // A refusal may come from opening, writing or committing. The first error is returned, so the
    // case does not depend on which step gives it.
    auto file = ReplacingFile::open(target);
    if (!file) return file.error();
    if (auto written = write_all(file->fd(), "ne"); !written) return written.error();
    if (auto written = write_all(file->fd(), "w"); !written) return written.error();
    return outcome(file->commit());
  });
  ASSERT_TRUE(answer) << "the child did not run";
  EXPECT_EQ(*answer, c.expected);
  const bool written = c.expected == "ok";
  if (c.file_mode) {
    // A refused write must leave content and mode untouched, and a successful one must keep the
    // mode too.
    EXPECT_EQ(read_file(target), written ? "new" : "old");
    EXPECT_EQ(mode_of(target), *c.file_mode);
  }
  ::chmod(folder.c_str(), 0755);
  // The file is expected if it was there before or has now been written. A refused new file must
  // leave the folder empty, with no temporary file in it.
  EXPECT_EQ(entries(folder), c.file_mode || written ? std::set<std::string>{"file.wav"} : std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainWriteRules,
    ::testing::Values(PermissionCase{"new_file_in_writable_folder", 0755, {}, "ok"},
                      PermissionCase{"writable_file_in_writable_folder", 0755, 0644, "ok"},
                      PermissionCase{"read_only_file_in_writable_folder", 0755, 0444, os_error_text(EACCES)},
                      PermissionCase{"writable_file_in_read_only_folder", 0555, 0644, "ok"},
                      PermissionCase{"read_only_file_in_read_only_folder", 0555, 0444, os_error_text(EACCES)},
                      PermissionCase{"new_file_in_read_only_folder", 0555, {}, os_error_text(EACCES)},
                      // Such as /tmp: only the owners may replace another user's file, anyone may write it.
                      PermissionCase{"another_users_writable_file_in_sticky_folder", 01777, 0666, "ok", true},
                      PermissionCase{"another_users_read_only_file_in_sticky_folder", 01777, 0644,
                                     os_error_text(EACCES), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceFile, NonRegularTargetsAreWrittenInPlaceWithoutWaiting) {
  TempDir dir;
  ::mkfifo((dir / "fifo").c_str(), 0666);
  // Opening a pipe for writing without a reader normally blocks; without waiting it fails with
  // ENXIO. The three outcomes are joined with bars so that one child can report them all.
  auto answer = run_in_child([&] {
    return outcome(replace_file(dir / "fifo", "x")) + "|" + outcome(replace_file("/dev/null", "x")) + "|" +
           outcome(replace_file(dir.path(), "x"));
  }, 10);
  ASSERT_TRUE(answer) << "the write waited";
  EXPECT_EQ(*answer, os_error_text(ENXIO) + "|ok|" + os_error_text(EISDIR))
      << "a pipe without a reader is refused, a device written, a folder refused";
  // Replacing by rename would have put a regular file where the pipe was.
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

TEST(ReplacingFile, NoTemporaryFileOutlivesAKilledProcess) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  write_file(target, "old");
  auto answer = run_in_child([&] {
    // The kill comes after part of the content was written and before the commit, so neither the
    // destructor nor the commit can tidy up. The old content and the single name must hold without
    // them.
    auto file = ReplacingFile::open(target);
    if (!file) return file.error();
    (void)write_all(file->fd(), "half of the new");
    ::kill(::getpid(), SIGKILL);  // no destructor runs
    return std::string("not killed");
  });
  // The child dies before it can report, so an answer would mean that the kill did not happen.
  EXPECT_FALSE(answer);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(ReplacingFile, WithoutACommitTheTargetStaysAsItWas) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  write_file(target, "old");
  {
    // The inner block ends the object's life without a commit, so its destructor has run by the
    // time the folder is checked.
    auto file = ReplacingFile::open(target);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(write_all(file->fd(), "abandoned").ok());
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(ReplacingFile, CommitRemovesTemporaryFilesThatAKilledProcessLeft) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  // Each name misses the temporary pattern in one way: no such suffix, 13 digits instead of 12,
  // another target's name, and no leading dot. A looser match would delete files that belong to
  // someone else.
  const std::set<std::string> others = {".settings.json.backup", ".settings.json.rezaz-0123456789abc",
                                        ".other.json.rezaz-0123456789ab", "settings.json.rezaz-0123456789ab"};
  for (const auto& name : others) write_file(dir / name, "not ours to remove");
  write_file(dir / ".settings.json.rezaz-0123456789ab", "left by a killed save");
  write_file(dir / ".settings.json.rezaz-ffffffffffff", "and another");

  ASSERT_TRUE(replace_file(target, "new").ok());
  // Only the two matching leftovers may go. The four similar names stay, and the target is new.
  auto expected = others;
  expected.insert("settings.json");
  EXPECT_EQ(entries(dir.path()), expected);
}

TEST(ReplacingFile, LongNamesStillGetATemporaryFile) {
  TempDir dir;
  // Names are commonly limited to 255 bytes. A dot, these 250 characters, the 7 of the marker and
  // 12 digits would make 270, so the full name cannot be used for the temporary file. The first
  // call creates the target and the second replaces it.
  const fs::path target = dir / std::string(250, 'n');
  ASSERT_TRUE(replace_file(target, "old").ok());
  ASSERT_TRUE(replace_file(target, "new").ok());
  EXPECT_EQ(read_file(target), "new");
}

}  // namespace
