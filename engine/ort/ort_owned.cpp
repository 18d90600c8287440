/*
 * Each overload hands its handle to the matching release entry of the API table, fetched through
 * ort_api() at each call. The table must be available whenever a non-null owner is destroyed;
 * unique_ptr skips the deleter for null.
 */
#include "ort_owned.h"

#include "ort_support.h"

void OrtRelease::operator()(OrtStatus* p) const { ort_api()->ReleaseStatus(p); }
void OrtRelease::operator()(OrtSessionOptions* p) const { ort_api()->ReleaseSessionOptions(p); }
void OrtRelease::operator()(OrtSession* p) const { ort_api()->ReleaseSession(p); }
void OrtRelease::operator()(OrtTypeInfo* p) const { ort_api()->ReleaseTypeInfo(p); }
void OrtRelease::operator()(OrtTensorTypeAndShapeInfo* p) const { ort_api()->ReleaseTensorTypeAndShapeInfo(p); }
void OrtRelease::operator()(OrtMemoryInfo* p) const { ort_api()->ReleaseMemoryInfo(p); }
void OrtRelease::operator()(OrtValue* p) const { ort_api()->ReleaseValue(p); }
void OrtRelease::operator()(OrtThreadingOptions* p) const { ort_api()->ReleaseThreadingOptions(p); }
