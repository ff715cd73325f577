// Free-form input against the standard library: convert_real_field and
// parse_free_values over a fixed corpus of value tokens such as a parameter
// file holds, and std::from_chars and strtof on the very same tokens.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ratio_report.hpp"
#include "textio/free_form.hpp"

namespace {

using mpar::textio::Status;

constexpr std::size_t token_count = 4096;
// The reader hands over the text after the "=" of a 512-character record.
constexpr std::size_t record_text_length = 511;

// Tokens that all three conversions read alike: 1 to 9 digits, a minus sign
// on some, a point in most, an E exponent on some. (A plus sign, a D or Q
// exponent and a sign without a letter are ours alone.)
std::string make_token(std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int digits = pick(1, 9);
  std::string t;
  if (pick(0, 4) == 0) t += '-';
  const int form = pick(0, 9);  // 0-1 whole number, 2-6 fixed point, 7-9 exponent
  const int before_point = form < 2 ? digits : pick(0, digits);
  for (int i = 0; i < digits; ++i) {
    if (i == before_point && form >= 2) t += '.';
    // No leading zero in front of further digits, as people write numbers.
    const bool leading = i == 0 && before_point > 1;
    t += static_cast<char>('0' + (leading ? pick(1, 9) : pick(0, 9)));
  }
  if (form >= 2 && before_point == digits) t += '.';
  if (form >= 7) {
    t += pick(0, 1) != 0 ? 'E' : 'e';
    const int sign = pick(0, 2);
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    const int exponent = pick(0, 12);
    if (pick(0, 1) != 0 && exponent < 10) t += '0';
    t += std::to_string(exponent);
  }
  return t;
}

struct Corpus {
  std::string storage;  // every token followed by a NUL, for strtof
  std::vector<std::string_view> tokens;
  // Record texts as the reader sees them: 1, 2 or 4 values, right-aligned in
  // the columns of the canonical layout, padded with blanks.
  std::vector<std::string> records;
  std::vector<int> record_values;  // how many values each record holds
  std::size_t record_tokens = 0;
};

Corpus make_corpus() {
  Corpus c;
  std::mt19937 rng(20240611);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < token_count; ++i) texts.push_back(make_token(rng));
  std::vector<std::size_t> offsets;
  for (const std::string& t : texts) {
    offsets.push_back(c.storage.size());
    c.storage += t;
    c.storage += '\0';
  }
  for (std::size_t i = 0; i < texts.size(); ++i)
    c.tokens.emplace_back(c.storage.data() + offsets[i], texts[i].size());

  // Of the 47 value records, 25 hold one value, 16 two and 6 four.
  constexpr std::array<int, 47> shape = [] {
    std::array<int, 47> s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = i < 25 ? 1 : i < 41 ? 2 : 4;
    return s;
  }();
  std::size_t next = 0;
  for (std::size_t r = 0; next + 4 <= texts.size(); ++r) {
    const int values = shape[(r * 7) % shape.size()];
    std::string text(12, ' ');
    for (int v = 0; v < values; ++v) {
      const std::string& t = texts[next++];
      if (v > 0) text += std::string(t.size() < 10 ? 10 - t.size() : 1, ' ');
      text += t;
    }
    text.resize(record_text_length, ' ');
    c.records.push_back(text);
    c.record_values.push_back(values);
    c.record_tokens += static_cast<std::size_t>(values);
  }
  return c;
}

const Corpus& corpus() {
  static const Corpus c = make_corpus();
  return c;
}

void set_items(benchmark::State& state, std::size_t items) {
  state.counters["items"] = static_cast<double>(items);
}

// --- single tokens ---------------------------------------------------------

void convert_real_field(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (std::string_view t : c.tokens) {
      float v;
      const Status s = mpar::textio::convert_real_field(t, v);
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(v);
    }
  }
  set_items(state, c.tokens.size());
}

void from_chars_float(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (std::string_view t : c.tokens) {
      float v;
      const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      benchmark::DoNotOptimize(r);
      benchmark::DoNotOptimize(v);
    }
  }
  set_items(state, c.tokens.size());
}

void strtof_token(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (std::string_view t : c.tokens) {
      char* end;
      const float v = std::strtof(t.data(), &end);
      benchmark::DoNotOptimize(end);
      benchmark::DoNotOptimize(v);
    }
  }
  set_items(state, c.tokens.size());
}

// --- whole record texts ----------------------------------------------------

