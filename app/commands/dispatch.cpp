/*
 * Looks up a call from the page by name and runs the matching table entry. The wrappers turn typed
 * results into JSON, since the command bridge can answer only with JSON, an error text or null.
 * make_command_table joins the entries listed here with those of the services, command_table keeps
 * the result, and dispatch_command searches it.
 */
#include "dispatch.h"

#include <vector>

#include "models.h"
#include "service_commands.h"
#include "settings_command.h"
#include "stems_commands.h"

namespace {

nlohmann::ordered_json get_status_command(AppState& state) { return engine_status_json(get_status(state)); }

nlohmann::ordered_json get_engine_command(AppState& state) { return engine_info_json(get_engine(state)); }

void restart_app_command(framework::AppHandle& app) { app.restart(); }

nlohmann::ordered_json get_settings_command(framework::AppHandle& app) { return settings_to_json(get_settings(app)); }

CommandResult split_files_command(AppState& state, const std::vector<std::string>& paths) {
  auto queued = split_files(state, paths);
  if (!queued) return fail(std::move(queued).error());
  return queued_jobs_json(queued.value());
}

nlohmann::ordered_json list_models_command(framework::AppHandle& app, AppState& state) {
  return model_list_json(list_models(app, state));
}

std::vector<CommandEntry> make_command_table() {
  using Paths = std::vector<std::string>;
  std::vector<CommandEntry> table = {
      {"get_status", command(get_status_command, kState)},
      {"get_engine", command(get_engine_command, kState)},
      {"restart_app", command(restart_app_command, kApp)},
      {"get_settings", command(get_settings_command, kApp)},
      {"set_settings", command(set_settings, kApp, kState, argument<Settings>("settings"))},
      {"split_files", command(split_files_command, kState, argument<Paths>("paths"))},
      {"cancel_job", command(cancel_job, kState, argument<uint64_t>("id"))},
      {"list_models", command(list_models_command, kApp, kState)},
      {"set_active_model", command(set_active_model, kApp, kState, argument<std::string>("variant"))},
  };
  // Service entries come last, and the lookup takes the first match, so a name listed in both
  // places would run the entry above.
  for (auto& entry : service_command_entries()) table.push_back(std::move(entry));
  return table;
}

}  // namespace

std::span<const CommandEntry> command_table() {
  // Built on the first call and kept until exit, which keeps the returned span valid;
  // initialisation of a function static is thread-safe.
  static const std::vector<CommandEntry> table = make_command_table();
  return table;
}

bool dispatch_command(framework::AppHandle& app, framework::CommandCall& call) {
  for (const auto& entry : command_table()) {
    if (entry.name == call.name) {
      // True means the name was found, even if the command answers with an error.
      entry.run(app, call);
      return true;
    }
  }
  return false;
}
