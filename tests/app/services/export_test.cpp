/*
 * Checks how exports copy stem files out of a job folder: the name of the copy, the returned count
 * or error text, the bytes on disk and the telemetry events. The fixture gives a test its own
 * temporary folders with three small sources and wires a telemetry probe into the state handed to
 * the export calls. A test then calls export_all for paired lists or export_stem for one file and
 * inspects the result. Cases that could block, or that depend on the user's rights, run the export
 * in a child process.
 */
#include "export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_harness.h"
#include "child_process.h"
#include "service_test_support.h"
#include "temp_dir.h"

namespace {

using testing_support::folder_entries;
using testing_support::read_file;
using testing_support::TelemetryProbe;
using testing_support::TempDir;
using testing_support::write_file;

// Members are built in declaration order, so temp_ has to stay first: job_ and out_ derive their
// paths from it. The constructor body runs after them and can create the folders and connect
// telemetry_ to state_.
class ExportTest : public ::testing::Test {
 protected:
  ExportTest() {
    state_.telemetry_tx = telemetry_.handle();
    std::filesystem::create_directories(job_);
    std::filesystem::create_directories(out_);
    write_file(job_ / "drums.wav", "drums-data");
    write_file(job_ / "bass.wav", "bass-data");
    write_file(job_ / "vocals.wav", "vocals-data");
  }

  std::string src(const std::string& stem) const { return (job_ / (stem + ".wav")).string(); }
  // Taking the count also resets it: the loop in the first test expects 1 after its second run,
  // not 2. A second call for the same export would no longer see the event.
  size_t exports_recorded() { return telemetry_.take_count("export_rezaz"); }

  TempDir temp_;
  std::filesystem::path job_ = temp_.path() / "output" / "job-1";
  std::filesystem::path out_ = temp_.path() / "Rezaz";
  TelemetryProbe telemetry_;
  AppState state_;
};

TEST_F(ExportTest, ExportAllNamesEachCopyAfterTrackAndStem) {
  // The second run exports over the first run's files, so a copy has to replace an existing one
  // and pick up the changed source.
  for (int run = 0; run < 2; ++run) {
    if (run == 1) write_file(job_ / "drums.wav", "newer-drums");
    auto count = export_all(state_, {src("drums"), src("vocals")}, {"drums", "vocals"}, out_.string(), "Song");
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(count.value(), 2u);
    EXPECT_EQ(read_file(out_ / "Song - drums.wav"), run == 0 ? "drums-data" : "newer-drums");
    EXPECT_EQ(read_file(out_ / "Song - vocals.wav"), "vocals-data");
    EXPECT_EQ(exports_recorded(), 1u);
  }
  EXPECT_EQ(folder_entries(out_), (std::set<std::string>{"Song - drums.wav", "Song - vocals.wav"}));
  EXPECT_EQ(read_file(job_ / "drums.wav"), "newer-drums") << "the source stays";
}

TEST_F(ExportTest, NamesAreTakenAsTheyAre) {
  // Track and stem keep their spaces, dots and capitals: "  My...Song " and " Drums.X " joined by
  // " - " leave two spaces on both sides of the dash. The slash ending the folder changes nothing.
  auto count = export_all(state_, {src("drums")}, {" Drums.X "}, out_.string() + "/", "  My...Song ");
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(read_file(out_ / "  My...Song  -  Drums.X .wav"), "drums-data");
}

// Three sources against two names are rejected before any copy, although the first two pairs would
// be usable. Unlike a copy that fails, this leaves no telemetry event.
TEST_F(ExportTest, MismatchedListsRecordAndWriteNothing) {
  auto count = export_all(state_, {src("drums"), src("bass"), src("vocals")}, {"drums", "bass"}, out_.string(),
                          "Song");
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "srcs/names mismatch");
  EXPECT_EQ(exports_recorded(), 0u);
  EXPECT_TRUE(folder_entries(out_).empty());
}

TEST_F(ExportTest, EmptyListsCopyNothingAndRecordOnce) {
  auto count = export_all(state_, {}, {}, out_.string(), "Song");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), 0u);
  EXPECT_EQ(exports_recorded(), 1u);
}

TEST_F(ExportTest, FirstFailedCopyStopsAndEarlierCopiesStay) {
  // The pairs run in order: drums is copied, the missing second source ends the call, and vocals
  // is not reached. The error names the destination, even though the source is what is missing.
  auto count = export_all(state_, {src("drums"), src("missing"), src("vocals")}, {"drums", "other", "vocals"},
                          out_.string(), "Song");
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(),
            "could not write " + (out_ / "Song - other.wav").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(folder_entries(out_), std::set<std::string>{"Song - drums.wav"}) << "no third copy, no leftovers";
  EXPECT_EQ(exports_recorded(), 1u);
}

