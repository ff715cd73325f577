// mpar._mpar: the parameter record as a Python type, and the library's read,
// rewrite and canonical text as calls that return the outcome as data. The
// package (mpar/__init__.py) turns a failed outcome into an exception.
//
// The attributes of `ParameterSet` are made from the table of named fields,
// so that Python, the JSON output and --set always use the same 42 names.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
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

#include "mpar/mpar.hpp"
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

// The real a text of the JSON output stands for, with the bits the file's
// reader gives it (textio/single.hpp); false with TypeError set when it is
// none of them. Only the JSON output's spellings: "nan" or "inf" in a
// mapping is more likely a slip than a value meant.
bool spelled_real(PyObject* text, const char* name, double& out) {
  Py_ssize_t size = 0;
  // A text that is no UTF-8 (a lone surrogate) spells nothing either.
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 == nullptr) PyErr_Clear();
  const std::optional<float> v =
      utf8 == nullptr
          ? std::nullopt
          : mpar::textio::spelled_real(std::string_view(utf8, static_cast<std::size_t>(size)));
  if (v) {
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

// A real as the file holds it: the nearest single, as a cast rounds. A
// finite value beyond the largest single is refused rather than turned into
// an infinity that no field could show.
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
  constexpr double largest = std::numeric_limits<float>::max();
  if (std::isfinite(d) && std::fabs(d) >= mpar::textio::single_overflow_bound) {
    PyErr_Format(PyExc_OverflowError, "%s: %R is beyond the single-precision range", name, value);
    return false;
  }
  out = std::isfinite(d) && std::fabs(d) > largest ? static_cast<float>(std::copysign(largest, d))
                                                   : static_cast<float>(d);
  return true;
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

bool to_geometry(PyObject* value, const char* name, Geometry& out, Source source) {
  PyObject* rows = sequence_items(value);
  if (rows == nullptr) {
    if (PyErr_Occurred() == nullptr)
      PyErr_Format(PyExc_TypeError, "%s takes six rows of four real numbers, not %.200s", name,
                   Py_TYPE(value)->tp_name);
    return false;
  }
  const auto count = static_cast<Py_ssize_t>(out.size());
  bool ok = PySequence_Fast_GET_SIZE(rows) == count;
  if (!ok)
    PyErr_Format(PyExc_ValueError, "%s takes %zd rows, not %zd", name, count,
                 PySequence_Fast_GET_SIZE(rows));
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

// --- To Python values. `list` chooses lists (to_dict) over tuples (attributes).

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

// One number for a single value, a range's two in a row, the geometry as
// rows of four.
PyObject* field_value(const ParameterSet& set, const NamedField& f, bool list) {
  const mpar::params::FieldRef ref = whole(f);
  auto number = [&](std::size_t i) {
    const mpar::params::ValueRef v = ref.value(i);
    return v.is_integer() ? PyLong_FromLong(integer_value(set, v))
                          : PyFloat_FromDouble(real_value(set, v));
  };
  if (ref.value_count() == 1) return number(0);
  if (f.kind != FieldKind::geometry) return sequence(ref.value_count(), list, number);
  constexpr std::size_t columns = mpar::params::geometry_columns;
  return sequence(mpar::params::geometry_rows, list, [&](std::size_t row) {
    return sequence(columns, list, [&](std::size_t c) { return number(row * columns + c); });
  });
}

// --- The type.

PyObject* get_field(PyObject* self, void* closure) {
  return field_value(set_of(self), *static_cast<const NamedField*>(closure), false);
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

PyObject* to_dict(PyObject* self, PyObject*) {
  PyObject* d = PyDict_New();
  for (std::size_t i = 0; d != nullptr && i < fields.size(); ++i) {
    PyObject* v = field_value(set_of(self), fields[i], true);
    if (v == nullptr || PyDict_SetItemString(d, fields[i].name.data(), v) != 0) Py_CLEAR(d);
    Py_XDECREF(v);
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

// Pickling and copying go through the dictionary.
PyObject* reduce(PyObject* self, PyObject*) {
  PyObject* d = to_dict(self, nullptr);
  if (d == nullptr) return nullptr;
  PyObject* build = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_dict");
  PyObject* out = build == nullptr ? nullptr : Py_BuildValue("(O(O))", build, d);
  Py_XDECREF(build);
  Py_DECREF(d);
  return out;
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

// Equal when all 81 values are equal as numbers (so NaN equals nothing).
bool same_values(const ParameterSet& a, const ParameterSet& b) {
  bool same = true;
  mpar::params::for_each_value([&](mpar::params::ValueRef v) {
    if (v.is_integer()) {
      same = same && integer_value(a, v) == integer_value(b, v);
    } else {
      same = same && real_value(a, v) == real_value(b, v);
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
     PyDoc_STR("to_dict() -> dict\n\nThe 42 fields by name, as the JSON output shows them: "
               "integers as int, reals as float, ranges as lists of two, hydraulic_geometry "
               "as six lists of four.")},
    {"from_dict", from_dict, METH_O | METH_CLASS,
     PyDoc_STR("from_dict(d) -> ParameterSet\n\nA parameter set from a mapping of all 42 "
               "field names, such as to_dict() gives or the JSON output holds. A missing "
               "or unknown name raises KeyError.")},
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot parameter_set_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "ParameterSet(**fields)\n--\n\n"
                    "Every value of the parameter file: 42 fields holding 81 values, each a 32-bit "
                    "integer or a single-precision real. Fields not given are zero.")},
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

// --- The library's calls. Each returns its outcome as (status, message, detail).

PyObject* outcome_tuple(const mpar::Outcome& o) {
  return Py_BuildValue("(is#s#)", o.status, o.message.data(),
                       static_cast<Py_ssize_t>(o.message.size()), o.detail.data(),
                       static_cast<Py_ssize_t>(o.detail.size()));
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
  return Py_BuildValue("(is#s#y#)", o.status, o.message.data(),
                       static_cast<Py_ssize_t>(o.message.size()), o.detail.data(),
                       static_cast<Py_ssize_t>(o.detail.size()), text.data(),
                       static_cast<Py_ssize_t>(text.size()));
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
     PyDoc_STR("canonical_text(source: ParameterSet) -> (status, message, detail, text)\n\n"
               "The bytes the writer would write; empty when a value is refused.")},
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
  if (sequence_abc == nullptr) {
    PyObject* abc = PyImport_ImportModule("collections.abc");
    sequence_abc = abc == nullptr ? nullptr : PyObject_GetAttrString(abc, "Sequence");
    Py_XDECREF(abc);
    if (sequence_abc == nullptr) return nullptr;
  }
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
