// The Linux known folders: $XDG_CONFIG_HOME and $XDG_DATA_HOME, each falling back to $HOME/.config and
// $HOME/.local/share. A variable counts only when it holds an absolute path.
#pragma once

#include <filesystem>
#include <optional>

namespace framework {

std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> data_home();

// `folder` in one spelling whatever way it was written: the longest leading part that exists made
// canonical (symbolic links, ".", ".." and repeated separators resolved), the rest normalised by its
// letters alone, without a trailing separator. `folder` is absolute.
std::filesystem::path resolved_folder(const std::filesystem::path& folder);

}  // namespace framework
