/*
 * Registers the program's sidecar executable as an MCP server in Claude Desktop's JSON
 * configuration, takes it out again, and reports how things stand. Adding and removing both read
 * the whole document, change one key under "mcpServers" and write the whole document back, so the
 * other values are kept while the file's layout and key order are not. No state is held between
 * calls: paths are resolved and the file is read anew each time. The info path uses the same
 * lookups but writes nothing.
 */
#include "mcp_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "files.h"
#include "known_folders.h"
#include "text.h"

namespace {

constexpr std::string_view kNotAnObject = "claude_desktop_config.json is not a JSON object; not touching it";
constexpr std::string_view kServersNotAnObject =
    "the mcpServers entry in claude_desktop_config.json is not an object";
constexpr std::string_view kNoConfigFolder = "cannot resolve %APPDATA%";
constexpr std::string_view kClaudeDownloadPage = "claude.ai/download";

// The error_code overload does not throw, so a path that is absent or cannot be examined simply
// counts as no folder.
bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Missing stands apart from Failed because adding the entry may start a new document only where no
// file exists; after Failed that would wipe out content that could not be read.
enum class ReadOutcome { Ok, Missing, Failed };

// Appends to `text`, so the caller passes an empty string; after Failed it may hold the first part
// of the file.
ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Only ENOENT means there is no file. A refused permission, for example, is Failed.
  if (!fd.is_open()) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A read of 0 bytes is the end of the file: 100000 bytes typically arrive as 65536, then
    // 34464, then 0.
    if (got == 0) return ReadOutcome::Ok;
    if (got < 0) {
      // A signal interrupted the call before any byte was read, so repeating it loses nothing.
      if (errno == EINTR) continue;
      return ReadOutcome::Failed;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

// The document holds the application's entry.
bool has_entry(const ClaudeConfig& config) {
  // Checked from the outside in; a document of another shape counts as having no entry. A true
  // result lets mcp_remove_claude index "mcpServers" without further checks.
  if (config.state != ClaudeConfig::State::Value || !config.value.is_object()) return false;
  auto servers = config.value.find("mcpServers");
  return servers != config.value.end() && servers->is_object() && servers->contains(kMcpServerKey);
}

// The commit comes last, so an error while creating or writing returns before it.
Result<void, std::string> write_config(const std::filesystem::path& path, const nlohmann::json& document) {
  auto file = ReplacingFile::create(path);
  if (!file) return fail(std::move(file).error());
  if (auto written = file->write(pretty_json(document)); !written) return written;
  return file->commit(true);
}

// The inner braces form a key and value pair, so the result is an object such as {"command":
// "/opt/app/server"}, not an array.
nlohmann::json entry_for(const std::string& server_path) { return nlohmann::json{{"command", server_path}}; }

}  // namespace

std::optional<std::filesystem::path> sidecar_path(const framework::AppHandle& app) {
  auto dir = app.executable_dir();
  if (!dir) return std::nullopt;
  auto path = *dir / kSidecarName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

// Builds the path without checking that it exists. APPDATA wins when it is set: "/data" gives
// "/data/Claude/claude_desktop_config.json".
std::optional<std::filesystem::path> claude_config_path() {
  std::filesystem::path base;
  if (const char* appdata = std::getenv("APPDATA")) {
    base = appdata;
  } else if (auto config = framework::config_home()) {
    base = *config;
  } else {
    return std::nullopt;
  }
  return base / "Claude" / "claude_desktop_config.json";
}

// Turns each failure into a state; `value` has meaning only with State::Value, and may then be any
// JSON value, so callers check for an object themselves. An empty file is Unreadable, as it holds
// no JSON value.
ClaudeConfig read_claude_config() {
  auto path = claude_config_path();
  if (!path) return {ClaudeConfig::State::NoPath, {}};
  std::string text;
  switch (read_whole_file(*path, text)) {
    case ReadOutcome::Missing: return {ClaudeConfig::State::Missing, {}};
    case ReadOutcome::Failed: return {ClaudeConfig::State::Unreadable, {}};
    case ReadOutcome::Ok: break;
  }
  // Only UTF-8 text without a byte-order mark, holding one JSON value.
  if (text.starts_with("\xEF\xBB\xBF") || to_valid_utf8(text) != text) return {ClaudeConfig::State::Unreadable, {}};
  // The last argument turns parse exceptions off; bad text gives a discarded value instead.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return {ClaudeConfig::State::Unreadable, {}};
  return {ClaudeConfig::State::Value, std::move(value)};
}

// The ordered type writes keys in the order they are set here, and an absent text becomes null, so
// the reader finds the same keys each time.
std::string serialize_mcp_info(const McpInfo& info) {
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json result;
  result["exe"] = text_or_null(info.exe);
  result["claudeInstalled"] = info.claudeInstalled;
  result["claudeConfigured"] = info.claudeConfigured;
  result["snippet"] = text_or_null(info.snippet);
  return result.dump();
}

std::string pretty_json(const nlohmann::json& value) {
  // nlohmann::json keeps object keys in a std::map, whose order is that of their bytes; its indented
  // form is exactly the pretty form. Invalid UTF-8 cannot be in a value read or built here, and is
  // replaced rather than thrown on.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Indexing a null value turns it into an object, so this one line builds both levels, in the shape
// mcp_add_claude writes.
std::string mcp_snippet(const std::string& server_path) {
  nlohmann::json document;
  document["mcpServers"][kMcpServerKey] = entry_for(server_path);
  return pretty_json(document);
}

McpInfo mcp_info(const framework::AppHandle& app) {
  McpInfo info;
  if (auto exe = sidecar_path(app)) info.exe = path_text(*exe);
  if (auto config = claude_config_path()) info.claudeInstalled = is_folder(config->parent_path());
  // Only the presence of the key counts; the command stored there is not compared with the sidecar
  // found above.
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
  // Stays an empty object when no file exists yet, which makes the first entry create the
  // document.
  nlohmann::json document = nlohmann::json::object();
  if (config.state == ClaudeConfig::State::Value) {
    if (!config.value.is_object()) return fail(std::string(kNotAnObject));
    document = std::move(config.value);
  } else if (config.state != ClaudeConfig::State::Missing) {
    // Stops here rather than starting afresh, since the write would replace whatever the file
    // holds.
    return fail(std::string(kNotAnObject));
  }
  auto servers = document.find("mcpServers");
  if (servers == document.end()) {
    // emplace returns the new element's iterator first, so on both paths `servers` points at an
    // object. An entry already under the key is then replaced whole, including any fields added to
    // it by hand.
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
  // Nothing to remove is a success and leaves the file unwritten, also when it is absent or
  // unreadable.
  if (!has_entry(config)) return {};
  config.value["mcpServers"].erase(std::string(kMcpServerKey));
  return write_config(*path, config.value);
}
