// Our declarations of the part of the ONNX Runtime C API (API version 27, runtime 1.27.0) that the
// engine calls. The function table only ever grows at its end, so each slot keeps its index in later
// versions; the slots we call are named and pinned below, the others are opaque padding.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Passed to GetApi, which returns null when the runtime is too old for it; acquire_environment
// turns that into an error. Raising it also means updating the slot count asserted below.
inline constexpr uint32_t ORT_API_VERSION = 27;

// These types stay incomplete: the engine only passes pointers to them, and the runtime creates
// and releases the objects. Being distinct types, they let the compiler reject a handle given to
// the wrong function.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtThreadingOptions;
// Needed only for the signature of CreateAndRegisterAllocator; register_shared_arena passes null
// for it.
struct OrtArenaCfg;

// C enums are int-sized in the platform ABI.
enum OrtErrorCode : int { ORT_OK = 0, ORT_FAIL = 1 };
// The lowest severity, at which every message reaches the logging callback. create_environment
// pairs it with a callback that discards them all.
enum OrtLoggingLevel : int { ORT_LOGGING_LEVEL_VERBOSE = 0 };
// The numbers go to the runtime as they are, so they must equal its own. create_session uses the
// layout level.
enum GraphOptimizationLevel : int { ORT_ENABLE_LAYOUT = 3, ORT_ENABLE_ALL = 99 };
enum OrtExecutionProviderDevicePolicy : int { OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY = 5 };
// The fixed underlying type lets this hold any int, so a kind not listed here is still a valid
// value and reaches the default branches of value_kind and value_type_description.
enum ONNXType : int { ONNX_TYPE_UNKNOWN = 0, ONNX_TYPE_TENSOR = 1, ONNX_TYPE_SEQUENCE = 2, ONNX_TYPE_MAP = 3,
                      ONNX_TYPE_OPAQUE = 4, ONNX_TYPE_SPARSETENSOR = 5, ONNX_TYPE_OPTIONAL = 6 };
