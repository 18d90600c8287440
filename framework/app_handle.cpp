/*
 * Builds the application's folder paths: the executable's parent, and the config and data homes
 * each joined with the identifier; a base that cannot be resolved gives nullopt instead of a
 * relative path.
 */
#include "app_handle.h"

#include "build_config.h"
#include "known_folders.h"
#include "process.h"

namespace framework {

std::optional<std::filesystem::path> AppHandle::executable_dir() const {
  auto self = executable_path();
  if (!self) return std::nullopt;
  return self->parent_path();
}

std::optional<std::filesystem::path> AppHandle::app_config_dir() const {
  auto base = config_home();
  if (!base) return std::nullopt;
  return *base / build_config::kIdentifier;
}

std::optional<std::filesystem::path> AppHandle::app_local_data_dir() const {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / build_config::kIdentifier;
}

}  // namespace framework
