// mpar._mpar: the parameter record as a Python type, and the library's read,
// rewrite, canonical text, PEST files and values files as calls that return
// the outcome as data. The package (mpar/__init__.py) turns a failed outcome
// into an exception.
//
// The attributes of `ParameterSet` are made from the table of named fields,
// so that Python, the JSON output and --set always use the same 42 names;
// its keys are the names of values that --set takes, read by the library's
// one parser of them and refused in its words.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "calibration/parameters.hpp"
#include "calibration/pest.hpp"
#include "calibration/values_file.hpp"
#include "mpar/diagnostics.hpp"
#include "mpar/mpar.hpp"
#include "params/value_names.hpp"
#include "params/values.hpp"
#include "textio/shortest_real.hpp"
#include "textio/single.hpp"

namespace {

using mpar::ParameterSet;
using mpar::params::FieldKind;
using mpar::params::fields;
using mpar::params::GeometryRow;
using mpar::params::integer_value;
using mpar::params::NamedField;
using mpar::params::Range;
using mpar::params::real_value;
using mpar::params::ValueRef;
using mpar::params::ValueSpan;
using mpar::textio::Status;
using Geometry = std::array<GeometryRow, 6>;

// The names go to the C API as C strings: each must be a whole literal, so
// that the character after it is its terminating NUL.
consteval bool names_are_c_strings() {
  for (const NamedField& f : fields)
    if (f.name.data()[f.name.size()] != '\0') return false;
  return true;
}
static_assert(names_are_c_strings());

struct ParameterSetObject {
  PyObject_HEAD ParameterSet set;
};

PyTypeObject* parameter_set_type = nullptr;
// collections.abc.Sequence: what a range or a row of values is taken from.
PyObject* sequence_abc = nullptr;
// collections.abc's views of a mapping, which keys(), values() and items()
// give as every mapping does.
PyObject* keys_view = nullptr;
PyObject* values_view = nullptr;
PyObject* items_view = nullptr;
// The calibration names of the 81 values in the order of the file's
// records, as str: the keys of a ParameterSet.
PyObject* value_keys = nullptr;

ParameterSet& set_of(PyObject* self) {
  return reinterpret_cast<ParameterSetObject*>(self)->set;
}

PyObject* new_parameter_set(PyTypeObject* type) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self != nullptr) new (&set_of(self)) ParameterSet{};
  return self;
}

// --- From Python values: every conversion checks all before anything is stored.

// Where a value comes from. A mapping holds what the JSON output shows, and
// JSON has no numbers for NaN and the infinities, so there they may also be
// given as the JSON output spells them; an attribute takes numbers only.
enum class Source { attribute, mapping };

// The real that `text`, a str, spells as the JSON output spells NaN and
// the infinities, with the bits the file's reader gives it
// (textio/single.hpp); nothing for any other text. Only the JSON output's
// spellings: "nan" or "inf" in a mapping is more likely a slip than a value
// meant.
std::optional<float> spelling_in(PyObject* text) {
  Py_ssize_t size = 0;
  // A text that is no UTF-8 (a lone surrogate) spells nothing either.
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 != nullptr)
    return mpar::textio::spelled_real(std::string_view(utf8, static_cast<std::size_t>(size)));
  PyErr_Clear();
  return std::nullopt;
}

// The real that `text` spells (spelling_in); false with TypeError set when
// it is none of them.
bool spelled_real(PyObject* text, const char* name, double& out) {
  if (const std::optional<float> v = spelling_in(text)) {
    out = *v;
    return true;
  }
  try {
    std::string spellings;
    for (const mpar::textio::RealSpelling& s : mpar::textio::real_spellings) {
      if (!spellings.empty())
        spellings += &s == &mpar::textio::real_spellings.back() ? " or " : ", ";
      spellings += '"';
      spellings += s.text;
      spellings += '"';
    }
    PyErr_Format(PyExc_TypeError, "%s takes a real number, or %s, not %.200R", name,
                 spellings.c_str(), text);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return false;
}

// `d` as the file holds it: the nearest single, as a cast rounds, and a NaN
// as the one NaN the reader stores (textio/single.hpp), so that a NaN
// compares equal bit for bit whichever way it came. False for a finite
// value beyond the largest single, which is refused rather than turned into
// an infinity that no field could show.
bool single_of(double d, float& out) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (std::isfinite(d) && std::fabs(d) >= mpar::textio::single_overflow_bound) return false;
  if (std::isnan(d)) {
    out = std::bit_cast<float>(std::signbit(d) ? mpar::textio::negative_nan_bits
                                               : mpar::textio::positive_nan_bits);
  } else {
    out = std::isfinite(d) && std::fabs(d) > largest ? static_cast<float>(std::copysign(largest, d))
                                                     : static_cast<float>(d);
  }
  return true;
}

// A real as the file holds it (single_of).
bool to_single(PyObject* value, const char* name, float& out, Source source) {
  double d = 0.0;
  if (source == Source::mapping && PyUnicode_Check(value)) {
    if (!spelled_real(value, name, d)) return false;
  } else {
    d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred() != nullptr) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s takes a real number, not %.200s", name,
                     Py_TYPE(value)->tp_name);
      }
      return false;
    }
  }
  if (single_of(d, out)) return true;
  PyErr_Format(PyExc_OverflowError, "%s: %R is beyond the single-precision range", name, value);
  return false;
}

bool to_integer(PyObject* value, const char* name, std::int32_t& out) {
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s takes an integer, not %.200s", name,
                   Py_TYPE(value)->tp_name);
    }
    return false;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (v == -1 && PyErr_Occurred() != nullptr) return false;
  if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    PyErr_Format(PyExc_OverflowError, "%s: %R is beyond the 32-bit integer range", name, value);
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

// The items of a sequence, in a list or tuple. A set or a mapping has no
// order of its own and an iterator is used up by a look, so neither can say
// which value is which; text and bytes are sequences of characters, not of
// numbers. For those nullptr without an error; nullptr with an error is the
// sequence's own failure.
PyObject* sequence_items(PyObject* value) {
  if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value)) return nullptr;
  const int is_sequence = PyObject_IsInstance(value, sequence_abc);
  return is_sequence == 1 ? PySequence_Fast(value, "") : nullptr;
}

// `count` reals from any sequence of exactly that many numbers.
bool to_singles(PyObject* value, const char* name, float* out, Py_ssize_t count, Source source) {
  PyObject* seq = sequence_items(value);
  if (seq == nullptr) {
    if (PyErr_Occurred() == nullptr)
      PyErr_Format(PyExc_TypeError, "%s takes a sequence of %zd real numbers, not %.200s", name,
                   count, Py_TYPE(value)->tp_name);
    return false;
  }
  bool ok = PySequence_Fast_GET_SIZE(seq) == count;
  if (!ok)
    PyErr_Format(PyExc_ValueError, "%s takes %zd values, not %zd", name, count,
                 PySequence_Fast_GET_SIZE(seq));
  for (Py_ssize_t i = 0; ok && i < count; ++i)
    ok = to_single(PySequence_Fast_GET_ITEM(seq, i), name, out[i], source);
  Py_DECREF(seq);
  return ok;
}

