#include "app_handle.h"

#include <system_error>

#include "build_config.h"
#include "known_folders.h"

namespace framework {

std::optional<std::filesystem::path> AppHandle::executable_dir() const {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self.parent_path();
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
