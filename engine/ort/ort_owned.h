// Owners for runtime handles: OrtOwned<T> releases its handle with the runtime's release call for T. The
// handle types are only declared here, so that a header can hold an owner without the API table.
#pragma once

#include <memory>

struct OrtStatus;
struct OrtSessionOptions;
struct OrtSession;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtThreadingOptions;

struct OrtRelease {
  void operator()(OrtStatus* p) const;
  void operator()(OrtSessionOptions* p) const;
  void operator()(OrtSession* p) const;
  void operator()(OrtTypeInfo* p) const;
  void operator()(OrtTensorTypeAndShapeInfo* p) const;
  void operator()(OrtMemoryInfo* p) const;
  void operator()(OrtValue* p) const;
  void operator()(OrtThreadingOptions* p) const;
};

template <class T>
using OrtOwned = std::unique_ptr<T, OrtRelease>;
using StatusPtr = OrtOwned<OrtStatus>;
