// Edited output against the standard library: the Fw.d, Ew.d and Iw
// descriptors of the parameter file's layout over a fixed corpus of values,
// and std::to_chars and snprintf producing the same fields.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "params/layout.hpp"
#include "ratio_report.hpp"
#include "textio/edit_format.hpp"
#include "textio/edited_output.hpp"

namespace {

namespace code = mpar::textio::edit_code;

// One edit descriptor of the layout, unpacked from its bytes. The width counts every column, sign
// and point included.
struct Descriptor {
  std::uint8_t code;  // fixed, exponent or integer
  int width;
  int digits;  // after the point (F), significant (E); 0 for I
};

// Every data descriptor that edits a value in the layout, once per value it
// edits: the descriptors in the proportions in which the writer uses them.
std::vector<Descriptor> layout_descriptors() {
  // Walks each format's byte codes. The index starts at 1, past the opening byte, and each branch
  // must advance by exactly the length of its own item, or operands would be read as codes.
  std::vector<Descriptor> out;
  for (const auto& record : mpar::params::layout) {
    const auto bytes = record.format.bytes();
    int repeat = 1;
    for (std::size_t i = 1; i < bytes.size() && bytes[i] != code::format_end;) {
      const std::uint8_t c = bytes[i];
      if (c == code::repeat) {
        // The count is two bytes, high byte first: 1 and 4 give 1 * 256 + 4 = 260.
        repeat = bytes[i + 1] * 256 + bytes[i + 2];
        i += 3;
      } else if (c == code::skip) {
        i += 3;
      } else if (c == code::text) {
        i += 2;
      } else {
        const int w = bytes[i + 1];
        const int d = c == code::integer ? 0 : bytes[i + 2];
        // A repeat count covers only the next data descriptor, so it falls back to 1 afterwards; a
        // skip or text in between leaves it pending.
        for (int r = 0; r < repeat; ++r) out.push_back({c, w, d});
        repeat = 1;
        i += c == code::integer ? 2 : 3;
      }
    }
  }
  return out;
}

// Only the member that matches the descriptor's code is set: integer for I, real for F and E. The
// other stays 0.
struct Field {
  Descriptor descriptor;
  float real = 0;
  std::int32_t integer = 0;
};

constexpr std::size_t fields_per_kind = 4096;

// Values that fit their field, as a file holds them: a few significant
// digits, some negative, fixed-point values of every magnitude the field
// allows, exponent values from 1e-8 to 1e6.
Field make_field(const Descriptor& d, std::mt19937& rng) {
  // Both bounds are inclusive, and lo must not exceed hi.
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Field f{d};
  const bool negative = pick(0, 4) == 0;
  if (d.code == code::integer) {
    // One column is kept for the sign, so the width must be at least 2. Up to nine digits fit in
    // 32 bits, which holds for widths up to 10.
    const int digits = pick(1, d.width - 1);
    std::int32_t v = pick(1, 9);
    for (int i = 1; i < digits; ++i) v = v * 10 + pick(0, 9);
    f.integer = negative ? -v : v;
  } else if (d.code == code::fixed) {
    // Two columns are kept for the sign and the point. Under F10.3 at most 10 - 3 - 2 = 5 digits
    // stand before the point, as in -12345.678, which fills all ten columns.
    const int before = pick(0, d.width - d.digits - 2);
    const int total = std::min(before + d.digits, 9);
    std::int64_t k = 0;
    // The digits are gathered as a whole number and scaled afterwards: 12345 with three decimals
    // becomes 12.345. The first digit is nonzero unless it is the only one.
    for (int i = 0; i < total; ++i) k = k * 10 + pick(i == 0 && total > 1 ? 1 : 0, 9);
    const double v = static_cast<double>(k) / std::pow(10.0, d.digits);
    f.real = static_cast<float>(negative ? -v : v);
  } else {
    // Three significant digits, 1.00 to 9.99, before scaling by the power of ten.
    const double mantissa = pick(100, 999) / 100.0;
    f.real = static_cast<float>((negative ? -mantissa : mantissa) * std::pow(10.0, pick(-8, 6)));
  }
  return f;
}

struct Corpus {
  std::vector<Field> fixed, exponent, integer;
};

const Corpus& corpus() {
  // Built once, on the first call; the fixed seed gives every run of the program the same values.
  static const Corpus c = [] {
    Corpus c;
    std::mt19937 rng(19700101);
    const std::vector<Descriptor> all = layout_descriptors();
    for (std::size_t i = 0;
         c.fixed.size() + c.exponent.size() + c.integer.size() < 3 * fields_per_kind; ++i) {
      const Descriptor& d = all[i % all.size()];
      auto& list = d.code == code::fixed      ? c.fixed
                   : d.code == code::exponent ? c.exponent
                                              : c.integer;
      if (list.size() < fields_per_kind) list.push_back(make_field(d, rng));
    }
    return c;
  }();
  return c;
}

using Fields = std::vector<Field> Corpus::*;

// A record buffer wide enough for any field of the layout.
using FieldBuffer = std::array<char, 32>;

// --- ours --------------------------------------------------------------------

void edit_field(const Field& f, FieldBuffer& out) noexcept {
  // The editing functions take their width from the span, so it covers exactly w columns of the
  // buffer.
  const std::span<char> field(out.data(), static_cast<std::size_t>(f.descriptor.width));
  switch (f.descriptor.code) {
    case code::fixed:
      mpar::textio::edit_fixed_field(field, f.descriptor.digits, f.real);
      break;
    case code::exponent:
      mpar::textio::edit_exponent_field(field, f.descriptor.digits, f.real);
      break;
    default:
      mpar::textio::edit_integer_field(field, f.integer);
      break;
  }
}

// --- std::to_chars: the digits, then right-aligned in the field --------------

void to_chars_field(const Field& f, FieldBuffer& out) noexcept {
  std::array<char, 64> text;
  std::to_chars_result r{};
  switch (f.descriptor.code) {
    case code::fixed:
      r = std::to_chars(text.begin(), text.end(), f.real, std::chars_format::fixed,
                        f.descriptor.digits);
      break;
    case code::exponent:
      // d significant digits, as Ew.d shows.
      r = std::to_chars(text.begin(), text.end(), f.real, std::chars_format::scientific,
                        f.descriptor.digits - 1);
      break;
    default:
      r = std::to_chars(text.begin(), text.end(), f.integer);
      break;
  }
  const auto length = static_cast<std::size_t>(r.ptr - text.data());
  const auto width = static_cast<std::size_t>(f.descriptor.width);
  // Text too long for the field becomes asterisks: -0.5 under F3.1 needs four columns and gives
  // three asterisks.
  if (length > width) {
    std::memset(out.data(), '*', width);
  } else {
    // In a field of 8, "12.345" gets two blanks and then its six characters. No NUL is written.
    std::memset(out.data(), ' ', width - length);
    std::memcpy(out.data() + width - length, text.data(), length);
  }
}

// --- snprintf: the matching conversion with the field width ------------------

void snprintf_field(const Field& f, FieldBuffer& out) noexcept {
  const int w = f.descriptor.width;
  switch (f.descriptor.code) {
    case code::fixed:
      std::snprintf(out.data(), out.size(), "%*.*f", w, f.descriptor.digits, f.real);
      break;
    case code::exponent:
      // The precision of %E counts digits after the point, one fewer than the significant digits:
      // d = 3 prints 1.23E+05.
      std::snprintf(out.data(), out.size(), "%*.*E", w, f.descriptor.digits - 1, f.real);
      break;
    default:
      std::snprintf(out.data(), out.size(), "%*d", w, f.integer);
      break;
  }
}

// The editing function is a template argument, so each instantiation calls it directly rather than
// through a pointer held at run time.
template <void (*Edit)(const Field&, FieldBuffer&) noexcept>
void run(benchmark::State& state, Fields fields) {
  const std::vector<Field>& list = corpus().*fields;
  FieldBuffer out{};
  for (auto _ : state) {
    for (const Field& f : list) {
      Edit(f, out);
      // Makes the buffer count as used after each field, so the compiler can't drop the writes.
      benchmark::DoNotOptimize(out);
    }
  }
  // RatioReporter divides the time per iteration by this counter to get the time per item.
  state.counters["items"] = static_cast<double>(list.size());
}

void register_benchmarks() {
  // The names built from these letters must match those in main's comparison table; a pair not
  // found there is reported as not run.
  const std::array<std::pair<const char*, Fields>, 3> kinds{
      {{"F", &Corpus::fixed}, {"E", &Corpus::exponent}, {"I", &Corpus::integer}}};
  for (const auto& [letter, fields] : kinds) {
    const std::string kind = letter;
    benchmark::RegisterBenchmark((kind + "/ours").c_str(), run<edit_field>, fields);
    benchmark::RegisterBenchmark((kind + "/to_chars").c_str(), run<to_chars_field>, fields);
    benchmark::RegisterBenchmark((kind + "/snprintf").c_str(), run<snprintf_field>, fields);
  }
}

void describe_corpus() {
  // The first use of the corpus is here, so it is built before any benchmark is timed.
  const Corpus& c = corpus();
  std::printf("corpus: %zu F, %zu E and %zu I fields under the layout's descriptors (",
              c.fixed.size(), c.exponent.size(), c.integer.size());
  std::vector<std::array<int, 3>> seen;
  for (const Descriptor& d : layout_descriptors()) {
    const std::array<int, 3> key{d.code, d.width, d.digits};
    // Each distinct descriptor is printed once, in the order of first appearance.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    const char letter = d.code == code::fixed ? 'F' : d.code == code::exponent ? 'E' : 'I';
    if (d.code == code::integer) {
      // The key is already in the list at this point, so a size above 1 means that another
      // descriptor came before and a blank is due.
      std::printf("%s%c%d", seen.size() > 1 ? " " : "", letter, d.width);
    } else {
      std::printf("%s%c%d.%d", seen.size() > 1 ? " " : "", letter, d.width, d.digits);
    }
  }
  std::printf(")\n");
}

}  // namespace

// Registration must come before run_and_compare, which runs what is registered by then.
int main(int argc, char** argv) {
  describe_corpus();
  register_benchmarks();
  // "Well ahead of snprintf" is taken as at least twice as fast.
  return mpar::bench::run_and_compare(argc, argv, "Edited output",
                                      {{"F/ours", "F/to_chars", 1.0},
                                       {"F/ours", "F/snprintf", 0.5},
                                       {"E/ours", "E/to_chars", 1.0},
                                       {"E/ours", "E/snprintf", 0.5},
                                       {"I/ours", "I/to_chars", 1.0},
                                       {"I/ours", "I/snprintf", 0.5}});
}
