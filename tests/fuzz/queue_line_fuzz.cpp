// The telemetry queue file of any content: the events it holds, and each event written again reads
// back as itself.
#include "fuzz_support.h"
#include "queue_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzzing::as_text(data, size);
  (void)parse_queue_line(text);
  for (const Event& event : parse_queue_text(text)) {
    std::string line = queue_line(event);
    fuzzing::require(line.ends_with('\n'), "a written line ends with a line feed");
    line.pop_back();
    auto again = parse_queue_line(line);
    fuzzing::require(again && again->e == event.e && again->d == event.d, "a written event reads back as itself");
  }
  return 0;
}
