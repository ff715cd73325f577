/*
 * Assembles the JSON Schema as text from two fixed pieces with entries made from the field table
 * between them. The first piece ends inside the list of required names and the second begins by
 * closing the object of properties, so parameters_schema must add exactly the brackets that join
 * them. Each field gets a description, built from its record's label and its calibration names,
 * and a reference to one of four shared shapes.
 */
#include "calibration/schema.hpp"

#include "mpar/diagnostics.hpp"
#include "params/fields.hpp"
#include "params/layout.hpp"
#include "params/values.hpp"
#include "textio/single.hpp"

namespace mpar::calibration {
namespace {

using params::FieldKind;

// The canonical label of the (first) record that carries field `index`.
std::string_view label_of(std::size_t index) {
  // The kind is tested first, so record_value is asked only about parameter records; a field
  // spread over several records gets the label of the first.
  for (const params::LayoutRecord& r : params::layout)
    if (r.kind == params::RecordKind::parameter && params::record_value(r, 0).field == index)
      return params::label(r);
  return {};
}

// The results are keys of $defs in the text below; renaming a shape in one place only would leave
// references that point nowhere.
std::string_view definition(FieldKind kind) {
  switch (kind) {
    case FieldKind::integer:
      return "integer";
    case FieldKind::real:
      return "real";
    case FieldKind::range:
      return "range";
    case FieldKind::geometry:
      break;
  }
  return "geometry";
}

// "Threshold area (calibration name: thresh_area)": the record's label and
// the names of the values in a template.
std::string description(std::size_t index) {
  const params::NamedField& f = params::fields[index];
  const std::size_t count = params::value_count(f.kind);
  const auto name = [&](std::size_t i) {
    return params::calibration_name(
        {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(i)});
  };
  std::string s(label_of(index));
  if (f.kind == FieldKind::geometry) {
    // The geometry's 24 names are given by the first and the last.
    return s + ", six rows of four (calibration names: " + std::string(name(0).view()) + " to " +
           std::string(name(count - 1).view()) + ")";
  }
  // For a range the text ends with "(calibration names: ksat_lo, ksat_hi)".
  s += count == 1 ? " (calibration name: " : " (calibration names: ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) s += ", ";
    s += name(i).view();
  }
  return s + ")";
}

constexpr std::string_view head = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "@ID@",
  "title": "mpar parameters",
  "description": "Every value of the catchment model's parameter file ryn.in, as mpar --json writes it (one object per line and file) and mpar --values reads it.",
  "type": "object",
  "required": ["format", "file", "parameters"],
  "properties": {
    "format": {"const": "@FORMAT@"},
    "file": {"type": "string", "description": "The parameter file, as named on the command line."},
    "parameters": {
      "type": "object",
      "required": [)";

// The array lengths mirror what parameters_json writes: two reals for a range, six rows of four
// for the geometry. The integer bounds are those of a signed 32-bit integer, the real bounds the
// largest finite single.
constexpr std::string_view defs = R"(
      }
    }
  },
  "$defs": {
    "integer": {"type": "integer", "minimum": -2147483648, "maximum": 2147483647},
    "real": {
      "description": "A single-precision real: the shortest decimal that reads back to it, or one of the strings for NaN and the infinities.",
      "anyOf": [
        {"type": "number", "minimum": -3.4028235e+38, "maximum": 3.4028235e+38},
        {"enum": [@SPELLINGS@]}
      ]
    },
    "range": {"type": "array", "items": {"$ref": "#/$defs/real"}, "minItems": 2, "maxItems": 2},
    "geometry_row": {"type": "array", "items": {"$ref": "#/$defs/real"}, "minItems": 4, "maxItems": 4},
    "geometry": {"type": "array", "items": {"$ref": "#/$defs/geometry_row"}, "minItems": 6, "maxItems": 6}
  }
}
)";

// Only the first occurrence is replaced, and the marker must be present: std::string::replace
// throws std::out_of_range when find has returned npos.
std::string replaced(std::string s, std::string_view marker, std::string_view by) {
  return s.replace(s.find(marker), marker.size(), by);
}

}  // namespace

std::string parameters_schema() {
  std::string s = replaced(replaced(std::string(head), "@ID@", parameters_schema_id), "@FORMAT@",
                           parameters_format);
  for (std::size_t i = 0; i < params::fields.size(); ++i) {
    s += i % 3 == 0 ? "\n        " : " ";
    s += diagnostics::quoted(params::fields[i].name);
    // JSON allows no comma after the last entry.
    if (i + 1 < params::fields.size()) s += ',';
  }
  s += "\n      ],\n      \"properties\": {";
  for (std::size_t i = 0; i < params::fields.size(); ++i) {
    const params::NamedField& f = params::fields[i];
    s += "\n        ";
    s += diagnostics::quoted(f.name);
    s += ": {\"description\": ";
    s += diagnostics::quoted(description(i));
    // The draft that head names applies keywords beside a $ref, so each field keeps its own
    // description next to the shared shape.
    s += ", \"$ref\": \"#/$defs/";
    s += definition(f.kind);
    s += "\"}";
    if (i + 1 < params::fields.size()) s += ',';
  }
  std::string spellings;
  for (const textio::RealSpelling& r : textio::real_spellings) {
    if (!spellings.empty()) spellings += ", ";
    spellings += diagnostics::quoted(r.text);
  }
  return s + replaced(std::string(defs), "@SPELLINGS@", spellings);
}

}  // namespace mpar::calibration
