// Registration of the companion MCP server in Claude Desktop's configuration file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "result.h"

// The server executable's file name beside the application's (the platform adds no suffix).
inline constexpr std::string_view kSidecarName = "rezaz-mcp";
// The application's key in Claude Desktop's "mcpServers".
inline constexpr std::string_view kMcpServerKey = "rovoroduv-stems";

// The server executable, when it is a file beside the running executable (links followed).
std::optional<std::filesystem::path> sidecar_path(const framework::AppHandle& app);

// "APPDATA" when it is set, else the user's config folder, then "Claude/claude_desktop_config.json";
// nothing when neither can be found.
std::optional<std::filesystem::path> claude_config_path();

// Claude Desktop's configuration as read: no path, no file, a file that is unreadable or not JSON, or
// its value.
struct ClaudeConfig {
  enum class State { NoPath, Missing, Unreadable, Value };
  State state = State::NoPath;
  nlohmann::json value;  // with State::Value
};
ClaudeConfig read_claude_config();
// The file's bytes read as the configuration: Unreadable, or the value.
ClaudeConfig parse_claude_config(std::string_view text);

// The result of "mcp_info".
struct McpInfo {
  std::optional<std::string> exe;
  bool claudeInstalled = false;
  bool claudeConfigured = false;
  std::optional<std::string> snippet;
};

// {"exe", "claudeInstalled", "claudeConfigured", "snippet"} in this order, absent texts as null.
nlohmann::ordered_json mcp_info_json(const McpInfo& info);

// The form of every write of the configuration: the pretty form with the keys of every object in the
// order of their bytes.
std::string sorted_pretty_json(const nlohmann::json& document);

// {"mcpServers": {"rovoroduv-stems": {"command": server_path}}} in the pretty form.
std::string mcp_snippet(const std::string& server_path);

// Command "mcp_info"; writes nothing and never fails.
McpInfo mcp_info(const framework::AppHandle& app);
// Command "mcp_add_claude": sets the application's entry.
Result<void, std::string> mcp_add_claude(const framework::AppHandle& app);
// Command "mcp_remove_claude": removes the application's entry, when there is one.
Result<void, std::string> mcp_remove_claude();
