/*
 * Turns the inputs named by a table entry into C++ values and the command's outcome into an
 * answer. The bridge in the header calls gather_input for each input; JSON arguments go through
 * find_argument and then the read_argument_as of their type, whose fault text argument_error_text
 * wraps with the key and command name. answer_call ends the path.
 */
#include "dispatch_inputs.h"

#include "json_form.h"

namespace {

constexpr std::string_view kString = "a string";
constexpr std::string_view kUnsigned = "an unsigned 64-bit integer";
constexpr std::string_view kStrings = "a sequence of strings";

}  // namespace

std::string missing_state_text(std::string_view command) {
  return "application state is not registered for command `" + std::string(command) + "`";
}

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view fault) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(fault);
}

template <>
Result<std::string, std::string> read_argument_as<std::string>(const nlohmann::json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, kString));
  return value.get<std::string>();
}

template <>
Result<uint64_t, std::string> read_argument_as<uint64_t>(const nlohmann::json& value) {
  // Tested first because values above the signed 64-bit maximum fit only the unsigned form, and
  // is_number_integer is true for both forms.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const auto signed_value = value.get<int64_t>();
    // A negative integer has the right type but a wrong value, so -1 gives the invalid value text,
    // while 1.5 or "1" falls through to the invalid type text.
    if (signed_value < 0) return fail(invalid_value_text(value, kUnsigned));
    return static_cast<uint64_t>(signed_value);
  }
  return fail(invalid_type_text(value, kUnsigned));
}

template <>
Result<std::vector<std::string>, std::string> read_argument_as<std::vector<std::string>>(const nlohmann::json& value) {
  if (!value.is_array()) return fail(invalid_type_text(value, kStrings));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    // The fault describes the offending element, not the list; one bad element rejects the whole
    // argument.
    if (!element.is_string()) return fail(invalid_type_text(element, kString));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

template <>
Result<Settings, std::string> read_argument_as<Settings>(const nlohmann::json& value) {
  return settings_from_json(value);
}

const nlohmann::json* find_argument(const nlohmann::json& arguments, std::string_view key) {
  // Arguments that are not an object are reported like a missing key. The returned pointer refers
  // into `arguments` and is valid only as long as they are.
  if (!arguments.is_object()) return nullptr;
  auto found = arguments.find(std::string(key));
  return found == arguments.end() ? nullptr : &*found;
}

Result<framework::AppHandle*, std::string> gather_input(const CommandContext& context, AppHandleInput) {
  return &context.app;
}

Result<std::shared_ptr<AppState>, std::string> gather_input(const CommandContext& context, AppStateInput) {
  // The shared pointer is held among the gathered values, so the state outlives the command's run.
  auto state = context.app.try_state<AppState>();
  if (!state) return fail(missing_state_text(context.call.name));
  return state;
}

void answer_call(framework::CommandCall& call, CommandResult result) {
  if (result)
    call.answer(true, compact_json(result.value()));
  else
    call.answer(false, std::move(result).error());
}
