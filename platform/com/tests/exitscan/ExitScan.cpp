// Loads a module with a thread-local, lets threads that stay alive hold a heap
// block each in it, and ends normally, so that the leak scan runs over those
// threads' dynamic TLS. With the sanitizer options of scripts/sanitize.sh the
// scan gets through and finds nothing (the blocks are reachable); without
// intercept_tls_get_addr=0 the runtime of clang 14 dies in the scan, which is
// how test programs that load the server module failed now and then after
// passing. Exits 3 when no block lay where the fault strikes, since the check
// would then prove nothing.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace {

using HoldOne = void* (*)();
HoldOne holdOne;
sem_t ready;
sem_t never;
std::atomic<int> atPageOffset16{0};

void* Hold(void*) {
  void* where = holdOne();
  if ((reinterpret_cast<std::uintptr_t>(where) & 4095) == 16) ++atPageOffset16;
  sem_post(&ready);
  sem_wait(&never);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <module>\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW);
  if (!module) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  holdOne = reinterpret_cast<HoldOne>(dlsym(module, "HoldOne"));
  if (!holdOne) {
    std::fprintf(stderr, "%s has no HoldOne\n", argv[1]);
    return 2;
  }
  sem_init(&ready, 0, 0);
  sem_init(&never, 0, 0);
  constexpr int kThreads = 64;
  for (int i = 0; i < kThreads; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Hold, nullptr) != 0) {
      std::fprintf(stderr, "thread %d not started\n", i);
      return 2;
    }
    pthread_detach(thread);
  }
  for (int i = 0; i < kThreads; ++i) sem_wait(&ready);
  std::printf("%d of %d thread-local blocks 16 bytes into a page\n", atPageOffset16.load(), kThreads);
  return atPageOffset16 > 0 ? 0 : 3;
}
