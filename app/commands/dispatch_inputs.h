// How a command of the table gathers its inputs (the application handle, the registered AppState and
// its JSON arguments by key, in the table's order), runs, and answers. The first input that fails decides
// the error, and the command then does not run.
//
// An entry of the command table is one line:
//   {"cancel_job", command(cancel_job, kState, argument<uint64_t>("id"))}
// where the command function takes the gathered values in that order (AppHandle&, AppState&, then each
// argument as its type) and returns its JSON result, a Result<ordered_json, string>, a
// Result<void, string> or nothing (null).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "command.h"
#include "outside_json.h"
#include "result.h"
#include "settings.h"
#include "state.h"

using CommandResult = Result<nlohmann::ordered_json, std::string>;
// Runs one command for one call and answers it (or hands the call on to a task that will).
using CommandRunner = std::function<void(framework::AppHandle& app, framework::CommandCall& call)>;

// The framework's own texts for a call that cannot reach its command.
std::string missing_state_text(std::string_view command);
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view fault);
inline constexpr std::string_view kMissingArgument = "missing required key";

// Reads an argument's JSON value as the type a command takes; the fault text on failure. Null is never
// accepted.
template <class T>
Result<T, std::string> read_argument_as(const nlohmann::json& value);
template <>
Result<std::string, std::string> read_argument_as<std::string>(const nlohmann::json& value);
template <>
Result<uint64_t, std::string> read_argument_as<uint64_t>(const nlohmann::json& value);
template <>
Result<std::vector<std::string>, std::string> read_argument_as<std::vector<std::string>>(const nlohmann::json& value);
template <>
Result<Settings, std::string> read_argument_as<Settings>(const nlohmann::json& value);

// The value under `key` when the arguments are an object holding it.
const nlohmann::json* find_argument(const nlohmann::json& arguments, std::string_view key);

// --- the inputs a table entry can name ---

struct AppHandleInput {
  using Value = framework::AppHandle*;
};
struct AppStateInput {
  using Value = std::shared_ptr<AppState>;
};
template <class T>
struct ArgumentInput {
  using Value = T;
  std::string_view key;
};

inline constexpr AppHandleInput kApp{};
inline constexpr AppStateInput kState{};
template <class T>
constexpr ArgumentInput<T> argument(std::string_view key) {
  return ArgumentInput<T>{key};
}

struct CommandContext {
  framework::AppHandle& app;
  const framework::CommandCall& call;
};

Result<framework::AppHandle*, std::string> gather_input(const CommandContext& context, AppHandleInput);
Result<std::shared_ptr<AppState>, std::string> gather_input(const CommandContext& context, AppStateInput);

template <class T>
Result<T, std::string> gather_input(const CommandContext& context, const ArgumentInput<T>& input) {
  const nlohmann::json* value = find_argument(context.call.args, input.key);
  if (value == nullptr) return fail(argument_error_text(context.call.name, input.key, kMissingArgument));
  // The bridge keeps a value nested too deeply out of the arguments and leaves this mark instead.
  if (value->is_discarded()) return fail(argument_error_text(context.call.name, input.key, kJsonTooDeep));
  auto read = read_argument_as<T>(*value);
  if (!read) return fail(argument_error_text(context.call.name, input.key, read.error()));
  return std::move(read).value();
}

// Answers ok with the compact JSON text of the result, or not ok with the error text itself.
void answer_call(framework::CommandCall& call, CommandResult result);

namespace command_detail {

template <class T>
T& unwrap(T* pointer) {
  return *pointer;
}
template <class T>
T& unwrap(std::shared_ptr<T>& pointer) {
  return *pointer;
}
template <class T>
T& unwrap(T& value) {
  return value;
}

template <class... Inputs, size_t... Index>
Result<std::tuple<typename Inputs::Value...>, std::string> gather_all([[maybe_unused]] const CommandContext& context,
                                                                      std::index_sequence<Index...>,
                                                                      const Inputs&... inputs) {
  [[maybe_unused]] const auto listed = std::forward_as_tuple(inputs...);
  [[maybe_unused]] std::tuple<std::optional<typename Inputs::Value>...> slots;
  std::string error;
  [[maybe_unused]] auto take = [&](const auto& input, auto& slot) {
    auto value = gather_input(context, input);
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    slot.emplace(std::move(value).value());
    return true;
  };
  // Left to right, stopping at the first failure.
  const bool complete = (true && ... && take(std::get<Index>(listed), std::get<Index>(slots)));
  if (!complete) return fail(std::move(error));
  return std::tuple<typename Inputs::Value...>(std::move(*std::get<Index>(slots))...);
}

template <class Run, class... Args>
CommandResult invoke(const Run& run, Args&... args) {
  using Returned = std::invoke_result_t<const Run&, Args&...>;
  if constexpr (std::is_void_v<Returned>) {
    run(args...);
    return nlohmann::ordered_json(nullptr);
  } else if constexpr (std::is_same_v<Returned, Result<void, std::string>>) {
    auto done = run(args...);
    if (!done) return fail(std::move(done).error());
    return nlohmann::ordered_json(nullptr);
  } else {
    return CommandResult(run(args...));
  }
}

}  // namespace command_detail

// The runner of a synchronous command: gathers `inputs` in order, runs `run` on the calling thread with
// them and answers the call.
template <class Run, class... Inputs>
CommandRunner command(Run run, Inputs... inputs) {
  return [run = std::move(run), inputs...](framework::AppHandle& app, framework::CommandCall& call) {
    const CommandContext context{app, call};
    auto gathered = command_detail::gather_all(context, std::index_sequence_for<Inputs...>{}, inputs...);
    if (!gathered) {
      call.answer(false, std::move(gathered).error());
      return;
    }
    answer_call(
        call,
        std::apply([&](auto&... values) { return command_detail::invoke(run, command_detail::unwrap(values)...); },
                   gathered.value()));
  };
}
