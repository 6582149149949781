#include "core/common/allocation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace trekora::common {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Requests up to this size pass on the overflow check alone: reading the
// limits costs a few system calls, which only a large request is worth, and a
// small one that fails anyway fails cleanly in the allocator.
constexpr std::uint64_t kCheckedFrom = std::uint64_t{64} << 20;

// A small file under /proc or /sys (its first 16 KiB), or nullopt when it
// cannot be read.
std::optional<std::string> read_small_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[16384];
  std::size_t length = 0;
  while (length < sizeof(buffer) - 1) {
    const ssize_t got = ::read(fd, buffer + length, sizeof(buffer) - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return std::string(buffer, length);
}

// The leading decimal number of a file ("max", empty or unreadable: none).
std::optional<std::uint64_t> read_number(const std::string& path) {
  const std::optional<std::string> text = read_small_file(path.c_str());
  if (!text || text->empty() || text->front() < '0' || text->front() > '9') return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text->c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::uint64_t headroom(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> used) {
  if (!limit) return kUnlimited;
  const std::uint64_t in_use = used.value_or(0);
  return *limit > in_use ? *limit - in_use : 0;
}

// The address space the process may still map.
std::uint64_t address_space_headroom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  std::optional<std::uint64_t> mapped;
  if (const std::optional<std::string> statm = read_small_file("/proc/self/statm")) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const unsigned long long pages = std::strtoull(statm->c_str(), nullptr, 10);
    if (page > 0 && pages <= kUnlimited / static_cast<std::uint64_t>(page)) {
      mapped = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    }
  }
  return headroom(static_cast<std::uint64_t>(limit.rlim_cur), mapped);
}

// MemAvailable of /proc/meminfo: what can be had now without swapping.
std::uint64_t available_memory() {
  const std::optional<std::string> meminfo = read_small_file("/proc/meminfo");
  if (!meminfo) return kUnlimited;
  const std::size_t at = meminfo->find("MemAvailable:");
  if (at == std::string::npos) return kUnlimited;
  const unsigned long long kib = std::strtoull(meminfo->c_str() + at + std::strlen("MemAvailable:"), nullptr, 10);
  return kib > kUnlimited / 1024 ? kUnlimited : static_cast<std::uint64_t>(kib) * 1024;
}

// The cgroup path of this process in the unified hierarchy ("0::/path") or
// in the v1 memory controller ("N:...memory...:/path").
struct CgroupPaths {
  std::optional<std::string> unified;
  std::optional<std::string> memory_v1;
};

CgroupPaths own_cgroups() {
  CgroupPaths paths;
  const std::optional<std::string> text = read_small_file("/proc/self/cgroup");
  if (!text) return paths;
  std::size_t begin = 0;
  while (begin < text->size()) {
    std::size_t end = text->find('\n', begin);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(begin, end - begin);
    begin = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      paths.unified = path;
      continue;
    }
    std::size_t from = 0;
    while (from <= controllers.size()) {
      std::size_t to = controllers.find(',', from);
      if (to == std::string::npos) to = controllers.size();
      if (controllers.compare(from, to - from, "memory") == 0) paths.memory_v1 = path;
      from = to + 1;
    }
  }
  return paths;
}

// The value of `key` (a line "key value") in a memory.stat file.
std::optional<std::uint64_t> read_stat(const std::string& path, const char* key) {
  const std::optional<std::string> text = read_small_file(path.c_str());
  if (!text) return std::nullopt;
  const std::string prefix = std::string(key) + " ";
  for (std::size_t at = 0; at < text->size();) {
    if (text->compare(at, prefix.size(), prefix) == 0) {
      return static_cast<std::uint64_t>(std::strtoull(text->c_str() + at + prefix.size(), nullptr, 10));
    }
    const std::size_t end = text->find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// A cgroup's usage counts the page cache, which the kernel reclaims before
// it refuses the group memory: its inactive part is not counted as used.
std::optional<std::uint64_t> cgroup_usage(const std::string& directory, const char* usage_file,
                                          const char* inactive_key) {
  const std::optional<std::uint64_t> usage = read_number(directory + "/" + usage_file);
  if (!usage) return std::nullopt;
  const std::uint64_t inactive = read_stat(directory + "/memory.stat", inactive_key).value_or(0);
  return *usage > inactive ? *usage - inactive : 0;
}

// The least headroom of the cgroup at `path` under `mount` and of every
// cgroup above it (a parent's limit binds its children). A container often
// mounts its own cgroup as the root, so the path is also tried from there.
std::uint64_t cgroup_headroom(const std::string& mount, const std::string& path, const char* limit_file,
                              const char* usage_file, const char* inactive_key) {
  std::uint64_t least = kUnlimited;
  std::string at = path;
  while (true) {
    const std::string directory = mount + (at == "/" ? std::string() : at);
    const std::optional<std::uint64_t> limit = read_number(directory + "/" + limit_file);
    if (limit) least = std::min(least, headroom(limit, cgroup_usage(directory, usage_file, inactive_key)));
    if (at.empty() || at == "/") break;
    const std::size_t slash = at.rfind('/');
    at = slash == 0 || slash == std::string::npos ? std::string("/") : at.substr(0, slash);
  }
  return least;
}

std::uint64_t cgroup_headroom() {
  const CgroupPaths paths = own_cgroups();
  std::uint64_t least = kUnlimited;
  if (paths.unified) {
    least = std::min(least,
                     cgroup_headroom("/sys/fs/cgroup", *paths.unified, "memory.max", "memory.current", "inactive_file"));
  }
  if (paths.memory_v1) {
    least = std::min(least, cgroup_headroom("/sys/fs/cgroup/memory", *paths.memory_v1, "memory.limit_in_bytes",
                                            "memory.usage_in_bytes", "total_inactive_file"));
  }
  return least;
}

}  // namespace

// What this process can still be given, read now: the least of the address
// space left under RLIMIT_AS, the room left in its cgroups and the memory
// available on the machine.
std::uint64_t obtainable_bytes() {
  return std::min({address_space_headroom(), cgroup_headroom(), available_memory()});
}

std::string allocation_failure_text(std::uint64_t bytes, const char* what) {
  return "cannot allocate " + std::to_string(bytes) + " bytes for " + what;
}

bool allocatable(std::uint64_t count, std::uint64_t element_bytes) {
  if (element_bytes != 0 && count > std::numeric_limits<std::uint64_t>::max() / element_bytes) return false;
  const std::uint64_t bytes = count * element_bytes;
  return bytes <= kCheckedFrom || bytes <= obtainable_bytes();
}

void ensure_allocatable(std::uint64_t count, std::uint64_t element_bytes, const char* what) {
  if (allocatable(count, element_bytes)) return;
  if (element_bytes != 0 && count > std::numeric_limits<std::uint64_t>::max() / element_bytes) {
    throw AllocationFailure("cannot allocate " + std::to_string(count) + " elements of " +
                            std::to_string(element_bytes) + " bytes for " + what + " (more than 2^64 bytes)");
  }
  throw AllocationFailure(allocation_failure_text(count * element_bytes, what));
}

}  // namespace trekora::common
