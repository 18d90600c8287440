// Paths of the generated fixture models.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path fixture_model(const std::string& name) {
  return std::filesystem::path(REZAZ_FIXTURE_MODELS_DIR) / (name + ".onnx");
}
