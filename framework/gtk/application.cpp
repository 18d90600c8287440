/*
 * Collects the application's settings and handlers in a RuntimeParts, then builds the Runtime that
 * an Application owns and runs. The setters just store values and may come in any order before
 * build, where the process data is added and the single-instance question is settled. That step
 * can end the process, so code after build may not be reached.
 */
#include "application.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "process.h"
#include "runtime.h"
#include "single_instance.h"

namespace framework {
namespace {

constexpr std::string_view kAutomationFlag = "--automation";
// How long a restarted process waits for the ending one to let the guard go.
constexpr std::chrono::milliseconds kRestartWait{10000};

// Gives an empty text when the folder cannot be read, for example because it has been deleted.
std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

}  // namespace

struct Builder::Parts {
  RuntimeParts runtime;
};

Application::Application(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
Application::Application(Application&&) noexcept = default;
// Defined where runtime.h is included, because destroying the unique_ptr needs the complete
// Runtime.
Application::~Application() = default;

void Application::run(RunEventHandler on_run_event) { runtime_->run(std::move(on_run_event)); }

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;

// Setting a handler is also what turns the single-instance guard on in build.
Builder& Builder::single_instance(SecondInstanceHandler on_second_instance) {
  parts_->runtime.on_second_instance = std::move(on_second_instance);
  return *this;
}

Builder& Builder::dialogs() {
  parts_->runtime.dialogs = true;
  return *this;
}

Builder& Builder::opener() {
  parts_->runtime.opener = true;
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->runtime.setup = std::move(hook);
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  parts_->runtime.commands = std::move(handler);
  return *this;
}

Result<Application, std::string> Builder::build(AppConfig config) {
  RuntimeParts& runtime = parts_->runtime;
  runtime.config = std::move(config);
  runtime.arguments = process_arguments();
  runtime.executable = executable_path();
  for (size_t i = 1; i < runtime.arguments.size(); ++i)
    if (runtime.arguments[i] == kAutomationFlag) runtime.automation = true;
  bool restarted = take_restart_mark();

  // An automation run neither takes the guard nor hands its arguments over, so it can start beside
  // a running instance.
  if (runtime.on_second_instance && !runtime.automation) {
    Handover handover;
    // Leaves out the program name: {"app", "a.wav"} hands over {"a.wav"}. With no arguments at
    // all, begin() + 1 would lie past the end.
    handover.args.assign(runtime.arguments.begin() + (runtime.arguments.empty() ? 0 : 1), runtime.arguments.end());
    handover.cwd = current_folder();
    std::string name = instance_socket_name(runtime.config.identifier, ::getuid(), instance_scope(runtime.config.identifier));
    // A restarted process allows the ending one up to 10 seconds; an ordinary start does not wait.
    auto outcome = acquire_instance_guard(name, handover, restarted ? kRestartWait : std::chrono::milliseconds(0));
    if (!outcome.ok()) return fail("another instance is running, but " + outcome.error());
    if (std::holds_alternative<HandedOver>(outcome.value())) {
      // The running instance shows its window; this process ends before making any window or thread.
      std::fflush(nullptr);
      std::exit(0);
    }
    if (auto* unguarded = std::get_if<Unguarded>(&outcome.value()))
      std::fprintf(stderr, "%s; going on without it\n", unguarded->reason.c_str());
    else
      runtime.guard.emplace(std::move(std::get<InstanceGuard>(outcome.value())));
  }
  // Moves the collected parts out, so the builder is used up after a successful build.
  return Application(std::make_unique<Runtime>(std::move(runtime)));
}

}  // namespace framework
