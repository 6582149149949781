/*
 * Carries out the two-step column handling. take records the argument's index and form and
 * converts it, while narrow later turns the stored array into a span of values. The explicit
 * instantiations provide the double, int64 and int32 columns, and trajectory_to_python packs the
 * four result vectors in the requested form.
 */
#include "bindings/models/agent_trajectory.hpp"

#include <cstdint>

namespace trekora::py {

template <class T>
ModelColumn<T> ModelColumn<T>::take(const Args& a, std::size_t i, ColumnForm form, bool none_allowed) {
  ModelColumn column;
  column.index_ = i;
  column.form_ = form;
  // With `none_allowed` and a None argument, `present_` stays false. narrow then does nothing, and
  // span() stays empty.
  if (none_allowed && a.is_none(i)) return column;
  column.present_ = true;
  if (form == ColumnForm::NumPy) {
    column.numpy_ = a.numpy<T>(i);
  } else {
    column.imported_ = a.imported(i);
  }
  return column;
}

template <class T>
void ModelColumn<T>::narrow(const Args& a) {
  if (!present_) return;
  if (form_ == ColumnForm::NumPy) {
    values_ = numpy_.values();
  } else {
    // The imported array is moved into `arrow_` and then reset. `values_` points into `arrow_`, so
    // it is valid only while this ModelColumn lives.
    arrow_ = extract_column<T>(std::move(*imported_), a.name(index_), Nulls::Refused);
    imported_.reset();
    values_ = arrow_.span();
  }
}

// Only these three element types are instantiated. take or narrow for any other T would not link.
template class ModelColumn<double>;
template class ModelColumn<std::int64_t>;
template class ModelColumn<std::int32_t>;

PyObject* trajectory_to_python(models::AgentTrajectory&& records, ColumnForm form) {
  if (form == ColumnForm::NumPy) {
    // Both forms give the same column order: agent_id, latitude, longitude, timestamp.
    return tuple_of(owned(vec_to_numpy_array(std::move(records.agent_id))),
                    owned(vec_to_numpy_array(std::move(records.latitude))),
                    owned(vec_to_numpy_array(std::move(records.longitude))),
                    owned(vec_to_numpy_array(std::move(records.timestamp))));
  }
  return tuple_of(owned(vec_to_arrow_object(std::move(records.agent_id))),
                  owned(vec_to_arrow_object(std::move(records.latitude))),
                  owned(vec_to_arrow_object(std::move(records.longitude))),
                  owned(vec_to_arrow_object(std::move(records.timestamp))));
}

}  // namespace trekora::py
