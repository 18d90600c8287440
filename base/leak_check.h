// LeakSanitizer's hooks in a sanitizer build (REZAZ_SANITIZE); in any other build they do nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Allocations made on this thread while the object lives are never reported as leaks: for memory
// that a library keeps for good on purpose.
class LeakCheckExemption {
 public:
#if defined(__SANITIZE_ADDRESS__)
  LeakCheckExemption() { __lsan_disable(); }
  ~LeakCheckExemption() { __lsan_enable(); }
#else
  LeakCheckExemption() {}
  ~LeakCheckExemption() {}
#endif
  LeakCheckExemption(const LeakCheckExemption&) = delete;
  LeakCheckExemption& operator=(const LeakCheckExemption&) = delete;
};

// The leak check that would run at exit, run now: for a process that ends without its exit handlers.
// A leak ends the process with the sanitizer's failing status.
inline void check_leaks_now() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}
