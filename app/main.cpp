// The program's entry: configures the framework with the guard, the dialogs, the URL opener, the setup
// hook and the command handler, and runs it.
#include <cstdio>
#include <cstdlib>

#include "application.h"
#include "dispatch.h"
#include "rezaz_page_files.h"
#include "startup.h"

[[noreturn]] void run_app() {
  framework::Builder builder;
  builder.single_instance(on_second_instance).dialogs().opener();
  builder.setup(setup_app).command_handler(dispatch_command);
  auto application = builder.build(app_config(rezaz_page::files()));
  if (!application.ok()) {
    std::fprintf(stderr, "error while running the application: %s\n", application.error().c_str());
    std::exit(101);
  }
  application.value().run(on_run_event);
}

int main() { run_app(); }
