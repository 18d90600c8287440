/*
 * Puts the program's sidecar into Claude Desktop's configuration as an MCP server, removes it, and
 * gathers the state of both for display. Reading yields a state with a parsed document; adding and
 * removing change one key of that document and hand the whole of it to a replacing write, so
 * entries of other servers are carried along. Each call resolves the paths and reads the file
 * afresh, with nothing cached in between. All checks come before the write, so a refused call
 * leaves the file as it was.
 */
#include "mcp_setup.h"

#include <errno.h>

#include <cstdlib>
#include <system_error>

#include "file_read.h"
#include "json_form.h"
#include "known_folders.h"
#include "os_error.h"
#include "outside_json.h"
#include "replacing_file.h"
#include "text.h"

namespace {

// Shown both for a document that is not an object and for a file that could not be read or parsed.
constexpr std::string_view kNotAnObject = "claude_desktop_config.json is not a JSON object; not touching it";
constexpr std::string_view kServersNotAnObject =
    "the mcpServers entry in claude_desktop_config.json is not an object";
constexpr std::string_view kNoConfigFolder = "cannot resolve %APPDATA%";
constexpr std::string_view kClaudeDownloadPage = "claude.ai/download";

// Any failure to examine the path reads as false instead of throwing.
bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The document holds the application's entry.
bool has_entry(const ClaudeConfig& config) {
  // Each level is checked before the next is looked into, so an unexpected shape means no entry.
  // mcp_remove_claude relies on this when it indexes "mcpServers" directly.
  if (config.state != ClaudeConfig::State::Value || !config.value.is_object()) return false;
  auto servers = config.value.find("mcpServers");
  return servers != config.value.end() && servers->is_object() && servers->contains(kMcpServerKey);
}

// The configuration belongs to another program: it is replaced whole, never left half written.
Result<void, std::string> write_config(const std::filesystem::path& path, const nlohmann::json& document) {
  return replace_file(path, sorted_pretty_json(document));
}

// Yields an object with the single key "command"; the inner braces are read as a key and its
// value.
nlohmann::json entry_for(const std::string& server_path) { return nlohmann::json{{"command", server_path}}; }

}  // namespace

