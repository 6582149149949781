// The size guard for allocations whose size a caller chooses.
//
// Overcommit grants almost any request and the process dies later, while the
// memory is filled. A size that comes from an argument or from the values of
// a column therefore passes here first: an absurd one fails at once, as an
// allocation failure that says what was asked for, and the call raises
// MemoryError instead of taking the interpreter down.
#pragma once

#include <cstdint>
#include <new>
#include <string>

namespace trekora::common {

// std::bad_alloc with a text that names the request.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Throws AllocationFailure when `count` elements of `element_bytes` bytes
// overflow 64 bits or exceed what the process can be given now (the least of
// the address space left under its limit, the room left in its cgroups and
// the memory available on the machine). `what` names the
// buffer in the message ("cannot allocate 17179869184 bytes for <what>").
void ensure_allocatable(std::uint64_t count, std::uint64_t element_bytes, const char* what = "a result");

// Whether ensure_allocatable passes the same request now: for a caller whose
// exact size costs work and whose bound, when it passes, makes that work moot.
bool allocatable(std::uint64_t count, std::uint64_t element_bytes);

// What the process can be given now, the bound ensure_allocatable checks
// against: for memory that only speeds a call up and can be held in any
// amount, such as a cache.
std::uint64_t obtainable_bytes();

// The text of a failed request, for code that catches a plain std::bad_alloc.
std::string allocation_failure_text(std::uint64_t bytes, const char* what);

}  // namespace trekora::common
