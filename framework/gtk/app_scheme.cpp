#include "app_scheme.h"

#include <libsoup/soup.h>

#include <string_view>

#include "gobject_ptr.h"

namespace framework {
namespace {

// Owns neither the files nor the policy text; it is read again on each request, which is why both
// must outlive the context.
struct SchemeData {
  std::span<const EmbeddedFile> files;
  const std::string* policy;
};

void respond(WebKitURISchemeRequest* request, const SchemeData& data, int status, const char* reason,
             std::string_view content_type, std::span<const unsigned char> bytes) {
  // The stream reads `bytes` in place, without a copy and without freeing them, so they must stay
  // valid after this function returns.
  auto stream = GObjectPtr<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", data.policy->c_str());
  // With headers of its own a response takes its content type from them, not from the call above.
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes over `headers`, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& data = *static_cast<const SchemeData*>(user_data);
  static constexpr unsigned char kNothing[] = {0};
  const EmbeddedFile* file = nullptr;
  if (is_app_address(webkit_uri_scheme_request_get_uri(request))) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Embedded paths have no leading slash, so "/index.html" is looked up as "index.html" and "/"
    // alone also leads there.
    if (path.empty()) path = "index.html";
    file = find_embedded_file(data.files, path);
  }
  if (file == nullptr) {
    respond(request, data, 404, "Not Found", "text/plain", std::span(kNothing, 0));
    return;
  }
  respond(request, data, 200, "OK", file->content_type, file->bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files,
                         const std::string* content_security_policy) {
  auto* data = new SchemeData{files, content_security_policy};
  // WebKit calls the last argument when it lets go of the handler, which frees the SchemeData.
  webkit_web_context_register_uri_scheme(
      context, kAppScheme, serve, data, [](gpointer pointer) { delete static_cast<SchemeData*>(pointer); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace framework
