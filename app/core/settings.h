// The user's persistent settings, kept in "settings.json" in the application's config folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace framework {
class AppHandle;
}

struct Settings {
  std::optional<std::string> modelVariant;
  std::optional<std::string> gpu;  // only "off" turns the GPU off
  std::optional<bool> analytics;   // absent means on

  bool operator==(const Settings&) const = default;
};

// Absent counts as on.
inline bool analytics_enabled(const Settings& settings) { return settings.analytics.value_or(true); }

std::optional<std::filesystem::path> settings_path(const framework::AppHandle& app);
Settings load_settings(const framework::AppHandle& app);
Result<void, std::string> save_settings(const framework::AppHandle& app, const Settings& settings);

// JSON forms: all three keys in order, absent as null; reading follows the file's rules.
nlohmann::ordered_json settings_to_json(const Settings& settings);
std::string settings_pretty_text(const Settings& settings);
Result<Settings, std::string> settings_from_json_text(std::string_view text);
Result<Settings, std::string> settings_from_json(const nlohmann::json& value);

// Command "get_settings".
Settings get_settings(const framework::AppHandle& app);
