/*
 * Supplies the table entries for downloads, exports, the update check and the MCP registration.
 * Most go through command(), which gathers the inputs, runs the function on the calling thread and
 * answers when it returns. The update check is a bare runner instead, because its answer comes
 * later from another task.
 */
#include "service_commands.h"

#include <string>

#include "download.h"
#include "export.h"
#include "mcp_setup.h"
#include "update.h"

namespace {

using Texts = std::vector<std::string>;

// The page cannot choose the download's options: they stay at their defaults.
Result<void, std::string> download_model_command(framework::AppHandle& app, AppState& state,
                                                 const std::string& variant) {
  return download_model(app, state, variant);
}

CommandResult export_all_command(AppState& state, const Texts& srcs, const Texts& names, const std::string& dir,
                                 const std::string& track) {
  // The two lists are passed on as they came; their lengths are not compared here.
  auto count = export_all(state, srcs, names, dir, track);
  if (!count) return fail(std::move(count).error());
  return nlohmann::ordered_json(count.value());
}

nlohmann::ordered_json mcp_info_command(framework::AppHandle& app) { return mcp_info_json(mcp_info(app)); }

// "check_updates" waits for the network on the task runner and answers the call from there.
void check_updates_on_task_runner(framework::AppHandle& app, framework::CommandCall& call) {
  // The call is moved into the task, which then owns the duty to answer it; the caller's object
  // must not be answered afterwards. The lambda is mutable because answering needs a non-const
  // call. The runner returns before the result is known.
  app.spawn([call = std::move(call)]() mutable {
    auto info = check_updates();
    if (!info) return answer_call(call, fail(std::move(info).error()));
    answer_call(call, update_info_json(info.value()));
  });
}

}  // namespace

std::vector<CommandEntry> service_command_entries() {
  return {
      {"download_model", command(download_model_command, kApp, kState, argument<std::string>("variant"))},
      {"cancel_download", command(cancel_download, kState)},
      {"export_stem",
       command(export_stem, kState, argument<std::string>("src"), argument<std::string>("dest"))},
      {"export_all", command(export_all_command, kState, argument<Texts>("srcs"), argument<Texts>("names"),
                             argument<std::string>("dir"), argument<std::string>("track"))},
      {"check_updates", check_updates_on_task_runner},
      {"open_update_url", command(open_update_url, kApp, argument<std::string>("url"))},
      {"mcp_info", command(mcp_info_command, kApp)},
      {"mcp_add_claude", command(mcp_add_claude, kApp)},
      {"mcp_remove_claude", command(mcp_remove_claude)},
  };
}