TEST_F(ExportTest, MissingDestinationFolderFailsOnTheFirstPairAndIsNotCreated) {
  const auto missing = temp_.path() / "nowhere";
  auto count = export_all(state_, {src("drums")}, {"drums"}, missing.string(), "Song");
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "could not write " + (missing / "Song - drums.wav").string() +
                               ": No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Names that would put the copy somewhere else than the chosen folder.
struct RefusedName {
  const char* label;
  std::string track;
  std::string name;
};

std::ostream& operator<<(std::ostream& out, const RefusedName& c) { return out << c.label; }

class RefusedNameTest : public ExportTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedNameTest, IsRefusedAsInvalidFileName) {
  const auto& c = GetParam();
  auto count = export_all(state_, {src("drums")}, {c.name}, out_.string(), c.track);
  ASSERT_FALSE(count.ok());
  // Joined as plain strings, because the path operator / drops its left side when the right side
  // is absolute: out_ / "/tmp/evil - drums.wav" would lose the folder.
  EXPECT_EQ(count.error(), "could not write " + out_.string() + "/" + c.track + " - " + c.name +
                               ".wav: invalid file name");
  EXPECT_TRUE(folder_entries(out_).empty());
  // This is where "../evil" would land: one level above out_, with the stem added.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "evil - drums.wav"));
  EXPECT_EQ(exports_recorded(), 1u);
}

// A part that is just "." or ".." is refused although the joined name, such as ". - drums.wav",
// would stay inside the folder, so the parts are judged on their own. The explicit length 6 keeps
// the NUL and the "ums" behind it; without it the string would end at "dr".
INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Values(RefusedName{"TrackWithSlash", "../evil", "drums"},
                                           RefusedName{"AbsoluteTrack", "/tmp/evil", "drums"},
                                           RefusedName{"TrackDot", ".", "drums"},
                                           RefusedName{"TrackDotDot", "..", "drums"},
                                           RefusedName{"StemWithSlash", "Song", "x/../../evil"},
                                           RefusedName{"StemDot", "Song", "."},
                                           RefusedName{"StemDotDot", "Song", ".."},
                                           RefusedName{"StemWithNul", "Song", std::string("dr\0ums", 6)}),
                         [](const auto& info) { return info.param.label; });

TEST_F(ExportTest, ExportStemReplacesAnExistingFile) {
  const auto dest = out_ / "Song - vocals.wav";
  // The old content is longer than the new (24 bytes against 11), so a copy that does not cut the
  // file would leave a tail.
  write_file(dest, "an older and longer file");
  ASSERT_TRUE(export_stem(state_, src("vocals"), dest.string()).ok());
  EXPECT_EQ(read_file(dest), "vocals-data");
  EXPECT_EQ(folder_entries(out_), std::set<std::string>{"Song - vocals.wav"});
  EXPECT_EQ(exports_recorded(), 1u);
}

TEST_F(ExportTest, ExportStemOntoItsOwnSourceKeepsIt) {
  // Opening the destination with truncation before reading would empty the source here, as both
  // are one file.
  ASSERT_TRUE(export_stem(state_, src("bass"), src("bass")).ok());
  EXPECT_EQ(read_file(job_ / "bass.wav"), "bass-data");
}

// A source that is a pipe or a device would hold the window for ever or copy until the disk is full.
TEST_F(ExportTest, SourceThatIsNotARegularFileIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((job_ / "pipe.wav").c_str(), 0600), 0);
  for (const auto& source : {job_ / "pipe.wav", std::filesystem::path("/dev/zero")}) {
    const std::string dest = (out_ / "Song - vocals.wav").string();
    // The copy runs in a child because opening a pipe without a writer can block for ever and
    // /dev/zero has no end. The limit of 1 << 20 (1,048,576) bytes bounds what a copy could write
    // before it fails.
    const auto answer = testing_support::run_in_child([&] {
      app_testing::FileSizeLimit safety(1 << 20);
      auto exported = export_stem(state_, source.string(), dest);
      return exported ? std::string("ok") : exported.error();
    }, 10);
    EXPECT_EQ(answer, "could not write " + dest + ": not a regular file") << source;
    EXPECT_TRUE(folder_entries(out_).empty());
  }
}

// What a plain write allows and refuses, as an ordinary user (root passes every permission check).
struct PermissionExport {
  const char* label;
  mode_t folder_mode;
  mode_t file_mode;
  std::string error;  // empty: the copy is made
};

