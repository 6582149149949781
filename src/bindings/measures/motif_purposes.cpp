// Purpose codes for the motif functions, from a stream of text chunks.
#include "core/measures/motif_purposes.hpp"
#include "bindings/binding.hpp"

#include <string>
#include <vector>

namespace trekora::py {

namespace {

// One Utf8, LargeUtf8 or Utf8View chunk as the encoder reads it.
class PurposeChunk {
 public:
  explicit PurposeChunk(arrow::ArrayHandle array) : array_(std::move(array)), strings_(*array_) {}

  std::size_t size() const { return static_cast<std::size_t>(strings_.size()); }
  bool is_null(std::size_t row) const {
    return array_->has_nulls() &&
           !arrow::bit_is_set(array_->validity(), static_cast<std::uint64_t>(array_->offset) + row);
  }
  std::string_view value(std::size_t row) const { return strings_[row]; }

 private:
  arrow::ArrayHandle array_;
  arrow::ByteStrings strings_;
};

bool is_string_chunk(arrow::TypeId id) {
  return id == arrow::TypeId::Utf8 || id == arrow::TypeId::LargeUtf8 || id == arrow::TypeId::Utf8View;
}

}  // namespace

namespace bodies {

PyObject* encode_motif_purposes(Args& a) {
  ImportedStream stream = import_arrow_stream(a[0]);
  for (const arrow::ArrayHandle& chunk : stream.chunks) {
    if (!is_string_chunk(chunk->type.id)) {
      refuse_value("expected string Arrow chunks for purposes, got " + arrow::to_string(chunk->type));
    }
  }
  std::vector<PurposeChunk> chunks;
  chunks.reserve(stream.chunks.size());
  for (arrow::ArrayHandle& chunk : stream.chunks) chunks.emplace_back(std::move(chunk));
  // The lock stays held: the chunks are read in parallel while it is.
  measures::PurposeEncoding encoding = unwrap(measures::encode_motif_purposes(std::span<const PurposeChunk>(chunks)));
  return tuple_of(owned(vec_to_arrow_object(std::move(encoding.codes))),
                  owned(to_python(static_cast<std::uint64_t>(encoding.home_code))),
                  owned(to_python(encoding.code_count)));
}

}  // namespace bodies

}  // namespace trekora::py