// The rows of the geometry that `value` gives, as a list or tuple of six;
// nullptr with the error set when it is none.
PyObject* geometry_rows_of(PyObject* value, const char* name) {
  PyObject* rows = sequence_items(value);
  if (rows == nullptr) {
    if (PyErr_Occurred() == nullptr)
      PyErr_Format(PyExc_TypeError, "%s takes six rows of four real numbers, not %.200s", name,
                   Py_TYPE(value)->tp_name);
    return nullptr;
  }
  constexpr auto count = static_cast<Py_ssize_t>(mpar::params::geometry_rows);
  if (PySequence_Fast_GET_SIZE(rows) == count) return rows;
  PyErr_Format(PyExc_ValueError, "%s takes %zd rows, not %zd", name, count,
               PySequence_Fast_GET_SIZE(rows));
  Py_DECREF(rows);
  return nullptr;
}

bool to_geometry(PyObject* value, const char* name, Geometry& out, Source source) {
  PyObject* rows = geometry_rows_of(value, name);
  if (rows == nullptr) return false;
  const auto count = static_cast<Py_ssize_t>(out.size());
  bool ok = true;
  for (Py_ssize_t i = 0; ok && i < count; ++i) {
    GeometryRow& row = out[static_cast<std::size_t>(i)];
    ok = to_singles(PySequence_Fast_GET_ITEM(rows, i), name, row.data(),
                    static_cast<Py_ssize_t>(row.size()), source);
  }
  Py_DECREF(rows);
  return ok;
}

// The field of the table that `f` is.
mpar::params::FieldRef whole(const NamedField& f) {
  return {static_cast<std::uint8_t>(&f - fields.data()), -1};
}

int store_field(ParameterSet& set, const NamedField& f, PyObject* value, Source source) {
  const char* name = f.name.data();
  if (value == nullptr) {
    PyErr_Format(PyExc_AttributeError, "%s cannot be deleted", name);
    return -1;
  }
  const mpar::params::FieldRef ref = whole(f);
  if (ref.is_integer()) return to_integer(value, name, integer_value(set, ref.value(0))) ? 0 : -1;
  // Every value is checked before any is stored.
  if (f.kind == FieldKind::geometry) {
    Geometry g{};
    if (!to_geometry(value, name, g, source)) return -1;
    set.hydraulic_geometry = g;
    return 0;
  }
  std::array<float, 2> staged{};  // a real, or the two ends of a range
  const auto count = static_cast<Py_ssize_t>(ref.value_count());
  const bool ok = count == 1 ? to_single(value, name, staged[0], source)
                             : to_singles(value, name, staged.data(), count, source);
  if (!ok) return -1;
  for (std::size_t i = 0; i < ref.value_count(); ++i) real_value(set, ref.value(i)) = staged[i];
  return 0;
}

// --- To Python values: lists for to_dict, tuples for attributes.

// A list (to_dict) or a tuple (attributes) of `count` items, each made by
// `item(i)`; nothing when one of them could not be made.
template <typename Item>
PyObject* sequence(std::size_t count, bool list, Item&& item) {
  PyObject* out = list ? PyList_New(static_cast<Py_ssize_t>(count))
                       : PyTuple_New(static_cast<Py_ssize_t>(count));
  for (std::size_t i = 0; out != nullptr && i < count; ++i) {
    PyObject* x = item(i);
    if (x == nullptr)
      Py_CLEAR(out);
    else if (list)
      PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), x);
    else
      PyTuple_SET_ITEM(out, static_cast<Py_ssize_t>(i), x);
  }
  return out;
}

// The values of field `f` in its shape, each made by `number(v)`: one for a
// single value, a range's two in a row, the geometry as rows of four.
template <typename Number>
PyObject* shaped(const NamedField& f, bool list, Number&& number) {
  const mpar::params::FieldRef ref = whole(f);
  const auto value = [&](std::size_t i) { return number(ref.value(i)); };
  if (ref.value_count() == 1) return value(0);
  if (f.kind != FieldKind::geometry) return sequence(ref.value_count(), list, value);
  constexpr std::size_t columns = mpar::params::geometry_columns;
  return sequence(mpar::params::geometry_rows, list, [&](std::size_t row) {
    return sequence(columns, list, [&](std::size_t c) { return value(row * columns + c); });
  });
}

// A value as its attribute reads it: an int, or the single's own value.
PyObject* number_of(const ParameterSet& set, ValueRef v) {
  return v.is_integer() ? PyLong_FromLong(integer_value(set, v))
                        : PyFloat_FromDouble(real_value(set, v));
}

// Field `f` as its attribute reads it, in tuples.
PyObject* field_value(const ParameterSet& set, const NamedField& f) {
  return shaped(f, false, [&](ValueRef v) { return number_of(set, v); });
}

// --- The type.

PyObject* get_field(PyObject* self, void* closure) {
  return field_value(set_of(self), *static_cast<const NamedField*>(closure));
}

int set_field(PyObject* self, PyObject* value, void* closure) {
  return store_field(set_of(self), *static_cast<const NamedField*>(closure), value,
                     Source::attribute);
}

constexpr const char* field_doc(FieldKind kind) {
  switch (kind) {
    case FieldKind::integer:
      return "A 32-bit integer.";
    case FieldKind::real:
      return "A single-precision real; an assigned number is rounded to the nearest single.";
    case FieldKind::range:
      return "A range: a tuple of two single-precision reals; assign a sequence of two "
             "numbers.";
    case FieldKind::geometry:
      return "Six rows of four single-precision reals, as a tuple of tuples; assign all six "
             "rows at once.";
  }
  return nullptr;
}

// One attribute per named field, and the sentinel.
std::array<PyGetSetDef, fields.size() + 1> field_attributes = [] {
  std::array<PyGetSetDef, fields.size() + 1> defs{};
  for (std::size_t i = 0; i < fields.size(); ++i)
    defs[i] = {fields[i].name.data(), get_field, set_field, field_doc(fields[i].kind),
               const_cast<NamedField*>(&fields[i])};
  return defs;
}();

const NamedField* field_named(PyObject* key) {
  if (!PyUnicode_Check(key)) return nullptr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  return mpar::params::find_field(std::string_view(text, static_cast<std::size_t>(size)));
}

// The Python exception for a C++ one that reached an entry point, which no
// C++ exception may leave: MemoryError for memory that ran out, RuntimeError
// with its text for any other. Always nullptr, for the entry point to return.
PyObject* raise_python_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "an unexpected failure in the mpar library");
  }
  return nullptr;
}

