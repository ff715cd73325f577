// Free-form input over arbitrary text. The first byte picks one of the
// destination lists that the reader uses (one real, one integer, two reals,
// four reals); the rest is the record text, handed over in a buffer of its
// exact size so that a read past its end is caught.
//
// Checked on every input: the status is one of the documented ones; after a
// failure the failing destination and every later one are untouched; the
// destinations served before it hold what a call with fewer destinations
// stores, so values go in list order and each as soon as it is read; the
// quick readings give what the conversions character by character give. A
// plain decimal integer must convert as std::from_chars converts it.
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "textio/free_form.hpp"

namespace {

using mpar::textio::parse_free_values;
using mpar::textio::Status;
using mpar::textio::ValueKind;
using mpar::textio::ValueTarget;

constexpr std::size_t max_destinations = 4;

struct DestinationList {
  std::array<ValueKind, max_destinations> kinds;
  std::size_t count;
};

constexpr std::array<DestinationList, 4> destination_lists = {{
    {{ValueKind::real}, 1},
    {{ValueKind::integer}, 1},
    {{ValueKind::real, ValueKind::real}, 2},
    {{ValueKind::real, ValueKind::real, ValueKind::real, ValueKind::real}, 4},
}};

constexpr bool is_documented(Status s) {
  switch (s) {
    case Status::ok:
    case Status::end_of_file:
    case Status::integer_out_of_range:
    case Status::invalid_character:
    case Status::real_out_of_range:
    case Status::quoted_value:
    case Status::parenthesised_value:
    case Status::invalid_repeat_count:
      return true;
    default:
      return false;
  }
}

// Destinations as raw bits, so that a NaN compares like any other value.
struct Destinations {
  std::array<std::int32_t, max_destinations> integer{};
  std::array<float, max_destinations> real{};

  [[nodiscard]] std::uint32_t bits(std::size_t i, ValueKind kind) const {
    return kind == ValueKind::integer ? static_cast<std::uint32_t>(integer[i])
                                      : std::bit_cast<std::uint32_t>(real[i]);
  }
};

struct Call {
  Status status;
  Destinations after;
};

using Parse = Status (*)(std::string_view, std::span<const ValueTarget>) noexcept;

Call parse(std::string_view text, const DestinationList& list, std::size_t count,
           std::uint32_t fill, Parse read = parse_free_values) {
  Call call{Status::ok, {}};
  std::array<ValueTarget, max_destinations> targets{};
  for (std::size_t i = 0; i < count; ++i) {
    call.after.integer[i] = static_cast<std::int32_t>(fill);
    call.after.real[i] = std::bit_cast<float>(fill);
    targets[i] = list.kinds[i] == ValueKind::integer ? ValueTarget::of(call.after.integer[i])
                                                     : ValueTarget::of(call.after.real[i]);
  }
  call.status = read(text, std::span<const ValueTarget>(targets.data(), count));
  return call;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// Runs the text with the first 1, 2, ... destinations of the list. The first
// of these calls that fails tells which destination failed.
void check_list(std::string_view text, const DestinationList& list, std::uint32_t fill) {
  std::array<Call, max_destinations> calls{};
  std::optional<std::size_t> failed_at;  // the failing destination
  for (std::size_t n = 1; n <= list.count; ++n) {
    const Call& c = calls[n - 1] = parse(text, list, n, fill);
    check(is_documented(c.status));
    const Call slow =
        parse(text, list, n, fill, mpar::textio::detail::parse_free_values_by_characters);
    check(slow.status == c.status);
    for (std::size_t i = 0; i < n; ++i)
      check(slow.after.bits(i, list.kinds[i]) == c.after.bits(i, list.kinds[i]));
    if (c.status != Status::ok && !failed_at) failed_at = n - 1;
  }
  const std::size_t served = failed_at.value_or(list.count);
  for (std::size_t n = 1; n <= list.count; ++n) {
    const Call& c = calls[n - 1];
    if (failed_at && n > *failed_at) {
      // Every call that reaches the failing destination fails the same way
      // and leaves it and the later ones as they were.
      check(c.status == calls[*failed_at].status);
      for (std::size_t i = *failed_at; i < n; ++i) check(c.after.bits(i, list.kinds[i]) == fill);
    }
    // Destinations before the failing one hold the same in every call.
    for (std::size_t i = 0; i < std::min(n, served); ++i) {
      check(c.after.bits(i, list.kinds[i]) == calls[list.count - 1].after.bits(i, list.kinds[i]));
    }
  }
}

// A first value of an optional sign and digits only: stored as from_chars
// reads it, or refused as out of range when it does not fit 32 bits.
void check_plain_integer(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return;
  std::string_view token = text.substr(start);
  token = token.substr(0, token.find_first_of(" \t,/"));
  std::string_view number = token.starts_with('+') ? token.substr(1) : token;
  const std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return;
  std::int32_t expected = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), expected);
  (void)end;
  std::int32_t got = 0;
  const std::array<ValueTarget, 1> target{ValueTarget::of(got)};
  const Status status = parse_free_values(text, target);
  if (error == std::errc()) {
    check(status == Status::ok && got == expected);
  } else {
    check(status == Status::integer_out_of_range);
  }
}

