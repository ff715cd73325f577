// Writes the package's type stubs: copies the template and puts the fields
// of ParameterSet, from the table of named fields, the keys of its mapping
// (params/value_names.hpp), and the spellings of NaN and the infinities
// (textio/single.hpp) in place of its markers.
//   mpar_python_stubs TEMPLATE OUTPUT
#include <array>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "params/fields.hpp"
#include "params/value_names.hpp"
#include "params/values.hpp"
#include "textio/single.hpp"

namespace {

using mpar::params::FieldKind;
using mpar::params::fields;

struct StubTypes {
  std::string_view get;      // what reading the attribute gives
  std::string_view set;      // what assigning it takes
  std::string_view keyword;  // what the keyword of ParameterSet() takes
};

// Assignment takes what the extension converts: integers through
// __index__, reals through __float__ or __index__, ranges and rows from
// any sequence. Keywords take the JSON output's texts for NaN and the
// infinities too.
constexpr StubTypes stub_types(FieldKind kind) {
  switch (kind) {
    case FieldKind::integer:
      return {"int", "SupportsIndex", "SupportsIndex"};
    case FieldKind::real:
      return {"float", "_Real", "_JsonReal"};
    case FieldKind::range:
      return {"tuple[float, float]", "Sequence[_Real]", "Sequence[_JsonReal]"};
    case FieldKind::geometry:
      return {"tuple[_Row, _Row, _Row, _Row, _Row, _Row]", "Sequence[Sequence[_Real]]",
              "Sequence[Sequence[_JsonReal]]"};
  }
  return {};
}

void write_keywords(std::ostream& out, std::string_view indent) {
  for (const auto& f : fields)
    out << indent << f.name << ": " << stub_types(f.kind).keyword << " = ...,\n";
}

// The JSON output's spellings of the reals that JSON has no numbers for.
void write_json_real(std::ostream& out, std::string_view indent) {
  out << indent << "_JsonReal = Union[_Real, Literal[";
  for (const mpar::textio::RealSpelling& s : mpar::textio::real_spellings)
    out << (&s == mpar::textio::real_spellings.data() ? "" : ", ") << '"' << s.text << '"';
  out << "]]\n";
}

void write_attributes(std::ostream& out, std::string_view indent) {
  for (const auto& f : fields) {
    const StubTypes t = stub_types(f.kind);
    out << indent << f.name << ": _Field[" << t.get << ", " << t.set << "]\n";
  }
}

// The keys of the mapping that name values of one shape, and the type of
// what they read as.
struct KeyGroup {
  std::string_view type;
  std::vector<std::string> names;
};

// The keys by the shape of what they name: an integer, a real, a range, a
// geometry row, the geometry; the JSON names of every form that --set takes,
// then the calibration names, as the tools write them.
std::array<KeyGroup, 5> key_groups() {
  std::array<KeyGroup, 5> groups = {{
      {"int", {}},
      {"float", {}},
      {stub_types(FieldKind::range).get, {}},
      {"_Row", {}},
      {stub_types(FieldKind::geometry).get, {}},
  }};
  const auto group_of = [&](const mpar::params::ValueSpan& span) -> KeyGroup& {
    switch (span.count) {
      case 1:
        return groups[span.is_integer() ? 0 : 1];
      case 2:
        return groups[2];
      case mpar::params::geometry_columns:
        return groups[3];
      default:
        return groups[4];
    }
  };
  mpar::params::for_each_value_name(
      mpar::params::setting_name_forms,
      [&](const mpar::params::ValueName& name, const mpar::params::ValueSpan& span) {
        group_of(span).names.emplace_back(name.view());
      });
  for (const mpar::params::ValueRef v : mpar::params::values_in_record_order)
    group_of({v.field, v.index, 1}).names.emplace_back(mpar::params::calibration_name(v).view());
  return groups;
}

// An overload of __getitem__ for each group, and one for any other str (a
// name made at run time, a calibration name in capitals). Assignment has
// no such overloads: a str of any value must be taken, and mypy would then
// take any value for a name of the lists too.
void write_item_overloads(std::ostream& out, std::string_view indent) {
  for (const KeyGroup& g : key_groups()) {
    out << indent << "@overload\n" << indent << "def __getitem__(self, key: Literal[\n";
    for (const std::string& name : g.names) out << indent << "    \"" << name << "\",\n";
    out << indent << "]) -> " << g.type << ": ...\n";
  }
  out << indent << "@overload\n" << indent << "def __getitem__(self, key: str) -> Any: ...\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mpar_python_stubs TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::ofstream out(argv[2]);
  if (!in || !out) {
    std::cerr << "mpar_python_stubs: cannot open " << (in ? argv[2] : argv[1]) << '\n';
    return 1;
  }
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    const std::string_view indent(line.data(), start == std::string::npos ? 0 : start);
    const std::string_view text = std::string_view(line).substr(indent.size());
    if (text == "@FIELD_KEYWORDS@")
      write_keywords(out, indent);
    else if (text == "@FIELD_ATTRIBUTES@")
      write_attributes(out, indent);
    else if (text == "@ITEM_OVERLOADS@")
      write_item_overloads(out, indent);
    else if (text == "@JSON_REAL@")
      write_json_real(out, indent);
    else
      out << line << '\n';
  }
  out.flush();
  return out ? 0 : 1;
}
