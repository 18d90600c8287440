// The app:// scheme: serves the embedded page files with the page's Content-Security-Policy.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>

#include "app_origin.h"
#include "embedded_file.h"

namespace framework {

// Registers the scheme on `context` (before its first view loads) as a secure one. `files` and the
// policy must outlive the context.
void register_app_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files,
                         const std::string* content_security_policy);

}  // namespace framework
