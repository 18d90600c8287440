// The Linux known folders: $XDG_CONFIG_HOME and $XDG_DATA_HOME, each falling back to $HOME/.config and
// $HOME/.local/share. A variable counts only when it holds an absolute path.
#pragma once

#include <filesystem>
#include <optional>

namespace framework {

std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> data_home();

}  // namespace framework