// --- The set as a mapping of its values by name.
//
// A key is a name that --set takes (params/value_names.hpp): a calibration
// name in any case ("ksat_lo"), a field ("saturated_conductivity_range"), a
// range's end ("saturated_conductivity_range[1]"), a geometry row
// ("hydraulic_geometry[2]") or one of its values ("hydraulic_geometry[2][3]").
// What it names reads as an attribute of the same values does, and takes
// what --set takes: an integer an int only (not 4.0, as --set takes no
// "4.0" for one, and not a bool), a real a number or the JSON output's
// spelling of NaN or an infinity. A float or a str that is refused, and a
// number beyond the field's range, are refused in the library's words, as
// --set refuses the same text. The keys the mapping lists are the 81
// calibration names, in the order of the file's records.

// The text of `value`, a number or a str, as a refusal shows it: a str
// quoted as --set quotes what was typed, a number as its repr.
std::string shown(PyObject* value) {
  PyObject* text = PyUnicode_Check(value) ? value : PyObject_Repr(value);
  if (text == nullptr) {
    PyErr_Clear();
    return "the value";
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  std::string out =
      utf8 == nullptr ? "the value" : std::string(utf8, static_cast<std::size_t>(size));
  if (utf8 == nullptr) PyErr_Clear();
  if (text != value) Py_DECREF(text);
  return PyUnicode_Check(value) && utf8 != nullptr ? mpar::diagnostics::quoted(out) : out;
}

// Raises `type` with "KEY: WHY".
bool refuse_item(PyObject* type, const char* key, const std::string& why) {
  PyErr_Format(type, "%s: %s", key, why.c_str());
  return false;
}

// The words of the library for `value`, refused with `status`.
bool refuse_value(PyObject* type, const char* key, PyObject* value, Status status, bool integer) {
  return refuse_item(type, key, mpar::diagnostics::refused_text(shown(value), status, integer));
}

// A type that is none of those a value takes.
bool refuse_type(const char* key, const char* takes, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "%s takes %s, not %.200s", key, takes, Py_TYPE(value)->tp_name);
  return false;
}

// An integer: a Python int and nothing else.
bool item_integer(PyObject* value, const char* key, std::int32_t& out) {
  if (PyFloat_Check(value) || PyUnicode_Check(value))
    return refuse_value(PyExc_TypeError, key, value, Status::invalid_character, true);
  if (!PyLong_Check(value) || PyBool_Check(value)) return refuse_type(key, "an int", value);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (v == -1 && PyErr_Occurred() != nullptr) return false;
  if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return refuse_value(PyExc_OverflowError, key, value, Status::integer_out_of_range, true);
  out = static_cast<std::int32_t>(v);
  return true;
}

// A real: a number (not a bool), or "NaN", "Infinity", "-Infinity" as --set
// and the JSON output spell them.
bool item_real(PyObject* value, const char* key, float& out) {
  double d = 0.0;
  if (PyUnicode_Check(value)) {
    const std::optional<float> v = spelling_in(value);
    if (!v) return refuse_value(PyExc_TypeError, key, value, Status::invalid_character, false);
    d = *v;
  } else if (PyBool_Check(value)) {
    return refuse_type(key, "a real number", value);
  } else {
    d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred() != nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
      PyErr_Clear();
      return refuse_type(key, "a real number", value);
    }
  }
  if (single_of(d, out)) return true;
  return refuse_value(PyExc_OverflowError, key, value, Status::real_out_of_range, false);
}

bool item_number(PyObject* value, const char* key, ParameterSet& set, ValueRef v) {
  return v.is_integer() ? item_integer(value, key, integer_value(set, v))
                        : item_real(value, key, real_value(set, v));
}

// `count` values from a sequence of exactly that many, the first `first`
// of `span`: a range, a row, or the values of one row of the geometry.
bool item_values(PyObject* value, const char* key, ParameterSet& set, const ValueSpan& span,
                 std::size_t first, std::size_t count) {
  PyObject* seq = sequence_items(value);
  if (seq == nullptr) {
    if (PyErr_Occurred() == nullptr)
      PyErr_Format(PyExc_TypeError, "%s takes a sequence of %zu values, not %.200s", key, count,
                   Py_TYPE(value)->tp_name);
    return false;
  }
  const auto given = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq));
  bool ok = given == count;
  if (given < count)
    refuse_item(PyExc_ValueError, key, mpar::diagnostics::missing_values(count, given));
  if (given > count) refuse_item(PyExc_ValueError, key, mpar::diagnostics::too_many_values(count));
  for (std::size_t i = 0; ok && i < count; ++i)
    ok = item_number(PySequence_Fast_GET_ITEM(seq, static_cast<Py_ssize_t>(i)), key, set,
                     span.value(first + i));
  Py_DECREF(seq);
  return ok;
}

// The values `span` names, from `value`, into `set`: one number, a sequence
// of a range's two or a row's four, or the geometry as six rows of four.
bool item_span(PyObject* value, const char* key, ParameterSet& set, const ValueSpan& span) {
  if (span.count == 1) return item_number(value, key, set, span.value(0));
  if (span.count <= mpar::params::geometry_columns)
    return item_values(value, key, set, span, 0, span.count);
  PyObject* rows = geometry_rows_of(value, key);
  if (rows == nullptr) return false;
  bool ok = true;
  for (std::size_t r = 0; ok && r < mpar::params::geometry_rows; ++r)
    ok = item_values(PySequence_Fast_GET_ITEM(rows, static_cast<Py_ssize_t>(r)), key, set, span,
                     r * mpar::params::geometry_columns, mpar::params::geometry_columns);
  Py_DECREF(rows);
  return ok;
}

// The values that `key` names, or nothing with KeyError set: in the words of
// --set for a str that names none.
std::optional<ValueSpan> span_named(PyObject* key, std::string* name = nullptr) {
  const char* utf8 = nullptr;
  Py_ssize_t size = 0;
  if (PyUnicode_Check(key)) utf8 = PyUnicode_AsUTF8AndSize(key, &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    PyErr_SetObject(PyExc_KeyError, key);
    return std::nullopt;
  }
  const std::string_view text(utf8, static_cast<std::size_t>(size));
  const std::optional<ValueSpan> span =
      mpar::params::parse_value_name(text, mpar::params::setting_name_forms);
  if (!span) {
    try {
      const std::string why = mpar::diagnostics::unknown_parameter(text);
      PyObject* words =
          PyUnicode_FromStringAndSize(why.data(), static_cast<Py_ssize_t>(why.size()));
      if (words != nullptr) {
        PyErr_SetObject(PyExc_KeyError, words);
        Py_DECREF(words);
      }
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    }
    return std::nullopt;
  }
  if (name != nullptr) *name = text;
  return span;
}

// What `span` holds, as its attribute shows it: a field as its attribute,
// one value as a number, a geometry row as a tuple of four.
PyObject* span_value(const ParameterSet& set, const ValueSpan& span) {
  const NamedField& f = span.named();
  if (span.count == mpar::params::value_count(f.kind)) return field_value(set, f);
  if (span.count == 1) return number_of(set, span.value(0));
  return sequence(span.count, false, [&](std::size_t i) { return number_of(set, span.value(i)); });
}

