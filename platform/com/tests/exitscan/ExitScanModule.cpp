#include <cstdlib>

// One pointer-sized thread-local: its dynamic TLS block is a small heap block,
// and the allocator puts blocks of that size 16 bytes into a page, where the
// leak scan of older sanitizer runtimes mistakes them for the header of old
// glibc versions.
thread_local void* held;

extern "C" void* HoldOne() {
  held = std::malloc(123);
  return &held;
}