// The values run without gaps from 0 to 22 and index the name table in element_short_name. A new
// entry here needs a name at the same position there.
enum ONNXTensorElementDataType : int {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 = 2,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8 = 3,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16 = 4,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16 = 5,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 = 6,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING = 8,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL = 9,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 = 10,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE = 11,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32 = 12,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64 = 13,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64 = 14,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128 = 15,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16 = 16,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FN = 17,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FNUZ = 18,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2 = 19,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2FNUZ = 20,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT4 = 21,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT4 = 22,
};
// The engine uses the device kind to describe a buffer it already owns, and the arena kind to
// register the shared arena.
enum OrtAllocatorType : int { OrtInvalidAllocator = -1, OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
// The two negative values mark memory that belongs to another device's provider but can be read by
// the CPU. read_rezaz_output accepts both.
enum OrtMemType : int { OrtMemTypeCPUInput = -2, OrtMemTypeCPUOutput = -1, OrtMemTypeDefault = 0 };
// Only the CPU is named; any other device simply compares unequal to it.
enum OrtMemoryInfoDeviceType : int { OrtMemoryInfoDeviceType_CPU = 0 };

using OrtLoggingFunction = void (*)(void* param, OrtLoggingLevel severity, const char* category,
                                    const char* logid, const char* code_location, const char* message);

// Declared ahead because OrtApiBase returns a pointer to it before its layout is known.
struct OrtApi;

// The entry point to the versioned table. The order of its two members is part of the binary
// interface.
struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// The one function declared here that the linker must find; all other calls go through the table
// it leads to. C linkage keeps its name unmangled.
const OrtApiBase* OrtGetApiBase() noexcept;

// A name such as reserved_11_22[12] covers slots 11 to 22, so the next member is slot 23. To use a
// slot inside padding, split the array around it and keep the total unchanged. Where a function
// returns OrtStatus*, null means success; any other status belongs to the caller and must be
// released.
struct OrtApi {
  void* reserved_0_0[1];
  OrtErrorCode (*GetErrorCode)(const OrtStatus* status);
  // The text belongs to the status, which is why map_ort_error copies it into an error before the
  // status is released.
  const char* (*GetErrorMessage)(const OrtStatus* status);
  void* reserved_3_3[1];
  OrtStatus* (*CreateEnvWithCustomLogger)(OrtLoggingFunction logging_function, void* logger_param, OrtLoggingLevel log_severity_level, const char* logid, OrtEnv** out);
  OrtStatus* (*EnableTelemetryEvents)(const OrtEnv* env);
  void* reserved_6_6[1];
  // The path is a narrow string, which fits path.c_str() on POSIX systems; on Windows the runtime
  // expects wide characters here.
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options, OrtSession** out);
  void* reserved_8_8[1];
  // input_len and output_names_len count array entries. A null entry in outputs is filled with a
  // new value that the caller must release.
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names, const OrtValue* const* inputs, size_t input_len, const char* const* output_names, size_t output_names_len, OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** options);
  void* reserved_11_22[12];
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, GraphOptimizationLevel graph_optimization_level);
  void* reserved_24_29[6];
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, size_t* out);
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, size_t* out);
  void* reserved_32_32[1];
  // The returned type information is owned by the caller and goes back through ReleaseTypeInfo.
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession* session, size_t index, OrtTypeInfo** type_info);
  OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession* session, size_t index, OrtTypeInfo** type_info);
  void* reserved_35_35[1];
  // The string comes from the allocator passed in, so it has to be freed with AllocatorFree on
  // that same allocator.
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, size_t index, OrtAllocator* allocator, char** value);
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, size_t index, OrtAllocator* allocator, char** value);
  void* reserved_38_48[11];
  // p_data_len is in bytes while shape_len counts dimensions. The memory stays the caller's and
  // must outlive the value.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* p_data, size_t p_data_len, const int64_t* shape, size_t shape_len, ONNXTensorElementDataType type, OrtValue** out);
  OrtStatus* (*IsTensor)(const OrtValue* value, int* out);
  // Yields an untyped pointer into the value, so the caller must check the element type before
  // casting it.
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);
  void* reserved_52_54[3];
  // The result is a view into type_info and must not be released, unlike that of
  // GetTensorTypeAndShape, which is a new object.
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* type_info, const OrtTensorTypeAndShapeInfo** out);
  OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo* type_info, ONNXType* out);
  void* reserved_57_59[3];
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out);
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);
  // dim_values needs room for dim_values_length numbers, the count that GetDimensionsCount
  // reports.
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* dim_values, size_t dim_values_length);
  OrtStatus* (*GetSymbolicDimensions)(const OrtTensorTypeAndShapeInfo* info, const char** dim_params, size_t dim_params_length);
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
  void* reserved_66_66[1];
  OrtStatus* (*GetValueType)(const OrtValue* value, ONNXType* out);
  // Describes memory and allocates none for tensors; the description itself must be released by
  // the caller.
  OrtStatus* (*CreateMemoryInfo)(const char* name, OrtAllocatorType type, int id, OrtMemType mem_type, OrtMemoryInfo** out);
  OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);
  void* reserved_70_70[1];
  OrtStatus* (*MemoryInfoGetName)(const OrtMemoryInfo* info, const char** out);
  void* reserved_72_72[1];
  OrtStatus* (*MemoryInfoGetMemType)(const OrtMemoryInfo* info, OrtMemType* out);
  void* reserved_74_75[2];
  // Freeing can report an error too, so the returned status has to be taken over even where it is
  // ignored.
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);
  void* reserved_77_77[1];
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
  void* reserved_79_91[13];
  // Called only when setting up the environment fails. Once acquire_environment has stored it, the
  // environment is kept until the process ends.
  void (*ReleaseEnv)(OrtEnv* object);
  void (*ReleaseStatus)(OrtStatus* object);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* object);
  void (*ReleaseSession)(OrtSession* object);
  void (*ReleaseValue)(OrtValue* object);
  void* reserved_97_97[1];
  void (*ReleaseTypeInfo)(OrtTypeInfo* object);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* object);
  void (*ReleaseSessionOptions)(OrtSessionOptions* object);
  void* reserved_101_119[19];
  // Works together with an environment created with global thread pools; a session with this
  // option has no pool of its own to fall back on.
  OrtStatus* (*DisablePerSessionThreads)(OrtSessionOptions* options);
  OrtStatus* (*CreateThreadingOptions)(OrtThreadingOptions** out);
  void (*ReleaseThreadingOptions)(OrtThreadingOptions* object);
  void* reserved_123_129[7];
  // Options are passed as text, so the compiler can't catch a misspelt key.
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* config_key, const char* config_value);
  void* reserved_131_143[13];
  // A null arena_cfg selects the default arena settings. The allocator is then held by the
  // environment, not by the caller.
  OrtStatus* (*CreateAndRegisterAllocator)(OrtEnv* env, const OrtMemoryInfo* mem_info, const OrtArenaCfg* arena_cfg);
  void* reserved_145_146[2];
  // Zero leaves the number of threads to the runtime.
  OrtStatus* (*SetGlobalIntraOpNumThreads)(OrtThreadingOptions* tp_options, int intra_op_num_threads);
  OrtStatus* (*SetGlobalInterOpNumThreads)(OrtThreadingOptions* tp_options, int inter_op_num_threads);
  void* reserved_149_150[2];
  // Takes the threading options as input only; create_environment releases them as soon as the
  // call returns.
  OrtStatus* (*CreateEnvWithCustomLoggerAndGlobalThreadPools)(OrtLoggingFunction logging_function, void* logger_param, OrtLoggingLevel log_severity_level, const char* logid, const OrtThreadingOptions* tp_options, OrtEnv** out);
  void* reserved_152_193[42];
  // The description is borrowed from the value and must not be released.
  OrtStatus* (*GetTensorMemoryInfo)(const OrtValue* value, const OrtMemoryInfo** mem_info);
  void* reserved_195_215[21];
  // Keys and values are parallel arrays of num_keys entries and may be null when that is 0. The
  // provider is chosen by name, so one that is unavailable shows up as an error status at run
  // time.
  OrtStatus* (*SessionOptionsAppendExecutionProvider)(OrtSessionOptions* options, const char* provider_name, const char* const* provider_options_keys, const char* const* provider_options_values, size_t num_keys);
  void* reserved_217_224[8];
  // Returns nothing, unlike its neighbours, so there is no status to check or release.
  void (*MemoryInfoGetDeviceType)(const OrtMemoryInfo* info, OrtMemoryInfoDeviceType* out);
  void* reserved_226_304[79];
  OrtStatus* (*SessionOptionsSetEpSelectionPolicy)(OrtSessionOptions* options, OrtExecutionProviderDevicePolicy policy);
  // Fills the table up to slot 421. Nothing here is called, but the size check below counts it.
  void* reserved_306_421[116];
};