PyObject* parameter_set_subscript(PyObject* self, PyObject* key) {
  const std::optional<ValueSpan> span = span_named(key);
  return span ? span_value(set_of(self), *span) : nullptr;
}

// Stores `value` under `key` in `set`, all of it or, when any of it is
// refused, nothing.
bool store_item(ParameterSet& set, PyObject* key, PyObject* value) {
  std::string name;
  const std::optional<ValueSpan> span = span_named(key, &name);
  if (!span) return false;
  ParameterSet staged = set;
  if (!item_span(value, name.c_str(), staged, *span)) return false;
  set = staged;
  return true;
}

int parameter_set_assign(PyObject* self, PyObject* key, PyObject* value) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_TypeError, "the values of a ParameterSet cannot be deleted");
    return -1;
  }
  try {
    return store_item(set_of(self), key, value) ? 0 : -1;
  } catch (...) {
    (void)raise_python_error(std::current_exception());
    return -1;
  }
}

Py_ssize_t parameter_set_length(PyObject*) {
  return static_cast<Py_ssize_t>(mpar::params::value_total);
}

int parameter_set_contains(PyObject*, PyObject* key) {
  if (!PyUnicode_Check(key)) return 0;
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return 0;
  }
  return mpar::params::parse_value_name(std::string_view(utf8, static_cast<std::size_t>(size)),
                                        mpar::params::setting_name_forms)
             ? 1
             : 0;
}

PyObject* parameter_set_iter(PyObject*) {
  return PyObject_GetIter(value_keys);
}

PyObject* view_of(PyObject* view, PyObject* self) {
  return PyObject_CallOneArg(view, self);
}

PyObject* keys(PyObject* self, PyObject*) {
  return view_of(keys_view, self);
}
PyObject* values(PyObject* self, PyObject*) {
  return view_of(values_view, self);
}
PyObject* items(PyObject* self, PyObject*) {
  return view_of(items_view, self);
}

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t count) {
  if (count < 1 || count > 2) {
    PyErr_Format(PyExc_TypeError, "get() takes 1 or 2 arguments, not %zd", count);
    return nullptr;
  }
  PyObject* value = parameter_set_subscript(self, args[0]);
  if (value != nullptr || !PyErr_ExceptionMatches(PyExc_KeyError)) return value;
  PyErr_Clear();
  PyObject* fallback = count == 2 ? args[1] : Py_None;
  return Py_NewRef(fallback);
}

// Stores each (key, value) of `pairs`, an iterable of pairs, into `set`.
bool store_pairs(ParameterSet& set, PyObject* pairs) {
  PyObject* it = PyObject_GetIter(pairs);
  if (it == nullptr) return false;
  bool ok = true;
  while (ok) {
    PyObject* pair = PyIter_Next(it);
    if (pair == nullptr) {
      ok = PyErr_Occurred() == nullptr;
      break;
    }
    PyObject* items =
        PySequence_Fast(pair, "update() takes a mapping or pairs of a key and a value");
    Py_DECREF(pair);
    if (items == nullptr) {
      ok = false;
    } else if (PySequence_Fast_GET_SIZE(items) != 2) {
      PyErr_Format(PyExc_ValueError, "update() takes pairs of a key and a value, not %zd items",
                   PySequence_Fast_GET_SIZE(items));
      ok = false;
    } else {
      ok = store_item(set, PySequence_Fast_GET_ITEM(items, 0), PySequence_Fast_GET_ITEM(items, 1));
    }
    Py_XDECREF(items);
  }
  Py_DECREF(it);
  return ok;
}

// Stores the items of `mapping` (anything with keys()) into `set`.
bool store_mapping(ParameterSet& set, PyObject* mapping) {
  PyObject* names = PyMapping_Keys(mapping);
  if (names == nullptr) return false;
  bool ok = true;
  for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(names); ++i) {
    PyObject* key = PyList_GET_ITEM(names, i);
    PyObject* value = PyObject_GetItem(mapping, key);
    ok = value != nullptr && store_item(set, key, value);
    Py_XDECREF(value);
  }
  Py_DECREF(names);
  return ok;
}

// update(other=(), /, **values): as dict.update, but all or nothing: when a
// key or a value is refused, no value changes.
PyObject* update(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* other = nullptr;
  if (!PyArg_UnpackTuple(args, "update", 0, 1, &other)) return nullptr;
  try {
    ParameterSet staged = set_of(self);
    bool ok = true;
    if (other != nullptr) {
      const int has_keys = PyObject_HasAttrString(other, "keys");
      ok = has_keys != 0 ? store_mapping(staged, other) : store_pairs(staged, other);
    }
    if (ok && kwargs != nullptr) ok = store_mapping(staged, kwargs);
    if (!ok) return nullptr;
    set_of(self) = staged;
  } catch (...) {
    return raise_python_error(std::current_exception());
  }
  Py_RETURN_NONE;
}

PyObject* parameter_set_new(PyTypeObject* type, PyObject*, PyObject*) {
  return new_parameter_set(type);
}

int parameter_set_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_SetString(PyExc_TypeError, "ParameterSet() takes keyword arguments only");
    return -1;
  }
  if (kwargs == nullptr) return 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    const NamedField* f = field_named(key);
    if (f == nullptr) {
      PyErr_Format(PyExc_TypeError, "ParameterSet() has no parameter %R", key);
      return -1;
    }
    if (store_field(set_of(self), *f, value, Source::mapping) != 0) return -1;
  }
  return 0;
}

// A real as the JSON output writes it: the float of its shortest decimal,
// which json.dumps writes as that decimal, or the string that spells NaN or
// an infinity.
PyObject* json_number(float v) {
  const std::string text = mpar::textio::shortest_real(v, mpar::textio::RealLayout::python);
  if (!std::isfinite(v))
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  const double d = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
  return d == -1.0 && PyErr_Occurred() != nullptr ? nullptr : PyFloat_FromDouble(d);
}

// Field `f` as the JSON output shows it, in lists.
PyObject* json_field(const ParameterSet& set, const NamedField& f) {
  return shaped(f, true, [&](ValueRef v) {
    return v.is_integer() ? PyLong_FromLong(integer_value(set, v))
                          : json_number(real_value(set, v));
  });
}

PyObject* to_dict(PyObject* self, PyObject*) {
  PyObject* d = PyDict_New();
  try {
    for (std::size_t i = 0; d != nullptr && i < fields.size(); ++i) {
      PyObject* v = json_field(set_of(self), fields[i]);
      if (v == nullptr || PyDict_SetItemString(d, fields[i].name.data(), v) != 0) Py_CLEAR(d);
      Py_XDECREF(v);
    }
  } catch (...) {
    Py_CLEAR(d);
    return raise_python_error(std::current_exception());
  }
  return d;
}

