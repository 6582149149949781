// What the agent simulators' bodies share: their column arguments, taken as
// NumPy arrays or Arrow arrays by the function's form, and the one builder of
// their four result columns in either form.
//
// The two forms of a simulator share one body. Arguments convert in
// signature order first (`ModelColumn::take`: a NumPy array is type-checked,
// an Arrow argument imported); once every argument is converted the columns
// are narrowed in the simulator's order (`narrow`: NumPy contiguity, Arrow
// type and nulls), so the first failing argument reports in both forms.
#pragma once

#include "bindings/binding.hpp"
#include "core/models/simulation_frame.hpp"

#include <optional>
#include <span>

namespace trekora::py {

enum class ColumnForm : bool { NumPy, Arrow };

template <class T>
class ModelColumn {
 public:
  ModelColumn() = default;

  // Argument i as a column of T; with `none_allowed`, None gives an absent
  // column.
  static ModelColumn take(const Args& a, std::size_t i, ColumnForm form, bool none_allowed = false);

  // The column checked and narrowed to its values (no-op when absent).
  void narrow(const Args& a);

  bool present() const { return present_; }
  std::uint64_t length() const { return values_.size(); }
  std::span<const T> span() const { return values_; }
  std::optional<std::span<const T>> optional_span() const {
    return present_ ? std::optional<std::span<const T>>(values_) : std::nullopt;
  }

 private:
  std::size_t index_ = 0;
  ColumnForm form_ = ColumnForm::NumPy;
  bool present_ = false;
  NumpyColumn<T> numpy_;
  std::optional<ImportedArray> imported_;
  ArrowColumn<T> arrow_;
  std::span<const T> values_;
};

// The four columns (agent_id int64, latitude float64, longitude float64,
// timestamp int64) as a tuple of NumPy arrays or of Arrow arrays, taking over
// the vectors without copying.
PyObject* trajectory_to_python(models::AgentTrajectory&& records, ColumnForm form);

}  // namespace trekora::py
