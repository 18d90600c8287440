/*
 * Looks up the per-user base folders in the environment anew at each call and, separately, brings
 * a folder to one spelling so that paths can be compared as text. The lookups do not touch the
 * disk, so a returned folder may not exist.
 */
#include "known_folders.h"

#include <cstdlib>
#include <system_error>

namespace framework {
namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
  if (auto folder = absolute_from_env(variable)) return folder;
  if (auto home = absolute_from_env("HOME")) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path resolved_folder(const std::filesystem::path& folder) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(folder, error);
  if (error) resolved = folder.lexically_normal();
  // A trailing separator shows as an empty filename: "/a/b/" becomes "/a/b", while "/" has no
  // relative part and stays.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

}  // namespace framework