PyObject* from_dict(PyObject* type, PyObject* d) {
  PyObject* keys = PyMapping_Keys(d);
  if (keys == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "from_dict() takes a mapping, not %.200s", Py_TYPE(d)->tp_name);
    }
    return nullptr;
  }
  bool ok = true;
  for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(keys); ++i) {
    PyObject* key = PyList_GET_ITEM(keys, i);
    if (field_named(key) == nullptr) {
      PyErr_Format(PyExc_KeyError, "no parameter is called %R", key);
      ok = false;
    }
  }
  Py_DECREF(keys);
  PyObject* self = ok ? new_parameter_set(reinterpret_cast<PyTypeObject*>(type)) : nullptr;
  for (std::size_t i = 0; self != nullptr && i < fields.size(); ++i) {
    PyObject* v = PyMapping_GetItemString(d, fields[i].name.data());
    if (v == nullptr && PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_KeyError, "from_dict() misses the parameter '%s'", fields[i].name.data());
    }
    if (v == nullptr || store_field(set_of(self), fields[i], v, Source::mapping) != 0)
      Py_CLEAR(self);
    Py_XDECREF(v);
  }
  return self;
}

// Pickling and copying keep every value bit for bit, a NaN's sign too,
// which the JSON form of to_dict() does not: the state is the 81 values in
// the order of the field table, each as its attribute reads it.
PyObject* reduce(PyObject* self, PyObject*) {
  const ParameterSet& set = set_of(self);
  PyObject* state = sequence(mpar::params::value_total, false, [&](std::size_t n) {
    return number_of(set, mpar::params::values[n]);
  });
  if (state == nullptr) return nullptr;
  PyObject* out = Py_BuildValue("(O()N)", reinterpret_cast<PyObject*>(Py_TYPE(self)), state);
  return out;
}

PyObject* set_state(PyObject* self, PyObject* state) {
  if (!PyTuple_Check(state) ||
      PyTuple_GET_SIZE(state) != static_cast<Py_ssize_t>(mpar::params::value_total)) {
    PyErr_SetString(PyExc_TypeError, "__setstate__() takes the 81 values that __reduce__() gives");
    return nullptr;
  }
  ParameterSet set;
  for (std::size_t n = 0; n < mpar::params::value_total; ++n) {
    PyObject* item = PyTuple_GET_ITEM(state, static_cast<Py_ssize_t>(n));
    const ValueRef v = mpar::params::values[n];
    if (v.is_integer()) {
      const long x = PyLong_AsLong(item);
      if (x == -1 && PyErr_Occurred() != nullptr) return nullptr;
      integer_value(set, v) = static_cast<std::int32_t>(x);
    } else {
      // A single's double: exact, a NaN as the one NaN of its sign.
      const double x = PyFloat_AsDouble(item);
      if (x == -1.0 && PyErr_Occurred() != nullptr) return nullptr;
      if (!single_of(x, real_value(set, v))) {
        PyErr_Format(PyExc_OverflowError, "%R is beyond the single-precision range", item);
        return nullptr;
      }
    }
  }
  set_of(self) = set;
  Py_RETURN_NONE;
}

// A real as a Python expression: the shortest decimal that reads back to the
// same single, and the spelling of NaN and the infinities that float() takes.
void append_real(std::string& out, float v) {
  const std::string text = mpar::textio::shortest_real(v, mpar::textio::RealLayout::python);
  if (std::isfinite(v)) {
    out += text;
  } else {
    out += "float('" + text + "')";
  }
}

PyObject* parameter_set_repr(PyObject* self) {
  const ParameterSet& set = set_of(self);
  std::string out = "mpar.ParameterSet(";
  try {
    for (const NamedField& f : fields) {
      if (&f != fields.data()) out += ", ";
      out += f.name;
      out += '=';
      const mpar::params::FieldRef ref = whole(f);
      const std::size_t count = ref.value_count();
      const bool rows = f.kind == FieldKind::geometry;
      const std::size_t per_row = rows ? mpar::params::geometry_columns : count;
      if (count > 1) out += rows ? "((" : "(";
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += i % per_row == 0 ? "), (" : ", ";
        const mpar::params::ValueRef v = ref.value(i);
        if (v.is_integer()) {
          out += std::to_string(integer_value(set, v));
        } else {
          append_real(out, real_value(set, v));
        }
      }
      if (count > 1) out += rows ? "))" : ")";
    }
    out += ')';
  } catch (...) {
    return raise_python_error(std::current_exception());
  }
  return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// Equal when all 81 values are the same bit for bit: a NaN equals the same
// NaN, so that a set equals its copy, and 0.0 differs from -0.0.
bool same_values(const ParameterSet& a, const ParameterSet& b) {
  bool same = true;
  mpar::params::for_each_value([&](ValueRef v) {
    if (v.is_integer()) {
      same = same && integer_value(a, v) == integer_value(b, v);
    } else {
      same = same && std::bit_cast<std::uint32_t>(real_value(a, v)) ==
                         std::bit_cast<std::uint32_t>(real_value(b, v));
    }
  });
  return same;
}

PyObject* parameter_set_compare(PyObject* a, PyObject* b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, parameter_set_type))
    Py_RETURN_NOTIMPLEMENTED;
  return PyBool_FromLong(same_values(set_of(a), set_of(b)) == (op == Py_EQ));
}