std::ostream& operator<<(std::ostream& out, const PermissionExport& c) { return out << c.label; }

class PermissionExportTest : public ExportTest, public ::testing::WithParamInterface<PermissionExport> {};

TEST_P(PermissionExportTest, FollowsThePlainWriteRules) {
  const auto& c = GetParam();
  const auto dest = out_ / "Song - vocals.wav";
  write_file(dest, "older");
  // The unprivileged child needs search permission on the folders above the files and read
  // permission on the source, so that the two modes under test decide the outcome.
  testing_support::open_to_unprivileged(temp_.path());
  for (const auto& path : {temp_.path() / "output", job_.parent_path(), job_}) ::chmod(path.c_str(), 0755);
  ::chmod(src("vocals").c_str(), 0644);
  ::chmod(dest.c_str(), c.file_mode);
  ::chmod(out_.c_str(), c.folder_mode);
  testing_support::give_to_unprivileged(dest);
  testing_support::give_to_unprivileged(out_);

  const auto answer = testing_support::run_unprivileged([&] {
    auto exported = export_stem(state_, src("vocals"), dest.string());
    return exported ? std::string() : exported.error();
  });
  ::chmod(out_.c_str(), 0755);
  // The folder mode is put back before this check, since a failed ASSERT leaves the test at once
  // and an ordinary user could not clean up a read-only folder.
  ASSERT_TRUE(answer) << "the child did not run";
  EXPECT_EQ(*answer, c.error.empty() ? "" : "could not write " + dest.string() + ": " + c.error);
  EXPECT_EQ(read_file(dest), c.error.empty() ? "vocals-data" : "older");
  EXPECT_EQ(folder_entries(out_), std::set<std::string>{"Song - vocals.wav"});
}

// The two cases tell writing in place from replacing by rename. A rename needs a writable folder
// and ignores the old file's mode, so it would succeed in the first case and fail in the second,
// the reverse of what is expected.
INSTANTIATE_TEST_SUITE_P(
    Rules, PermissionExportTest,
    ::testing::Values(PermissionExport{"ReadOnlyFileInWritableFolder", 0755, 0444, "Permission denied (os error 13)"},
                      PermissionExport{"WritableFileInReadOnlyFolder", 0555, 0644, ""}),
    [](const auto& info) { return info.param.label; });

struct FailedStemExport {
  const char* label;
  std::string src;   // below the test folder
  std::string dest;  // below the test folder
  std::string error;
};

std::ostream& operator<<(std::ostream& out, const FailedStemExport& c) { return out << c.label; }

class FailedStemExportTest : public ExportTest, public ::testing::WithParamInterface<FailedStemExport> {};

TEST_P(FailedStemExportTest, NamesTheDestinationAndLeavesItAlone) {
  const auto& c = GetParam();
  write_file(out_ / "existing.wav", "keep me");
  std::filesystem::create_directories(out_ / "folder");
  const std::string dest = (temp_.path() / c.dest).string();
  auto exported = export_stem(state_, (temp_.path() / c.src).string(), dest);
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), "could not write " + dest + ": " + c.error);
  EXPECT_EQ(read_file(out_ / "existing.wav"), "keep me");
  EXPECT_EQ(folder_entries(out_), (std::set<std::string>{"existing.wav", "folder"}));
  EXPECT_EQ(exports_recorded(), 1u);
}

// Two cases aim at existing.wav with a bad source; its content must survive, so the source has to
// be found unusable before the destination is cut. The lengths count the NUL: 18 + 1 + 4 = 23 and
// 22 + 1 + 1 = 24.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedStemExportTest,
    ::testing::Values(
        FailedStemExport{"MissingSource", "output/job-1/none.wav", "Rezaz/existing.wav",
                         "No such file or directory (os error 2)"},
        FailedStemExport{"SourceIsAFolder", "output/job-1", "Rezaz/existing.wav", "Is a directory (os error 21)"},
        FailedStemExport{"DestinationIsAFolder", "output/job-1/drums.wav", "Rezaz/folder",
                         "Is a directory (os error 21)"},
        FailedStemExport{"DestinationFolderMissing", "output/job-1/drums.wav", "Rezaz/none/x.wav",
                         "No such file or directory (os error 2)"},
        // The system would read each path only up to the NUL byte, which names another file.
        FailedStemExport{"DestinationWithNul", "output/job-1/drums.wav", std::string("Rezaz/existing.wav\0.txt", 23),
                         "invalid file name"},
        FailedStemExport{"SourceWithNul", std::string("output/job-1/drums.wav\0x", 24), "Rezaz/copy.wav",
                         "invalid file name"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
