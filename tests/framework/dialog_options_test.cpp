/*
 * Checks the conversions between the page's JSON and the file dialogs: options are read or refused
 * with an error that names the option, chosen paths go back as page text, and a default path is
 * split for the save dialog. Filter patterns and scripted answers are covered too. The scripted
 * calls depend on their order, because a successful take removes the answer from the file.
 */
#include "dialog_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "temp_dir.h"

namespace {

using nlohmann::json;

TEST(DialogOptions, ReadsWhatThePageSends) {
  auto open = framework::read_open_dialog_options(
      json::parse(R"({"options": {"multiple": true, "filters": [{"name": "Audio", "extensions": ["mp3", "wav"]}]}})"));
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_TRUE(open.value().multiple);
  EXPECT_FALSE(open.value().directory);
  ASSERT_EQ(open.value().filters.size(), 1u);
  EXPECT_EQ(open.value().filters[0].name, "Audio");
  EXPECT_EQ(open.value().filters[0].extensions, (std::vector<std::string>{"mp3", "wav"}));

  auto folder = framework::read_open_dialog_options(json::parse(R"({"options": {"directory": true}})"));
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder.value().directory);
  // Arguments without an "options" member are accepted, so the page may leave them out.
  EXPECT_TRUE(framework::read_open_dialog_options(json::object()).ok());

  auto save = framework::read_save_dialog_options(json::parse(R"({"options": {"defaultPath": "t - vocals.wav"}})"));
  ASSERT_TRUE(save.ok());
  EXPECT_EQ(save.value().default_path, "t - vocals.wav");
}

TEST(DialogOptions, WrongTypesNameTheOption) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"options": []})", "dialog option `options` must be an object"},
      {R"({"options": {"multiple": "yes"}})", "dialog option `multiple` must be true or false"},
      {R"({"options": {"directory": 1}})", "dialog option `directory` must be true or false"},
      {R"({"options": {"filters": [{"name": "A"}]}})", "dialog option `filters` must be a list of {name, extensions}"},
      {R"({"options": {"filters": [{"name": "A", "extensions": [1]}]}})",
       "dialog option `filters` must be a list of {name, extensions}"},
  };
  for (const auto& c : cases) {
    auto read = framework::read_open_dialog_options(json::parse(c.args));
    ASSERT_FALSE(read.ok()) << c.args;
    EXPECT_EQ(read.error(), c.error);
  }
  auto save = framework::read_save_dialog_options(json::parse(R"({"options": {"defaultPath": 3}})"));
  ASSERT_FALSE(save.ok());
  EXPECT_EQ(save.error(), "dialog option `defaultPath` must be a text");
}

TEST(DialogOptions, OpenAnswerFollowsMultiple) {
  framework::OpenDialogOptions one;
  framework::OpenDialogOptions many;
  many.multiple = true;
  // An empty choice answers null in both modes, so a page that asked for several files does not
  // get an empty list. A single path with `multiple` set still comes as a list.
  EXPECT_EQ(framework::open_dialog_answer(one, {}), nullptr);
  EXPECT_EQ(framework::open_dialog_answer(many, {}), nullptr);
  EXPECT_EQ(framework::open_dialog_answer(one, {"/a"}), "/a");
  EXPECT_EQ(framework::open_dialog_answer(many, {"/a"}), json::parse(R"(["/a"])"));
}

TEST(DialogOptions, AnswersGiveChosenPathsAsPageText) {
  framework::OpenDialogOptions one;
  framework::OpenDialogOptions many;
  many.multiple = true;
  // The byte E9 becomes U+10FEE9 (F4 8F BB A9); valid UTF-8 stays.
  EXPECT_EQ(framework::open_dialog_answer(one, {"/m/caf\xE9.wav"}), "/m/caf\xF4\x8F\xBB\xA9.wav");
  EXPECT_EQ(framework::open_dialog_answer(many, {"/m/caf\xE9.wav", "/m/\xC3\xA9"}),
            json::parse("[\"/m/caf\xF4\x8F\xBB\xA9.wav\", \"/m/\xC3\xA9\"]"));
  EXPECT_EQ(framework::save_dialog_answer({}), nullptr);
  // Only the first path is answered. The byte FF becomes U+10FEFF, which is F4 8F BB BF in UTF-8.
  EXPECT_EQ(framework::save_dialog_answer({"/o/\xFF.wav", "/o/b.wav"}), "/o/\xF4\x8F\xBB\xBF.wav");
  // dump() throws on text that is not valid UTF-8, so this shows that such paths were converted
  // first. ED A0 80 is an encoded surrogate, which UTF-8 does not allow.
  EXPECT_NO_THROW((void)framework::open_dialog_answer(many, {"\xFF\xFE", "\xED\xA0\x80"}).dump());
}

TEST(DialogOptions, SaveProposalTakesTheFolderAsBytesAndShowsTheNameReadably) {
  struct Case {
    const char* default_path;
    std::string folder;
    std::string name;
  };
  // In the third row the same character is treated in two ways: in the folder it turns back into
  // the byte E9, so that the real folder is named, and in the name it becomes U+FFFD (EF BF BD),
  // which can be displayed. A trailing slash leaves the name empty.
  const Case cases[] = {
      {"song - vocals.wav", "", "song - vocals.wav"},
      {"/home/u/song - vocals.wav", "/home/u", "song - vocals.wav"},
      {"/home/d\xF4\x8F\xBB\xA9/caf\xF4\x8F\xBB\xA9 - drums.wav", "/home/d\xE9", "caf\xEF\xBF\xBD - drums.wav"},
      {"/home/u/", "/home/u", ""},
  };
  for (const auto& c : cases) {
    const auto proposal = framework::save_proposal(c.default_path);
    EXPECT_EQ(proposal.folder.native(), c.folder) << c.default_path;
    EXPECT_EQ(proposal.name, c.name) << c.default_path;
  }
}

// Letters become a bracket pair of both cases and digits stay. A `*` in the extension is escaped
// so that it matches only itself.
TEST(DialogOptions, FilterGlobsIgnoreCase) {
  EXPECT_EQ(framework::extension_glob("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(framework::extension_glob("M4A"), "*.[mM]4[aA]");
  EXPECT_EQ(framework::extension_glob("a*"), "*.[aA]\\*");
}

TEST(DialogOptions, ScriptedAnswersAreTakenFromTheFrontOfTheFile) {
  testing_support::TempDir dir;
  auto file = dir / "answers.json";
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the first take.
  std::ofstream(file) << R"([["/a.mp3", "/b.wav"], null, "/c.wav", 5])";
  auto read_back = [&] {
    std::ifstream input(file);
    return std::string((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  };
  auto first = framework::take_scripted_answer(file);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), json::parse(R"(["/a.mp3", "/b.wav"])"));
  EXPECT_EQ(read_back(), R"([null,"/c.wav",5])");
  // null is an answer of its own here, not an error: the take succeeds and removes it.
  EXPECT_EQ(framework::take_scripted_answer(file).value(), nullptr);
  EXPECT_EQ(framework::take_scripted_answer(file).value(), "/c.wav");
  auto wrong = framework::take_scripted_answer(file);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "a scripted dialog answer must be null, a path or a list of paths");
  EXPECT_EQ(read_back(), "[5]");  // a wrong answer is left where it is

  std::ofstream(file) << "[]";
  EXPECT_EQ(framework::take_scripted_answer(file).error(), "no scripted dialog answer is left");
  EXPECT_FALSE(framework::take_scripted_answer(dir / "missing.json").ok());
}

}  // namespace
