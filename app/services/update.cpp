/*
 * Fetches the update manifest over HTTP, reads it as JSON and compares the versions it names with
 * the running one. check_updates drives the whole path and blocks until it ends: request, status,
 * parse_update_manifest, then update_info_from. No answer, a status outside 200 to 299 and an
 * unreadable body each give a different error text. A version that does not parse is no error; it
 * only leaves its flag false. The body, answer head and error buffer are locals of check_updates,
 * so nothing carries over between checks.
 */
#include "update.h"

#include <array>
#include <cstdlib>

#include "build_config.h"
#include "http.h"
#include "json_form.h"
#include "outside_json.h"
#include "text.h"

namespace {

// --- versions ----------------------------------------------------------------------------------

std::optional<uint64_t> parse_version_number(std::string_view part) {
  // One plus is dropped, so "+7" reads as 7, while "++7" and a lone "+" give nothing.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently. With
    // value 1844674407370955161 a digit 5 still fits and gives exactly UINT64_MAX; a digit 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_newer(const std::optional<std::string>& version, const std::optional<VersionTriple>& current) {
  if (!version || !current) return false;
  auto triple = parse_version(*version);
  // The arrays compare number by number from the left, so {1, 10, 0} is newer than {1, 9, 5}; an
  // equal version is not newer.
  return triple && *triple > *current;
}

// --- manifest ----------------------------------------------------------------------------------

constexpr std::array<std::string_view, 4> kManifestKeys = {"latest", "minSupported", "url", "notes"};

// A text or null; anything else is not a manifest field.
bool read_field(const nlohmann::json& value, std::optional<std::string>& field) {
  // Null leaves the field empty and still counts as read, the same outcome as a key that is
  // absent.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  field = value.get<std::string>();
  return true;
}

std::optional<UpdateManifest> manifest_from_array(const nlohmann::json& value) {
  // The size is settled first because indexing a constant JSON array past its end is undefined.
  // The positions are fixed: latest, minSupported, url, notes.
  if (value.size() != kManifestKeys.size()) return std::nullopt;
  UpdateManifest manifest;
  if (!read_field(value[0], manifest.latest) || !read_field(value[1], manifest.minSupported) ||
      !read_field(value[2], manifest.url) || !read_field(value[3], manifest.notes))
    return std::nullopt;
  return manifest;
}

std::optional<UpdateManifest> manifest_from_object(const nlohmann::json& value) {
  UpdateManifest manifest;
  // A missing key passes and leaves its target empty; a key of the wrong type fails the whole
  // manifest, not just that field.
  const auto field = [&](const char* key, std::optional<std::string>& target) {
    auto found = value.find(key);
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
    // The part is still null when the address could not be parsed; curl_free accepts that, and the
    // host then stays empty.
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
  // The body never grows past the limit, so the subtraction cannot wrap. With 1048000 bytes held,
  // a chunk of 576 is kept and one of 577 aborts the transfer.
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
  text = trim_unicode_whitespace(text);
  VersionTriple triple{};
  for (size_t i = 0; i < triple.size(); ++i) {
    const size_t dot = text.find('.');
    const bool last = i + 1 == triple.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    // On the last round the dot is npos and the whole rest is taken, so "1.2.3-beta" fails on its
    // first character that is no digit.
    auto number = parse_version_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    triple[i] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return triple;
}

std::string api_base() {
  const char* value = std::getenv("ROVORODUV_API_BASE");
  if (value != nullptr && is_valid_utf8(value)) return value;
  return build_config::kApiBase;
}

std::optional<UpdateManifest> parse_update_manifest(std::string_view body) {
  if (begins_with_byte_order_mark(body)) return std::nullopt;
  // A field given twice makes no manifest; keys the manifest does not know may repeat, and they are
  // skipped whatever number they hold.
  RepeatedKeys fields(kManifestKeys);
  auto value = parse_outside_json(without_unread_overflows(body, kManifestKeys), fields.callback());
  // The repeats are asked for only after the parse, because the callback collects them while it
  // runs.
  if (!value || fields.first_repeated()) return std::nullopt;
  if (value->is_object()) return manifest_from_object(value.value());
  if (value->is_array()) return manifest_from_array(value.value());
  return std::nullopt;
}

UpdateInfo update_info_from(const UpdateManifest& manifest, std::string_view current) {
  const auto running = parse_version(current);
  // minSupported is not passed on; it only decides updateRequired. Running 1.1.9 against a minimum
  // of 1.2.0 sets it, running 1.2.0 does not. If the running version does not parse, both flags
  // are false.
  return UpdateInfo{manifest.latest, manifest.url, manifest.notes, is_newer(manifest.latest, running),
                    is_newer(manifest.minSupported, running)};
}

Result<UpdateInfo, std::string> check_updates(std::chrono::milliseconds timeout) {
  const std::string url = api_base() + "/api/updates/rezaz";
  auto request = make_get_request(url);
  if (!request) return fail(unreachable_text(request.error()));
  CURL* easy = request.value().get();
  AnswerHead head(easy, is_not_success);
  // libcurl keeps plain pointers to the body, the head and the error buffer, so all three must
  // live until the transfer is over.
  std::string body;
  std::array<char, CURL_ERROR_SIZE> detail{};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail.data());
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
  // The status is judged before the transfer code, because a refused status can itself cut the
  // transfer short; the other order would report it as a broken body.
  if (!is_success(status)) return fail("update check failed (" + status_text(status) + ")");
  // A success status with a failed transfer means the body did not arrive whole, for example
  // because it passed kManifestLimit or the time ran out.
  if (code != CURLE_OK) return fail(unexpected_text("error decoding response body"));
  auto manifest = parse_update_manifest(body);
  if (!manifest) return fail(unexpected_text("error decoding response body"));
  return update_info_from(*manifest, build_config::kVersion);
}

Result<void, std::string> open_update_url(framework::AppHandle& app, const std::string& url) {
  // The comparison is case-sensitive, so the scheme must be written in lower case.
  if (!url.starts_with("https://")) return fail(std::string("refusing to open a non-https url"));
  if (auto opened = app.open_url(url); !opened) return fail("could not open the browser: " + opened.error());
  return {};
}
