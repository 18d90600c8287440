// The model catalogue, where model files live, and which files the separation worker loads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app_handle.h"
#include "settings.h"

struct ResolvedModel {
  std::vector<std::filesystem::path> files;
  bool gpu = true;
  std::string model;
};

ResolvedModel resolve_model(const framework::AppHandle& app, const Settings& settings);
