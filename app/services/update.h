// Update check: the vendor's manifest compared with the running version, and the opener for its
// download page.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "result.h"

// The body of the vendor's answer; every field may be absent.
struct UpdateManifest {
  std::optional<std::string> latest;
  std::optional<std::string> minSupported;
  std::optional<std::string> url;
  std::optional<std::string> notes;
};

// The result of "check_updates".
struct UpdateInfo {
  std::optional<std::string> latest;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  bool updateAvailable = false;
  bool updateRequired = false;
};

// {"latest", "url", "notes", "updateAvailable", "updateRequired"} in this order, absent texts as null.
nlohmann::ordered_json update_info_json(const UpdateInfo& info);

using VersionTriple = std::array<uint64_t, 3>;

// "1.2.3" (white space around it, leading zeros and a "+" allowed) -> {1, 2, 3}; anything else nothing.
std::optional<VersionTriple> parse_version(std::string_view text);

// "ROVORODUV_API_BASE" when it is set and valid UTF-8, unchanged; otherwise the built-in address.
std::string api_base();

// The manifest read from a body: an object, or an array of exactly four texts or nulls.
std::optional<UpdateManifest> parse_update_manifest(std::string_view body);

// Compares the manifest's versions with `current`.
UpdateInfo update_info_from(const UpdateManifest& manifest, std::string_view current);

// Command "check_updates". The request, answer included, is bounded by `timeout`.
Result<UpdateInfo, std::string> check_updates(std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Command "open_update_url": only https addresses reach the browser.
Result<void, std::string> open_update_url(framework::AppHandle& app, const std::string& url);