// Catches padding of the wrong length, but not two mistakes that cancel out, which is what the
// offset checks below are for. A newer runtime's longer table does no harm, as the table is only
// reached through a pointer.
static_assert(sizeof(OrtApi) == 422 * sizeof(void*), "API version 27 has 422 slots");
// Each check multiplies the slot index by the pointer size, so slot 1 lies at byte 8 on a 64-bit
// system. Without them, a shifted member would still compile and call a different function. They
// check positions only; the signatures must be compared by hand.
static_assert(offsetof(OrtApi, GetErrorCode) == 1 * sizeof(void*));
static_assert(offsetof(OrtApi, GetErrorMessage) == 2 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateEnvWithCustomLogger) == 4 * sizeof(void*));
static_assert(offsetof(OrtApi, EnableTelemetryEvents) == 5 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateSession) == 7 * sizeof(void*));
static_assert(offsetof(OrtApi, Run) == 9 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateSessionOptions) == 10 * sizeof(void*));
static_assert(offsetof(OrtApi, SetSessionGraphOptimizationLevel) == 23 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetInputCount) == 30 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetOutputCount) == 31 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetInputTypeInfo) == 33 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetOutputTypeInfo) == 34 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetInputName) == 36 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetOutputName) == 37 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(OrtApi, IsTensor) == 50 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorMutableData) == 51 * sizeof(void*));
static_assert(offsetof(OrtApi, CastTypeInfoToTensorInfo) == 55 * sizeof(void*));
static_assert(offsetof(OrtApi, GetOnnxTypeFromTypeInfo) == 56 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorElementType) == 60 * sizeof(void*));
static_assert(offsetof(OrtApi, GetDimensionsCount) == 61 * sizeof(void*));
static_assert(offsetof(OrtApi, GetDimensions) == 62 * sizeof(void*));
static_assert(offsetof(OrtApi, GetSymbolicDimensions) == 63 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorShapeElementCount) == 64 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorTypeAndShape) == 65 * sizeof(void*));
static_assert(offsetof(OrtApi, GetValueType) == 67 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateMemoryInfo) == 68 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(OrtApi, MemoryInfoGetName) == 71 * sizeof(void*));
static_assert(offsetof(OrtApi, MemoryInfoGetMemType) == 73 * sizeof(void*));
static_assert(offsetof(OrtApi, AllocatorFree) == 76 * sizeof(void*));
static_assert(offsetof(OrtApi, GetAllocatorWithDefaultOptions) == 78 * sizeof(void*));
// The padding before it starts at slot 79 and holds 13 entries, and 79 + 13 = 92.
static_assert(offsetof(OrtApi, ReleaseEnv) == 92 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseStatus) == 93 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseMemoryInfo) == 94 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseSession) == 95 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseValue) == 96 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseTypeInfo) == 98 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseTensorTypeAndShapeInfo) == 99 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == 100 * sizeof(void*));
static_assert(offsetof(OrtApi, DisablePerSessionThreads) == 120 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateThreadingOptions) == 121 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseThreadingOptions) == 122 * sizeof(void*));
static_assert(offsetof(OrtApi, AddSessionConfigEntry) == 130 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateAndRegisterAllocator) == 144 * sizeof(void*));
static_assert(offsetof(OrtApi, SetGlobalIntraOpNumThreads) == 147 * sizeof(void*));
static_assert(offsetof(OrtApi, SetGlobalInterOpNumThreads) == 148 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateEnvWithCustomLoggerAndGlobalThreadPools) == 151 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorMemoryInfo) == 194 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionOptionsAppendExecutionProvider) == 216 * sizeof(void*));
static_assert(offsetof(OrtApi, MemoryInfoGetDeviceType) == 225 * sizeof(void*));
// The last named slot: 226 + 79 = 305. The 116 entries of padding after it bring the total to 422.
static_assert(offsetof(OrtApi, SessionOptionsSetEpSelectionPolicy) == 305 * sizeof(void*));

}  // extern "C"
