/*
 * Checks for updates by downloading a small JSON manifest and comparing its versions with the
 * running one, and hands its download page to the browser. Control runs from check_updates through
 * the libcurl callbacks to parse_update_manifest and then update_info_from, where is_newer decides
 * both flags. Version texts are trimmed of Unicode white space by a small UTF-8 decoder kept here.
 * Transport, status and body failures come back as error texts, while a version that cannot be
 * read only counts as not newer.
 */
#include "update.h"

#include <array>
#include <cstdlib>
#include <set>

#include "build_config.h"
#include "http.h"
#include "json_form.h"
#include "outside_json.h"
#include "text.h"

namespace {

// --- versions ----------------------------------------------------------------------------------

bool is_unicode_white_space(char32_t c) {
  // The range ends at 0x200A, so the zero-width space 0x200B is not trimmed.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; a broken sequence reads as one byte.
std::pair<char32_t, size_t> decode_at(std::string_view text, size_t at) {
  // Requires `at` to lie inside the text. Bytes are read as unsigned because a signed char would
  // make every lead byte negative and upset the comparisons below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text yields the replacement character, which is no white
  // space, so trimming stops there.
  if (at + length > text.size()) return {0xFFFD, 1};
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For E3 80 80 the lead gives 3, and two rounds of six bits make 0x3000, the
  // ideographic space.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return {c, length};
}

// Returns a view into the caller's text, which must outlive it; nothing is copied.
std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, length] = decode_at(text, 0);
    if (!is_unicode_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // UTF-8 is read forwards, so the start of the last character is found by stepping back over
    // continuation bytes.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, length] = decode_at(text, start);
    // The decoded character must end exactly at the end of the text, otherwise a broken tail would
    // be cut in the middle. For "1.2.3" followed by C2 A0, start is 5, the length is 2 and the
    // size is 7, so the no-break space is removed.
    if (start + length != text.size() || !is_unicode_white_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::optional<uint64_t> parse_version_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  // Catches the empty part in "1..3" as well as a plus with nothing after it.
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Rearranged so that the test itself cannot overflow: it asks whether value * 10 + digit would
    // pass UINT64_MAX. Leading zeros keep the value at 0 and pass in any number.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_newer(const std::optional<std::string>& version, const std::optional<VersionTriple>& current) {
  // With either side unknown the answer is false, so a missing minSupported never makes an update
  // required.
  if (!version || !current) return false;
  auto triple = parse_version(*version);
  // Compares major, then minor, then patch as numbers: 2.0.0 is newer than 1.99.99.
  return triple && *triple > *current;
}

// --- manifest ----------------------------------------------------------------------------------

constexpr std::array<std::string_view, 4> kManifestKeys = {"latest", "minSupported", "url", "notes"};

bool is_manifest_key(const std::string& key) {
  for (std::string_view known : kManifestKeys)
    if (key == known) return true;
  return false;
}

// A text or null; anything else is not a manifest field.
bool read_field(const nlohmann::json& value, std::optional<std::string>& field) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  field = value.get<std::string>();
  return true;
}

std::optional<UpdateManifest> manifest_from_array(const nlohmann::json& value) {
  // An array has no keys to tell its fields apart, so it must hold all four in this order, with
  // null for an absent one. The check also keeps the indexes below in range.
  if (value.size() != kManifestKeys.size()) return std::nullopt;
  UpdateManifest manifest;
  if (!read_field(value[0], manifest.latest) || !read_field(value[1], manifest.minSupported) ||
      !read_field(value[2], manifest.url) || !read_field(value[3], manifest.notes))
    return std::nullopt;
  return manifest;
}

std::optional<UpdateManifest> manifest_from_object(const nlohmann::json& value) {
  UpdateManifest manifest;
  const auto field = [&](const char* key, std::optional<std::string>& target) {
    auto found = value.find(key);
    // Absence is accepted, but a number or an object under a known key rejects the manifest.
    return found == value.end() || read_field(*found, target);
  };
  if (!field("latest", manifest.latest) || !field("minSupported", manifest.minSupported) ||
      !field("url", manifest.url) || !field("notes", manifest.notes))
    return std::nullopt;
  return manifest;
}

// --- the request -------------------------------------------------------------------------------

// The host of the built-in service address, which every error text names.
std::string vendor_host() {
  std::string host;
  if (CURLU* url = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(url, CURLUPART_URL, build_config::kApiBase, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK)
      host = part;
    // Freed on both paths: the text belongs to libcurl's allocator, and a null left by a failed
    // call is harmless.
    curl_free(part);
    curl_url_cleanup(url);
  }
  return host;
}

std::string unreachable_text(const std::string& detail) { return "could not reach " + vendor_host() + ": " + detail; }
std::string unexpected_text(const std::string& detail) {
  return "unexpected response from " + vendor_host() + ": " + detail;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The body is read only after a success: any other status ends the check at its head.
bool is_not_success(long status) { return !is_success(status); }

// A manifest is a few hundred bytes; a body beyond this is no manifest, and it is not kept in memory.
constexpr size_t kManifestLimit = 1 << 20;

size_t on_manifest_body(char* data, size_t size, size_t count, void* body_pointer) {
  auto& body = *static_cast<std::string*>(body_pointer);
  const size_t length = size * count;
  // Returning the error code makes libcurl abort, which check_updates sees as a failed transfer
  // after a good status. Exactly 1048576 bytes in total are still accepted.
  if (length > kManifestLimit - body.size()) return CURL_WRITEFUNC_ERROR;
  body.append(data, length);
  return length;
}

}  // namespace

nlohmann::ordered_json update_info_json(const UpdateInfo& info) {
  return {{"latest", optional_json(info.latest)},
          {"url", optional_json(info.url)},
          {"notes", optional_json(info.notes)},
          {"updateAvailable", info.updateAvailable},
          {"updateRequired", info.updateRequired}};
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  text = trim_unicode_white_space(text);
  VersionTriple triple{};
  for (size_t i = 0; i < triple.size(); ++i) {
    // For "1.2.3" the dot is at 1 twice, leaving "2.3" and then "3"; the third search finds none,
    // which is what the last round demands.
    const size_t dot = text.find('.');
    const bool last = i + 1 == triple.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_version_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    triple[i] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return triple;
}

std::string api_base() {
  const char* value = std::getenv("ROVORODUV_API_BASE");
  // The repaired copy equals the original only when there was nothing to repair, so a value with
  // broken bytes falls back to the built-in address.
  if (value != nullptr && to_valid_utf8(value) == value) return value;
  return build_config::kApiBase;
}

std::optional<UpdateManifest> parse_update_manifest(std::string_view body) {
  // A body that opens with the UTF-8 byte order mark is rejected here, since JSON parsers such as
  // nlohmann's may skip the mark silently.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::set<std::string> seen;
  bool repeated = false;
  const nlohmann::json::parser_callback_t note_repeats = [&](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json& parsed) {
    // Depth 1 is the level of the outermost object's own keys, so a "url" repeated inside a nested
    // value does not count.
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      // The key test comes first, so unknown keys never enter the set and may repeat. insert
      // reports false for a key already there.
      if (is_manifest_key(key) && !seen.insert(key).second) repeated = true;
    }
    // True keeps the parsed element; false would make the parser discard it.
    return true;
  };
  // Keys the manifest does not know are skipped whatever number they hold.
  auto value = parse_outside_json(without_unread_overflows(body, kManifestKeys), note_repeats);
  // The finished object holds one value per key, so a repeat can be seen only through the flag set
  // during the parse.
  if (!value || repeated) return std::nullopt;
  if (value->is_object()) return manifest_from_object(value.value());
  if (value->is_array()) return manifest_from_array(value.value());
  return std::nullopt;
}

UpdateInfo update_info_from(const UpdateManifest& manifest, std::string_view current) {
  const auto running = parse_version(current);
  // The flags are independent: a manifest with only minSupported can require an update while
  // updateAvailable stays false.
  return UpdateInfo{manifest.latest, manifest.url, manifest.notes, is_newer(manifest.latest, running),
                    is_newer(manifest.minSupported, running)};
}

Result<UpdateInfo, std::string> check_updates(std::chrono::milliseconds timeout) {
  const std::string url = api_base() + "/api/updates/rezaz";
  auto request = make_get_request(url);
  if (!request) return fail(unreachable_text(request.error()));
  CURL* easy = request.value().get();
  AnswerHead head(easy, is_not_success);
  std::string body;
  // libcurl writes its message here during the transfer, so the buffer must outlive the call; it
  // starts zeroed and reads as empty if nothing is written.
  std::array<char, CURL_ERROR_SIZE> detail{};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail.data());
  // Covers the whole transfer, connecting included. libcurl takes 0 as no limit.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_manifest_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_answer_head);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head);
  const CURLcode code = curl_easy_perform(easy);

  // A complete transfer ends with the final answer, whatever its status; a failed one counts as
  // answered only once a head other than a redirect came.
  const bool answered = code == CURLE_OK ? head.status() != 0 : head.answered();
  if (!answered) return fail(unreachable_text(request_failure_text(easy, code, detail.data(), url)));
  const long status = head.status();
  // Comes before the test of the code: a 404 stopped at its head may also leave a transfer error,
  // and the status is the more useful report.
  if (!is_success(status)) return fail("update check failed (" + status_text(status) + ")");
  // Even if the bytes received so far happened to parse, a body cut short is not used.
  if (code != CURLE_OK) return fail(unexpected_text("error decoding response body"));
  auto manifest = parse_update_manifest(body);
  if (!manifest) return fail(unexpected_text("error decoding response body"));
  return update_info_from(*manifest, build_config::kVersion);
}

Result<void, std::string> open_update_url(framework::AppHandle& app, const std::string& url) {
  // Checked before the framework sees the address, so a manifest cannot make the browser open
  // another scheme.
  if (!url.starts_with("https://")) return fail(std::string("refusing to open a non-https url"));
  if (auto opened = app.open_url(url); !opened) return fail("could not open the browser: " + opened.error());
  return {};
}
