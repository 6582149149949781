#include "core/common/parallel.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tbb/global_control.h>
#include <tbb/info.h>

namespace trekora::common {

namespace {

// More threads than this is no longer a pool size but a typing error; the
// environment value is clamped so it cannot exhaust the process's threads.
constexpr std::size_t kMaxThreads = 1024;

std::size_t all_cores() {
  const int cores = tbb::info::default_concurrency();
  return cores > 0 ? static_cast<std::size_t>(cores) : 1;
}

// TREKORA_NUM_THREADS when it is a positive integer (surrounding spaces
// allowed), else every core.
std::size_t configured_thread_count() {
  const char* text = std::getenv("TREKORA_NUM_THREADS");
  if (text == nullptr) return all_cores();
  const char* first = text;
  const char* last = text + std::strlen(text);
  while (first < last && *first == ' ') ++first;
  while (last > first && last[-1] == ' ') --last;
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || value == 0) return all_cores();
  return static_cast<std::size_t>(std::min<unsigned long long>(value, kMaxThreads));
}

}  // namespace

std::size_t thread_count() {
  static const std::size_t count = configured_thread_count();
  return count;
}

namespace parallel_detail {

tbb::task_arena& shared_arena() {
  // The library caps the worker count at the core count unless told
  // otherwise; a larger pool asked for in the environment must lift that cap
  // for the life of the process, like the pool itself.
  static const std::unique_ptr<tbb::global_control> lifted_cap =
      thread_count() > all_cores()
          ? std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, thread_count())
          : nullptr;
  static tbb::task_arena arena(static_cast<int>(thread_count()));
  return arena;
}

tbb::task_arena*& current_arena() {
  thread_local tbb::task_arena* arena = nullptr;
  return arena;
}

}  // namespace parallel_detail

}  // namespace trekora::common
