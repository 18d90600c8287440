// The Range header of any content, against a file of any size: the bytes to send always lie in the file.
#include <fuzzer/FuzzedDataProvider.h>

#include "byte_range.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool sent = input.ConsumeBool();
  // Small sizes most of the time, where the edges are; any size now and then.
  const uint64_t file_size =
      input.ConsumeBool() ? input.ConsumeIntegralInRange<uint64_t>(0, 64) : input.ConsumeIntegral<uint64_t>();
  const std::string header = input.ConsumeRemainingBytesAsString();
  auto decision = framework::decide_range(sent ? std::optional<std::string_view>(header) : std::nullopt, file_size);
  switch (decision.kind) {
    case framework::RangeKind::Partial:
      fuzzing::require(decision.first <= decision.last && decision.last < file_size, "a part lies in the file");
      break;
    case framework::RangeKind::Whole:
      fuzzing::require(decision.first == 0, "the whole file starts at its first byte");
      break;
    case framework::RangeKind::Unsatisfiable:
      break;
  }
  if (!sent) fuzzing::require(decision.kind == framework::RangeKind::Whole, "no header asks for the whole file");
  return 0;
}