PyMethodDef parameter_set_methods[] = {
    {"to_dict", to_dict, METH_NOARGS,
     PyDoc_STR("to_dict() -> dict\n\nThe 42 fields by name, as the \"parameters\" object of "
               "the JSON output holds them: integers as int, reals as the float of the "
               "shortest decimal that reads back to the same single, NaN and the infinities "
               "as the strings \"NaN\", \"Infinity\" and \"-Infinity\", ranges as lists of "
               "two, hydraulic_geometry as six lists of four. json.dumps(p.to_dict()) is the "
               "text that mpar --json prints for the parameters, and from_dict reads it back.")},
    {"from_dict", from_dict, METH_O | METH_CLASS,
     PyDoc_STR("from_dict(d) -> ParameterSet\n\nA parameter set from a mapping of all 42 "
               "field names, such as to_dict() gives or the JSON output holds. A missing "
               "or unknown name raises KeyError.")},
    {"keys", keys, METH_NOARGS,
     PyDoc_STR("keys() -> KeysView\n\nThe calibration names of the 81 values, in the order "
               "of the file's records, as the template has them.")},
    {"values", values, METH_NOARGS,
     PyDoc_STR("values() -> ValuesView\n\nThe 81 values, in the order of keys().")},
    {"items", items, METH_NOARGS,
     PyDoc_STR("items() -> ItemsView\n\nThe 81 values by calibration name, in the order of "
               "keys().")},
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get)), METH_FASTCALL,
     PyDoc_STR("get(key, default=None)\n\nWhat p[key] gives, or default for a key that "
               "names no value.")},
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(update)),
     METH_VARARGS | METH_KEYWORDS,
     PyDoc_STR("update(other=(), /, **values) -> None\n\nSets the values of a mapping, of "
               "pairs of a key and a value, and of the keywords, as p[key] = value does; "
               "when one is refused, none is set.")},
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {"__setstate__", set_state, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot parameter_set_slots[] = {
    {Py_tp_doc,
     const_cast<char*>(
         "ParameterSet(**fields)\n--\n\n"
         "Every value of the parameter file: 42 fields holding 81 values, each a 32-bit "
         "integer or a single-precision real. Fields not given are zero.\n\n"
         "Each field is an attribute. The set is also a mapping of its 81 values by the "
         "names that mpar --set takes: p[\"ksat_lo\"] (a calibration name, in any case), "
         "p[\"threshold_area\"], p[\"saturated_conductivity_range[1]\"], "
         "p[\"hydraulic_geometry[2]\"] (a row) or p[\"hydraulic_geometry[2][3]\"]. Its keys "
         "are the 81 calibration names in the order of the file's records. An integer takes "
         "an int only; a real takes a number, or \"NaN\", \"Infinity\" or \"-Infinity\". "
         "Two sets are == when their values are the same bit for bit: a NaN equals the same "
         "NaN, and 0.0 differs from -0.0.")},
    {Py_mp_subscript, reinterpret_cast<void*>(parameter_set_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(parameter_set_assign)},
    {Py_mp_length, reinterpret_cast<void*>(parameter_set_length)},
    {Py_sq_contains, reinterpret_cast<void*>(parameter_set_contains)},
    {Py_tp_iter, reinterpret_cast<void*>(parameter_set_iter)},
    {Py_tp_new, reinterpret_cast<void*>(parameter_set_new)},
    {Py_tp_init, reinterpret_cast<void*>(parameter_set_init)},
    {Py_tp_repr, reinterpret_cast<void*>(parameter_set_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(parameter_set_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_methods, parameter_set_methods},
    {Py_tp_getset, field_attributes.data()},
    {0, nullptr},
};

PyType_Spec parameter_set_spec = {
    "mpar.ParameterSet", sizeof(ParameterSetObject), 0, Py_TPFLAGS_DEFAULT, parameter_set_slots,
};

// --- The library's calls. Each returns its outcome as (status, message,
// detail, file, line), and a call that gives something that too, last.

// Text of the library as str: UTF-8, and any other byte (a path may hold
// any) as the surrogate that os.fsencode turns back into it.
PyObject* text_object(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
}

// The outcome `o` as a tuple, and `result` after it when a call gives one
// (a reference stolen; nullptr when making it failed).
PyObject* outcome_tuple(const mpar::Outcome& o, std::optional<PyObject*> result = std::nullopt) {
  PyObject* parts[] = {PyLong_FromLong(o.status),
                       text_object(o.message),
                       text_object(o.detail),
                       text_object(o.where.file),
                       PyLong_FromLongLong(o.where.line),
                       result.value_or(nullptr)};
  const std::size_t count = result ? std::size(parts) : std::size(parts) - 1;
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i] == nullptr) Py_CLEAR(tuple);
    if (tuple != nullptr) {
      PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), parts[i]);
    } else {
      Py_XDECREF(parts[i]);
    }
  }
  return tuple;
}

// A usage error as the command line has it (status 2), at `file` and `line`
// when it has a place.
mpar::Outcome usage_error(std::string message, std::string file = {}, std::int64_t line = 0) {
  mpar::Outcome o;
  o.status = mpar::code(mpar::ExitStatus::usage_error);
  o.message = std::move(message);
  o.where.file = std::move(file);
  o.where.line = line;
  return o;
}

// A call that waits for a lock that another program holds, without the
// interpreter lock: before the wait and at each signal that interrupts it,
// the interpreter runs its signal handlers, so that Ctrl-C raises
// KeyboardInterrupt at once and the call gives up, having read and written
// nothing.
struct Waiting {
  PyThreadState* saved = nullptr;
  bool raised = false;  // a handler raised: the call's exception
};

bool on_wait(void* context, mpar::WaitEvent event, std::string_view) noexcept {
  if (event == mpar::WaitEvent::ends) return true;
  auto& waiting = *static_cast<Waiting*>(context);
  PyEval_RestoreThread(waiting.saved);
  waiting.raised = PyErr_CheckSignals() != 0;
  waiting.saved = PyEval_SaveThread();
  return !waiting.raised;
}

// Runs `call(wait)` without the interpreter lock (it touches files); an
// exception becomes the Python one once the lock is back. `wait` is for the
// calls that may wait for a lock.
template <typename Call>
PyObject* outcome_of(Call call) {
  mpar::Outcome o;
  std::exception_ptr error;
  Waiting waiting;
  const mpar::LockWait wait{on_wait, &waiting};
  waiting.saved = PyEval_SaveThread();
  try {
    o = call(wait);
  } catch (...) {
    error = std::current_exception();
  }
  PyEval_RestoreThread(waiting.saved);
  if (waiting.raised) return nullptr;
  if (error) return raise_python_error(error);
  return outcome_tuple(o);
}

// Parses (path, target, strict=False) after `format` and runs
// `read(path, set, options)`, which reads into a copy: no other thread sees
// a half-read record. The copy goes to `target` when `read` gave an outcome.
template <typename Read>
PyObject* read_into(PyObject* args, const char* format, Read read) {
  const char* path = nullptr;
  PyObject* target = nullptr;
  int strict = 0;
  if (!PyArg_ParseTuple(args, format, &path, parameter_set_type, &target, &strict)) return nullptr;
  ParameterSet set;
  PyObject* outcome = read(path, set, mpar::ReadOptions{.strict = strict != 0});
  if (outcome != nullptr) set_of(target) = set;
  return outcome;
}

PyObject* read_file(PyObject*, PyObject* args) {
  return read_into(args, "yO!|p:read_file",
                   [](const char* path, ParameterSet& set, mpar::ReadOptions options) {
                     return outcome_of([&](const mpar::LockWait& wait) {
                       options.wait = wait;
                       return mpar::read_file(path, set, options);
                     });
                   });
}

PyObject* write_file(PyObject*, PyObject* args) {
  const char* path = nullptr;
  PyObject* source = nullptr;
  if (!PyArg_ParseTuple(args, "yO!:write_file", &path, parameter_set_type, &source)) return nullptr;
  const ParameterSet set = set_of(source);
  return outcome_of([&](const mpar::LockWait& wait) { return mpar::write_file(path, set, wait); });
}

