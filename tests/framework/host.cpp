// A small program on the framework for the window tests: a page of test scenarios (host_page/) and a
// few commands that show the bridge's behaviour. It prints what happens on standard output, one line
// each: "SETUP <pid>", "RUN-EVENT Ready|Exit", "SECOND-INSTANCE <json>", "REPORT <json>".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "application.h"
#include "build_config.h"
#include "host_page.h"

namespace {

// Stays an empty string when the command line names no scenario; main sets it before the framework
// starts, so command handlers only read it.
std::string g_scenario;
int g_generation = 0;  // how many times the host has been set up with this config folder

// Reads the counter file in the config folder, adds one and writes it back. A missing or
// unreadable number counts as 0, so a fresh folder gives 1 and a restart on the same folder gives
// 2. Returns 0 when the config folder cannot be resolved.
int next_generation(framework::AppHandle& app) {
  auto folder = app.app_config_dir();
  if (!folder) return 0;
  std::filesystem::create_directories(*folder);
  auto file = *folder / "host-generation";
  int generation = 0;
  if (FILE* in = std::fopen(file.c_str(), "r")) {
    if (std::fscanf(in, "%d", &generation) != 1) generation = 0;
    std::fclose(in);
  }
  ++generation;
  if (FILE* out = std::fopen(file.c_str(), "w")) {
    std::fprintf(out, "%d", generation);
    std::fclose(out);
  }
  return generation;
}

// The flush matters because standard output is fully buffered when it is a pipe: without it a test
// waiting for a line would see it only after the buffer fills or the host ends.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Returns true for each name it knows, even when it gave no answer, and false for the rest.
bool handle_command(framework::AppHandle& app, framework::CommandCall& call) {
  const std::string& name = call.name;
  if (name == "host:scenario") {
    call.answer(true, nlohmann::json(g_scenario).dump());
  } else if (name == "host:generation") {
    call.answer(true, std::to_string(g_generation));
  } else if (name == "host:report") {
    say("REPORT " + call.args.dump());
    call.answer(true, "null");
  } else if (name == "host:ordered") {
    // Keys out of alphabetical order: the page must see them as written.
    call.answer(true, R"({"zeta":1,"alpha":{"y":2,"b":3},"mid":[3,2,1]})");
  } else if (name == "host:fail") {
    call.answer(false, "could not write /tmp/x: No such file or directory (os error 2)");
  } else if (name == "host:echo") {
    call.answer(true, call.args.dump());
  } else if (name == "host:later") {
    // The task copies the answer function, since the call is only borrowed and the handler returns
    // long before the 150 ms are over.
    app.spawn([answer = call.answer] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      answer(true, R"("late answer")");
    });
  } else if (name == "host:drop") {
    // Dropped without an answer.
  } else if (name == "host:burst") {
    int count = call.args.value("count", 100);
    // One task emits all ticks, so n runs from 0 to count - 1 in order. The answer below does not
    // wait for them and may overtake them.
    app.spawn([&app, count] {
      for (int i = 0; i < count; ++i) app.emit("host:tick", nlohmann::json({{"n", i}}).dump());
    });
    call.answer(true, "null");
  } else if (name == "host:asset_root") {
    auto local = app.app_local_data_dir();
    // An unresolved data folder is answered as an empty JSON string, not as an error.
    call.answer(true, nlohmann::json(local ? (*local / "output").string() : "").dump());
  } else if (name == "host:open_url") {
    auto opened = app.open_url(call.args.value("url", ""));
    call.answer(opened.ok(), opened.ok() ? "null" : opened.error());
  } else if (name == "host:restart") {
    app.restart();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The bound i + 1 < argc keeps argv[i + 1] a real argument, so a trailing "--scenario" without a
  // value is ignored. When the option is repeated, the last value wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--scenario") g_scenario = argv[i + 1];

  framework::AppConfig config;
  config.product_name = "Framework Host";
  config.version = "1.2.3";
  config.identifier = build_config::kIdentifier;  // the known folders are joined with it
  config.window = {"main", "Framework Host", 1020, 720, 720, 520, "index.html"};
  config.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; media-src 'self' {asset_origin}";
  config.asset_scope = "output";
  config.page_opener_scope = "https://site.example";
  config.page_files = host_page::files();

  framework::Builder builder;
  builder
      .single_instance([](framework::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
        bool shown = app.present_window("main");
        say("SECOND-INSTANCE " + nlohmann::json({{"args", args}, {"cwd", cwd}, {"shown", shown}}).dump());
      })
      .dialogs()
      .opener()
      .setup([](framework::AppHandle& app) {
        // The generation must be stored before the SETUP line prints it.
        g_generation = next_generation(app);
        say("SETUP " + std::to_string(::getpid()) + " " + std::to_string(g_generation));
        app.emit("host:before-page", "{}");
      })
      .command_handler(handle_command);
  auto application = builder.build(std::move(config));
  if (!application.ok()) {
    std::fprintf(stderr, "%s\n", application.error().c_str());
    return 1;
  }
  application.value().run([](framework::AppHandle&, framework::RunEvent event) {
    say(std::string("RUN-EVENT ") + (event == framework::RunEvent::Ready ? "Ready" : "Exit"));
  });
}
