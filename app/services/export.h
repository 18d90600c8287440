// Export: copies of finished stems to places the user chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"
#include "state.h"

// Paths and names come as the page sends them, in page text (path_encoding.h); the error texts name
// the destination readably (bytes that are not UTF-8 shown as U+FFFD).

// Command "export_stem": copies `src` to `dest`, replacing a file there.
Result<void, std::string> export_stem(AppState& state, const std::string& src, const std::string& dest);

// Command "export_all": copies each source to "{track} - {name}.wav" in `dir`, in list order; the
// result is the number of files copied.
Result<uint64_t, std::string> export_all(AppState& state, const std::vector<std::string>& srcs,
                                         const std::vector<std::string>& names, const std::string& dir,
                                         const std::string& track);