// Empty when the program's own folder is unknown or holds no regular file of that name; a folder
// with the name does not count.
std::optional<std::filesystem::path> sidecar_path(const framework::AppHandle& app) {
  auto dir = app.executable_dir();
  if (!dir) return std::nullopt;
  auto path = *dir / kSidecarName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> claude_config_path() {
  std::filesystem::path base;
  // The variable takes precedence over the config home. The file itself need not exist: mcp_info
  // and mcp_add_claude test only its parent folder.
  if (const char* appdata = std::getenv("APPDATA")) {
    base = appdata;
  } else if (auto config = framework::config_home()) {
    base = *config;
  } else {
    return std::nullopt;
  }
  return base / "Claude" / "claude_desktop_config.json";
}

ClaudeConfig read_claude_config() {
  auto path = claude_config_path();
  if (!path) return {ClaudeConfig::State::NoPath, {}};
  auto bytes = read_regular_file(*path);
  if (!bytes) {
    // The error is a text, so an absent file is recognised by comparing it with the system's text
    // for ENOENT. If read_regular_file worded it differently, a first-time setup would be
    // Unreadable and mcp_add_claude would refuse to create the file.
    const bool missing = bytes.error() == os_error_text(ENOENT);
    return {missing ? ClaudeConfig::State::Missing : ClaudeConfig::State::Unreadable, {}};
  }
  return parse_claude_config(bytes.value());
}

// Works on text alone, apart from where the file lies. A result of State::Value promises valid
// JSON but not an object: "[1]" passes here and is turned down by the callers.
ClaudeConfig parse_claude_config(std::string_view text) {
  // Only UTF-8 text without a byte-order mark, holding one JSON value.
  if (begins_with_byte_order_mark(text) || !is_valid_utf8(text)) return {ClaudeConfig::State::Unreadable, {}};
  // A document nested too deeply for its pretty form to be written is refused like any unreadable one.
  auto value = parse_outside_json(text);
  if (!value) return {ClaudeConfig::State::Unreadable, {}};
  return {ClaudeConfig::State::Value, std::move(value).value()};
}

// A list made up only of pairs that begin with a string becomes an object, and the ordered type
// keeps the keys in the order written here.
nlohmann::ordered_json mcp_info_json(const McpInfo& info) {
  return {{"exe", optional_json(info.exe)},
          {"claudeInstalled", info.claudeInstalled},
          {"claudeConfigured", info.claudeConfigured},
          {"snippet", optional_json(info.snippet)}};
}

std::string sorted_pretty_json(const nlohmann::json& document) {
  // nlohmann::json keeps object keys in a std::map, ordered by their bytes; the ordered copy keeps that
  // order for the writer.
  return pretty_json(nlohmann::ordered_json(document));
}

// Starts from a null value, which indexing turns into nested objects, and shares entry_for with
// mcp_add_claude so that the snippet and the written entry agree.
std::string mcp_snippet(const std::string& server_path) {
  nlohmann::json document;
  document["mcpServers"][kMcpServerKey] = entry_for(server_path);
  return sorted_pretty_json(document);
}

McpInfo mcp_info(const framework::AppHandle& app) {
  McpInfo info;
  if (auto exe = sidecar_path(app)) info.exe = path_text(*exe);
  // Judged by the folder, not the file, so an installation without a configuration file yet still
  // counts.
  if (auto config = claude_config_path()) info.claudeInstalled = is_folder(config->parent_path());
  // True for any entry under the key, even one whose command names another path than the sidecar
  // found now.
  info.claudeConfigured = has_entry(read_claude_config());
  if (info.exe) info.snippet = mcp_snippet(*info.exe);
  return info;
}

Result<void, std::string> mcp_add_claude(const framework::AppHandle& app) {
  auto exe = sidecar_path(app);
  if (!exe) return fail(std::string(kSidecarName) + " was not found next to the app. Reinstalling fixes this.");
  auto path = claude_config_path();
  if (!path) return fail(std::string(kNoConfigFolder));
  if (!is_folder(path->parent_path()))
    return fail("Claude Desktop does not seem to be installed (no Claude folder in AppData). Install it from " +
                std::string(kClaudeDownloadPage) + ", or use the config snippet with another MCP client.");

  ClaudeConfig config = read_claude_config();
  // The starting point when there is no file: an empty object that receives "mcpServers" below.
  nlohmann::json document = nlohmann::json::object();
  if (config.state == ClaudeConfig::State::Value) {
    if (!config.value.is_object()) return fail(std::string(kNotAnObject));
    document = std::move(config.value);
  } else if (config.state != ClaudeConfig::State::Missing) {
    // Unreadable content is refused, not treated as empty, because the write below would replace
    // it.
    return fail(std::string(kNotAnObject));
  }
  auto servers = document.find("mcpServers");
  if (servers == document.end()) {
    // Points `servers` at the new empty object, so the assignment below works the same for a new
    // and an existing section. It replaces an earlier entry whole, which makes repeated calls give
    // the same result and refreshes an outdated path.
    servers = document.emplace("mcpServers", nlohmann::json::object()).first;
  } else if (!servers->is_object()) {
    return fail(std::string(kServersNotAnObject));
  }
  (*servers)[kMcpServerKey] = entry_for(path_text(*exe));
  return write_config(*path, document);
}

Result<void, std::string> mcp_remove_claude() {
  auto path = claude_config_path();
  if (!path) return fail(std::string(kNoConfigFolder));
  ClaudeConfig config = read_claude_config();
  // An absent or unreadable file ends here too, as a success without a write.
  if (!has_entry(config)) return {};
  // Takes out only this key; when it was the last one, "mcpServers" stays behind as an empty
  // object.
  config.value["mcpServers"].erase(std::string(kMcpServerKey));
  return write_config(*path, config.value);
}