// Where the reading says it stopped: offsets inside the text; a failing
// token that is exactly one token of the text; the count of destinations
// served is where a shorter list stops failing; an account changes nothing
// and describes only what stands in the text.
void check_report(std::string_view text, const DestinationList& list) {
  using mpar::textio::FreeFormResult;
  using mpar::textio::ServedBy;
  using mpar::textio::ValueAccount;
  const auto separates = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; };
  const auto bind = [&list](Destinations& d, std::size_t count) {
    std::array<ValueTarget, max_destinations> targets{};
    for (std::size_t i = 0; i < count; ++i) {
      targets[i] = list.kinds[i] == ValueKind::integer ? ValueTarget::of(d.integer[i])
                                                       : ValueTarget::of(d.real[i]);
    }
    return targets;
  };
  Destinations plain;
  Destinations accounted;
  const std::array targets = bind(plain, list.count);
  const std::array accounted_targets = bind(accounted, list.count);
  const std::span<const ValueTarget> all(targets.data(), list.count);
  const FreeFormResult r = mpar::textio::read_free_values(text, all);
  check(r.status == parse_free_values(text, all));
  check(r.served <= list.count && r.end <= text.size());
  check(r.token_offset <= text.size() && r.token_length <= text.size() - r.token_offset);
  if (r.status == Status::ok || r.status == Status::end_of_file) {
    check(r.token_length == 0 && r.token_offset == r.end);
    if (r.status == Status::end_of_file) check(r.end == text.size());
    if (r.status == Status::ok && r.served < list.count) check(r.end > 0 && text[r.end - 1] == '/');
  } else {
    const std::string_view token = text.substr(r.token_offset, r.token_length);
    check(!token.empty() && r.end == r.token_offset + r.token_length);
    for (const char c : token) check(!separates(c));
    check(r.end == text.size() || separates(text[r.end]));
    check(r.token_offset == 0 || separates(text[r.token_offset - 1]));
    check(r.served < list.count);
  }
  if (r.status != Status::ok) {
    // The list up to the failing destination is read without failure;
    // with that destination it fails the same way.
    Destinations scratch;
    const std::array shorter = bind(scratch, r.served + 1);
    check(parse_free_values(text, {shorter.data(), r.served}) == Status::ok);
    check(parse_free_values(text, {shorter.data(), r.served + 1}) == r.status);
  }

  std::array<ValueAccount, max_destinations> account{};
  const FreeFormResult a = mpar::textio::read_free_values(
      text, std::span<const ValueTarget>(accounted_targets.data(), list.count), account);
  check(a.status == r.status && a.served == r.served && a.end == r.end);
  check(a.token_offset == r.token_offset && a.token_length == r.token_length);
  const std::size_t described = r.status == Status::ok ? list.count : r.served;
  for (std::size_t i = 0; i < list.count; ++i) {
    check(accounted.bits(i, list.kinds[i]) == plain.bits(i, list.kinds[i]));
    if (i >= described) continue;
    const ValueAccount& e = account[i];
    check(e.token.offset <= r.end && e.token.length <= r.end - e.token.offset);
    check(e.count.offset <= r.end && e.count.length <= r.end - e.count.offset);
    const std::string_view token = text.substr(e.token.offset, e.token.length);
    switch (e.by) {
      case ServedBy::null_value:
        check(token == ",");
        break;
      case ServedBy::slash:
        check(token == "/" && i >= r.served);
        break;
      case ServedBy::value:
      case ServedBy::repeated_value:
        check(!token.empty());
        for (const char c : token) check(!separates(c));
        break;
      case ServedBy::repeated_null:
        check(token.empty());
        break;
    }
    const bool repeat = e.by == ServedBy::repeated_value || e.by == ServedBy::repeated_null;
    if (repeat) {
      check(e.count.length >= 2 && text[e.count.offset + e.count.length - 1] == '*');
      check(e.count.offset + e.count.length == e.token.offset);
    } else if (e.by != ServedBy::slash) {
      check(e.count.length == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const DestinationList& list = destination_lists[data[0] % destination_lists.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Two fillings: a conversion may happen to store the one of them.
  check_list(text, list, 0x7FA5A5A5U);
  check_list(text, list, 0x00C3C3C3U);
  if (list.kinds[0] == ValueKind::integer) check_plain_integer(text);
  check_report(text, list);
  return 0;
}
