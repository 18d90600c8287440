// Model files as ONNX Runtime sessions: one file, or a bag of four whose model k supplies stem k.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "ort/ort_owned.h"

struct OrtEnv;

inline constexpr std::array<std::string_view, 4> FOUR_STEM_NAMES = {"drums", "bass", "other", "vocals"};
inline constexpr std::array<std::string_view, 6> SIX_STEM_NAMES = {"drums", "bass",  "other",
                                                                   "vocals", "guitar", "piano"};

enum class ValueKind { Tensor, Sequence, Map, Optional, Other };

// Name and value type of one model input or output.
struct PortDescription {
  std::string name;
  ValueKind kind = ValueKind::Other;
  int element_type = 0;                  // ONNX element type, tensors only
  std::vector<int64_t> dimensions;       // -1 marks a dynamic dimension
  std::vector<std::string> symbolic_dimensions;
};

// One inference session for one model file; it holds a reference to the process-wide environment.
class ModelSession {
 public:
  ModelSession(std::shared_ptr<OrtEnv> environment, OrtOwned<OrtSession> session,
               std::vector<PortDescription> inputs, std::vector<PortDescription> outputs, bool gpu_attached);

  OrtSession* handle() const { return session_.get(); }
  const std::vector<PortDescription>& inputs() const { return inputs_; }
  const std::vector<PortDescription>& outputs() const { return outputs_; }
  // Whether the "WebGPU" execution provider was really appended to this session's options.
  bool gpu_attached() const { return gpu_attached_; }

 private:
  std::shared_ptr<OrtEnv> environment_;
  OrtOwned<OrtSession> session_;
  std::vector<PortDescription> inputs_;
  std::vector<PortDescription> outputs_;
  bool gpu_attached_ = false;
};

struct SeparationEngine {
  std::vector<ModelSession> sessions;
  std::span<const std::string_view> stem_names;
  bool gpu = false;           // the GPU wish the engine was loaded with
  bool gpu_attached = false;  // every session really got the "WebGPU" provider

  size_t stem_count() const { return stem_names.size(); }
};

EngineResult<ModelSession> create_session(const std::filesystem::path& path, bool gpu);
EngineResult<SeparationEngine> load_engine(const std::vector<std::filesystem::path>& paths, bool gpu);