// Reads every record text into as many reals as it holds with `read`.
template <class Read>
void read_records(benchmark::State& state, Read read) {
  const Corpus& c = corpus();
  std::array<float, 4> values{};
  const std::array targets{
      mpar::textio::ValueTarget::of(values[0]), mpar::textio::ValueTarget::of(values[1]),
      mpar::textio::ValueTarget::of(values[2]), mpar::textio::ValueTarget::of(values[3])};
  for (auto _ : state) {
    for (std::size_t r = 0; r < c.records.size(); ++r) {
      const auto n = static_cast<std::size_t>(c.record_values[r]);
      const auto result = read(c.records[r], std::span(targets.data(), n));
      benchmark::DoNotOptimize(result);
      benchmark::DoNotOptimize(values);
    }
  }
  set_items(state, c.record_tokens);
}

using Targets = std::span<const mpar::textio::ValueTarget>;

void parse_free_values(benchmark::State& state) {
  read_records(state, [](std::string_view text, Targets targets) {
    return mpar::textio::parse_free_values(text, targets);
  });
}

// The same with an account of every destination, as a strict reading asks
// for: what keeping it costs on top of the plain reading.
void read_free_values_accounted(benchmark::State& state) {
  std::array<mpar::textio::ValueAccount, 4> account{};
  read_records(state, [&account](std::string_view text, Targets targets) {
    const mpar::textio::FreeFormResult result =
        mpar::textio::read_free_values(text, targets, account);
    benchmark::DoNotOptimize(account);
    return result;
  });
}

// The least a scanner built on a standard conversion has to do for the same
// record: step over blanks and commas, convert, go on behind the value.
template <class Convert>
void scan_record(const std::string& text, int count, float* out, Convert convert) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < count; ++i) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == ',')) ++p;
    p = convert(p, end, out[i]);
  }
}

void from_chars_record(benchmark::State& state) {
  const Corpus& c = corpus();
  std::array<float, 4> values{};
  for (auto _ : state) {
    for (std::size_t r = 0; r < c.records.size(); ++r) {
      scan_record(
          c.records[r], c.record_values[r], values.data(),
          [](const char* p, const char* end, float& v) { return std::from_chars(p, end, v).ptr; });
      benchmark::DoNotOptimize(values);
    }
  }
  set_items(state, c.record_tokens);
}

void strtof_record(benchmark::State& state) {
  const Corpus& c = corpus();
  std::array<float, 4> values{};
  for (auto _ : state) {
    for (std::size_t r = 0; r < c.records.size(); ++r) {
      // The record strings end in a NUL of their own, so strtof stops there
      // at the latest.
      scan_record(c.records[r], c.record_values[r], values.data(),
                  [](const char* p, const char*, float& v) {
                    char* stop;
                    v = std::strtof(p, &stop);
                    return static_cast<const char*>(stop);
                  });
      benchmark::DoNotOptimize(values);
    }
  }
  set_items(state, c.record_tokens);
}

BENCHMARK(convert_real_field);
BENCHMARK(from_chars_float);
BENCHMARK(strtof_token);
BENCHMARK(parse_free_values);
BENCHMARK(read_free_values_accounted);
BENCHMARK(from_chars_record);
BENCHMARK(strtof_record);

// The three conversions must agree on the corpus, or the race is not fair.
// Ours reads at most ten significant digits and scales in double precision;
// on these tokens of at most nine digits it gives the nearest single. (It
// gives +0.0 for «-0», where the others keep the sign: the same value.)
bool corpus_agrees() {
  const Corpus& c = corpus();
  std::size_t differ = 0;
  for (std::string_view t : c.tokens) {
    float ours = 0;
    float fc = 0;
    const Status s = mpar::textio::convert_real_field(t, ours);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), fc);
    const float st = std::strtof(t.data(), nullptr);
    const bool same = s == Status::ok && r.ec == std::errc() && r.ptr == t.data() + t.size() &&
                      ours == fc && ours == st;
    if (!same && differ++ < 5)
      std::fprintf(stderr, "token %.*s reads differently\n", static_cast<int>(t.size()), t.data());
  }
  std::printf(
      "corpus: %zu tokens, %zu record texts holding %zu values; %zu tokens read differently\n",
      c.tokens.size(), c.records.size(), c.record_tokens, differ);
  return differ == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!corpus_agrees()) return 1;
  return mpar::bench::run_and_compare(argc, argv, "Free-form input",
                                      {{"convert_real_field", "from_chars_float", 1.0},
                                       {"convert_real_field", "strtof_token", 0},
                                       {"parse_free_values", "from_chars_record", 1.0},
                                       {"parse_free_values", "strtof_record", 0},
                                       {"read_free_values_accounted", "parse_free_values", 0}});
}