PyObject* canonical_text(PyObject*, PyObject* source) {
  if (!PyObject_TypeCheck(source, parameter_set_type)) {
    PyErr_Format(PyExc_TypeError, "canonical_text() takes a ParameterSet, not %.200s",
                 Py_TYPE(source)->tp_name);
    return nullptr;
  }
  std::string text;
  mpar::Outcome o;
  try {
    o = mpar::canonical_text(set_of(source), text);
  } catch (...) {
    return raise_python_error(std::current_exception());
  }
  return outcome_tuple(
      o, PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// --- Calibration: PEST files and values files, as the command line makes
// and reads them (calibration/calibration.hpp).

// The values that `names` makes parameters, as --parameters takes them:
// None for every real, else an iterable of str, each a list separated by
// commas. False with `problem` set when a name is refused, false with a
// Python error when `names` is no such iterable.
bool chosen_of(PyObject* names, mpar::calibration::ChosenParameters& chosen, std::string& problem) {
  if (names == Py_None) {
    chosen = mpar::calibration::ChosenParameters::every_real();
    return true;
  }
  PyObject* list = PySequence_Fast(names, "parameters takes None or an iterable of names");
  if (list == nullptr) return false;
  bool ok = true;
  for (Py_ssize_t i = 0; ok && i < PySequence_Fast_GET_SIZE(list); ++i) {
    PyObject* name = PySequence_Fast_GET_ITEM(list, i);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    if (utf8 == nullptr) {
      if (PyErr_Occurred() == nullptr)
        PyErr_Format(PyExc_TypeError, "parameters takes names as str, not %.200s",
                     Py_TYPE(name)->tp_name);
      ok = false;
    } else {
      problem = chosen.add_list(std::string_view(utf8, static_cast<std::size_t>(size)));
      ok = problem.empty();
    }
  }
  if (ok && chosen.count() == 0) {
    problem = "parameters names no value: give None for every real, or the names of the values";
    ok = false;
  }
  Py_DECREF(list);
  return ok;
}

// (set, delimiter, parameters) -> outcome and the template's text.
PyObject* pest_template(PyObject*, PyObject* args) {
  PyObject* source = nullptr;
  const char* delimiter = nullptr;
  Py_ssize_t delimiter_size = 0;
  PyObject* names = nullptr;
  if (!PyArg_ParseTuple(args, "O!s#O:template", parameter_set_type, &source, &delimiter,
                        &delimiter_size, &names))
    return nullptr;
  try {
    mpar::calibration::ChosenParameters chosen;
    std::string problem;
    if (!chosen_of(names, chosen, problem))
      return problem.empty() ? nullptr : outcome_tuple(usage_error(problem), Py_NewRef(Py_None));
    const ParameterSet& set = set_of(source);
    const std::string_view shown(delimiter, static_cast<std::size_t>(delimiter_size));
    const mpar::calibration::DelimiterCheck d =
        mpar::calibration::check_delimiter(shown, set, chosen);
    if (d.problem != mpar::calibration::DelimiterProblem::none)
      return outcome_tuple(usage_error(d.message), Py_NewRef(Py_None));
    const std::string text = mpar::calibration::pest_template(set, shown.front(), chosen);
    return outcome_tuple({}, text_object(text));
  } catch (...) {
    return raise_python_error(std::current_exception());
  }
}

// (set, parameters) -> outcome and the parameter value file's text.
PyObject* pest_parameter_values(PyObject*, PyObject* args) {
  PyObject* source = nullptr;
  PyObject* names = nullptr;
  if (!PyArg_ParseTuple(args, "O!O:pest_par", parameter_set_type, &source, &names)) return nullptr;
  try {
    mpar::calibration::ChosenParameters chosen;
    std::string problem;
    if (!chosen_of(names, chosen, problem))
      return problem.empty() ? nullptr : outcome_tuple(usage_error(problem), Py_NewRef(Py_None));
    return outcome_tuple(
        {}, text_object(mpar::calibration::pest_parameter_values(set_of(source), chosen)));
  } catch (...) {
    return raise_python_error(std::current_exception());
  }
}

// The values that a file gives, by calibration name in the order of the
// file's records.
PyObject* given_values(const mpar::calibration::ParameterValues& values) {
  PyObject* d = PyDict_New();
  for (std::size_t n = 0; d != nullptr && n < mpar::params::value_total; ++n) {
    const ValueRef v = mpar::params::values_in_record_order[n];
    if (!values.gives(v)) continue;
    PyObject* number = number_of(values.values, v);
    if (number == nullptr ||
        PyDict_SetItem(d, PyTuple_GET_ITEM(value_keys, static_cast<Py_ssize_t>(n)), number) != 0)
      Py_CLEAR(d);
    Py_XDECREF(number);
  }
  return d;
}

// (path, row, run, ignore_unknown) -> outcome and the values of the row:
// the file read as --values FILE --row N or --run ID reads it, a row of 0
// for none asked for and a run of None.
PyObject* read_values(PyObject*, PyObject* args) {
  const char* path = nullptr;
  long long row = 0;
  PyObject* run = nullptr;
  int ignore_unknown = 0;
  if (!PyArg_ParseTuple(args, "yLOp:read_values", &path, &row, &run, &ignore_unknown))
    return nullptr;
  mpar::calibration::ValuesChoice choice{row, std::nullopt, ignore_unknown != 0};
  try {
    if (run != Py_None) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_Check(run) ? PyUnicode_AsUTF8AndSize(run, &size) : nullptr;
      if (utf8 == nullptr) {
        if (PyErr_Occurred() == nullptr)
          PyErr_Format(PyExc_TypeError, "run takes a str, not %.200s", Py_TYPE(run)->tp_name);
        return nullptr;
      }
      choice.run.emplace(utf8, static_cast<std::size_t>(size));
    }
    const std::string file(path);
    std::string bytes;
    std::string why;
    mpar::calibration::ValuesRead read;
    // The file is read and taken apart without the interpreter lock.
    std::exception_ptr error;
    PyThreadState* saved = PyEval_SaveThread();
    try {
      why = mpar::calibration::read_values_bytes(file, bytes);
      if (why.empty()) read = mpar::calibration::read_values(file, bytes, choice);
    } catch (...) {
      error = std::current_exception();
    }
    PyEval_RestoreThread(saved);
    if (error) return raise_python_error(error);
    if (!why.empty())
      return outcome_tuple(usage_error(file + ": " + why, file), Py_NewRef(Py_None));
    if (!read.values)
      return outcome_tuple(usage_error(read.error, file, read.line), Py_NewRef(Py_None));
    return outcome_tuple({}, given_values(*read.values));
  } catch (...) {
    return raise_python_error(std::current_exception());
  }
}

// --- One edit as a transaction: the file held alone from begin to commit.

struct EditObject {
  PyObject_HEAD mpar::Edit* edit;
  bool busy;  // a call is running without the interpreter lock
};

PyTypeObject* edit_type = nullptr;

mpar::Edit& edit_of(PyObject* self) {
  return *reinterpret_cast<EditObject*>(self)->edit;
}

PyObject* edit_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* object = reinterpret_cast<EditObject*>(self);
  object->busy = false;
  object->edit = new (std::nothrow) mpar::Edit();
  if (object->edit == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return self;
}

void edit_dealloc(PyObject* self) {
  // An edit that was never committed ends here, writing nothing.
  delete reinterpret_cast<EditObject*>(self)->edit;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Runs `call` on the edit without the interpreter lock; one call at a time.
template <typename Call>
PyObject* edit_call(PyObject* self, Call call) {
  auto* object = reinterpret_cast<EditObject*>(self);
  if (object->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the edit is in use by another thread");
    return nullptr;
  }
  object->busy = true;
  PyObject* outcome = outcome_of(call);
  object->busy = false;
  return outcome;
}

PyObject* edit_begin(PyObject* self, PyObject* args) {
  return read_into(args, "yO!|p:begin",
                   [self](const char* path, ParameterSet& set, mpar::ReadOptions options) {
                     return edit_call(self, [&](const mpar::LockWait& wait) {
                       options.wait = wait;
                       return edit_of(self).begin(path, set, options);
                     });
                   });
}

PyObject* edit_commit(PyObject* self, PyObject* source) {
  if (!PyObject_TypeCheck(source, parameter_set_type)) {
    PyErr_Format(PyExc_TypeError, "commit() takes a ParameterSet, not %.200s",
                 Py_TYPE(source)->tp_name);
    return nullptr;
  }
  const ParameterSet set = set_of(source);
  return edit_call(self, [&](const mpar::LockWait&) { return edit_of(self).commit(set); });
}

PyObject* edit_abandon(PyObject* self, PyObject*) {
  if (reinterpret_cast<EditObject*>(self)->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the edit is in use by another thread");
    return nullptr;
  }
  edit_of(self).abandon();
  Py_RETURN_NONE;
}

PyMethodDef edit_methods[] = {
    {"begin", edit_begin, METH_VARARGS,
     PyDoc_STR("begin(path: bytes, target: ParameterSet, strict: bool = False)"
               " -> (status, message, detail)\n\n"
               "Opens the file read-write, holds its lock alone and reads it into target; "
               "status 12 when the file may not be written. A signal handler that raises "
               "during the wait for the lock raises here.")},
    {"commit", edit_commit, METH_O,
     PyDoc_STR("commit(source: ParameterSet) -> (status, message, detail)\n\n"
               "Rewrites the file from source through the same descriptor and ends the edit; "
               "status 12, and nothing written, when the path no longer names the file read.")},
    {"abandon", edit_abandon, METH_NOARGS,
     PyDoc_STR("abandon() -> None\n\nEnds the edit without writing.")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot edit_slots[] = {
    {Py_tp_doc, const_cast<char*>("Edit()\n--\n\nOne edit of a parameter file; use mpar.edit.")},
    {Py_tp_new, reinterpret_cast<void*>(edit_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(edit_dealloc)},
    {Py_tp_methods, edit_methods},
    {0, nullptr},
};

PyType_Spec edit_spec = {
    "mpar._mpar.Edit", sizeof(EditObject), 0, Py_TPFLAGS_DEFAULT, edit_slots,
};

PyMethodDef module_methods[] = {
    {"read_file", read_file, METH_VARARGS,
     PyDoc_STR("read_file(path: bytes, target: ParameterSet, strict: bool = False)"
               " -> (status, message, detail)\n\n"
               "Reads the parameter file into target; a missing file is not created. A signal "
               "handler that raises during the wait for the lock raises here.")},
    {"write_file", write_file, METH_VARARGS,
     PyDoc_STR("write_file(path: bytes, source: ParameterSet) -> (status, message, detail)\n\n"
               "Rewrites the parameter file in the canonical layout; a refused value leaves "
               "it untouched. A signal handler that raises during the wait for the lock "
               "raises here.")},
    {"canonical_text", canonical_text, METH_O,
     PyDoc_STR("canonical_text(source: ParameterSet) -> (status, message, detail, file, line, "
               "text)\n\nThe bytes the writer would write; empty when a value is refused.")},
    {"template", pest_template, METH_VARARGS,
     PyDoc_STR("template(source: ParameterSet, delimiter: str, parameters: list[str] | None)"
               " -> (status, message, detail, file, line, text)\n\n"
               "The PEST template that mpar --template prints; status 2 for a delimiter or a "
               "name that --template refuses.")},
    {"pest_par", pest_parameter_values, METH_VARARGS,
     PyDoc_STR("pest_par(source: ParameterSet, parameters: list[str] | None)"
               " -> (status, message, detail, file, line, text)\n\n"
               "The parameter value file that mpar --pest-par prints.")},
    {"read_values", read_values, METH_VARARGS,
     PyDoc_STR("read_values(path: bytes, row: int, run: str | None, ignore_unknown: bool)"
               " -> (status, message, detail, file, line, values)\n\n"
               "The values of a row of a file, by calibration name, as mpar --values takes "
               "them; status 2 for a file that --values refuses.")},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "mpar._mpar",
    PyDoc_STR("The parameter file's reader and writer; use the package mpar."),
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// collections.abc's Sequence and views, once for the interpreter's life.
bool find_abstract_types() {
  PyObject* abc = PyImport_ImportModule("collections.abc");
  if (abc == nullptr) return false;
  sequence_abc = PyObject_GetAttrString(abc, "Sequence");
  keys_view = PyObject_GetAttrString(abc, "KeysView");
  values_view = PyObject_GetAttrString(abc, "ValuesView");
  items_view = PyObject_GetAttrString(abc, "ItemsView");
  Py_DECREF(abc);
  if (sequence_abc != nullptr && keys_view != nullptr && values_view != nullptr &&
      items_view != nullptr)
    return true;
  Py_CLEAR(sequence_abc);
  Py_CLEAR(keys_view);
  Py_CLEAR(values_view);
  Py_CLEAR(items_view);
  return false;
}

bool make_value_keys() {
  value_keys = sequence(mpar::params::value_total, false, [](std::size_t n) {
    const mpar::params::ValueName name =
        mpar::params::calibration_name(mpar::params::values_in_record_order[n]);
    return PyUnicode_FromStringAndSize(name.text.data(), static_cast<Py_ssize_t>(name.size));
  });
  return value_keys != nullptr;
}

// Adds a type made from `shape` to the module; false (and the type let go)
// when that fails.
bool add_type(PyObject* module, const char* name, PyType_Spec& shape, PyTypeObject*& type) {
  type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&shape));
  if (type == nullptr) return false;
  if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) == 0) return true;
  Py_CLEAR(type);
  return false;
}

}  // namespace

// Python finds the module by this name; it is not ours to choose.
PyMODINIT_FUNC PyInit__mpar() {  // NOLINT(bugprone-reserved-identifier)
  if (sequence_abc == nullptr && !find_abstract_types()) return nullptr;
  if (value_keys == nullptr && !make_value_keys()) return nullptr;
  PyObject* module = PyModule_Create(&module_def);
  if (module == nullptr) return nullptr;
  if (!add_type(module, "ParameterSet", parameter_set_spec, parameter_set_type) ||
      !add_type(module, "Edit", edit_spec, edit_type)) {
    // The module lets go of the types it holds; the extension of its own
    // references too, so that a failed import leaves nothing behind.
    Py_CLEAR(parameter_set_type);
    Py_CLEAR(edit_type);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
