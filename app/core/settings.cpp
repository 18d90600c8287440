/*
 * Reads and writes the settings record as JSON. Loading goes from path to bytes to text checks to
 * typed members, and any failure gives a default record; saving reports its failures instead.
 * settings_from_json is shared by the file and the page's argument, so both follow the same type
 * rules. Nothing is cached here: each load reads the file again.
 */
#include "settings.h"

#include "app_handle.h"
#include "file_read.h"
#include "folders.h"
#include "json_form.h"
#include "outside_json.h"
#include "replacing_file.h"

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kNoConfigDir = "cannot resolve the app config directory";
constexpr std::string_view kSettingsKeys[] = {"modelVariant", "gpu", "analytics"};

// One optional member: null or a missing key is absent; any other type rejects the record.
template <class T>
Result<void, std::string> read_member(const nlohmann::json& object, const char* key, std::string_view expected,
                                      std::optional<T>& member) {
  auto found = object.find(key);
  // Treating null like a missing key lets the written form, which stores absent members as null,
  // read back as the same record.
  if (found == object.end() || found->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    // No conversion takes place: 0, 1 or "true" is rejected for a boolean.
    if (!found->is_boolean()) return fail(invalid_type_text(*found, expected));
  } else {
    if (!found->is_string()) return fail(invalid_type_text(*found, expected));
  }
  member = found->get<T>();
  return {};
}

}  // namespace

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  nlohmann::ordered_json json;
  json["modelVariant"] = optional_json(settings.modelVariant);
  json["gpu"] = optional_json(settings.gpu);
  json["analytics"] = optional_json(settings.analytics);
  return json;
}

std::string settings_pretty_text(const Settings& settings) { return pretty_json(settings_to_json(settings)); }

Result<Settings, std::string> settings_from_json(const nlohmann::json& value) {
  // An empty object is valid and leaves every member absent. Members are then read in a fixed
  // order and the first bad one decides the error: with both "gpu" and "analytics" wrong, "gpu" is
  // reported.
  if (!value.is_object()) return fail(invalid_type_text(value, "struct Settings"));
  Settings settings;
  if (auto read = read_member(value, "modelVariant", "a string", settings.modelVariant); !read)
    return fail(std::move(read).error());
  if (auto read = read_member(value, "gpu", "a string", settings.gpu); !read) return fail(std::move(read).error());
  if (auto read = read_member(value, "analytics", "a boolean", settings.analytics); !read)
    return fail(std::move(read).error());
  return settings;
}

Result<Settings, std::string> settings_from_json_text(std::string_view text) {
  if (begins_with_byte_order_mark(text)) return fail(std::string(kBeginsWithByteOrderMark));
  // Collects repeated keys during the parse, because the finished JSON object holds one value per
  // key and no longer shows them.
  RepeatedKeys keys;
  // Keys the record does not read are skipped whatever number they hold.
  auto value = parse_outside_json(without_unread_overflows(text, kSettingsKeys), keys.callback());
  if (!value) return fail(std::move(value).error());
  // Checked after the parse result, so a syntax error is reported in preference to a repeated key.
  if (keys.first_repeated()) return fail("duplicate field `" + *keys.first_repeated() + "`");
  return settings_from_json(value.value());
}

std::optional<std::filesystem::path> settings_path(const framework::AppHandle& app) {
  auto folder = app.app_config_dir();
  if (!folder) return std::nullopt;
  return *folder / kSettingsFile;
}

// A missing, unreadable or malformed file is not told apart from one with no choices made: the
// defaults leave the GPU and analytics on. One bad member discards the whole record, not just
// itself.
Settings load_settings(const framework::AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return {};
  auto bytes = read_regular_file(*path);
  if (!bytes) return {};
  auto settings = settings_from_json_text(bytes.value());
  return settings ? std::move(settings).value() : Settings{};
}

Result<void, std::string> save_settings(const framework::AppHandle& app, const Settings& settings) {
  auto path = settings_path(app);
  if (!path) return fail(std::string(kNoConfigDir));
  // The config folder may not exist before the first save, so it is created before the file is
  // written into it.
  if (auto made = create_folders(path->parent_path()); !made) return made;
  return replace_file(*path, settings_pretty_text(settings));
}

Settings get_settings(const framework::AppHandle& app) { return load_settings(app); }
