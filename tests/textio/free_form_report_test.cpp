// Where free-form input stopped and how it served each destination. The
// offsets in the tables are counted by hand on the texts, so that they state
// independently of the scanner where each token lies.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "textio/free_form.hpp"

namespace {

using mpar::textio::code;
using mpar::textio::FreeFormResult;
using mpar::textio::parse_free_values;
using mpar::textio::read_free_values;
using mpar::textio::ServedBy;
using mpar::textio::Status;
using mpar::textio::ValueAccount;
using mpar::textio::ValueKind;
using mpar::textio::ValueTarget;

// Destinations of the kinds spelt by `kinds`: "R" a real, "I" an integer.
struct Destinations {
  // Letter i of kinds picks the array, and both arrays use the same index: "RI" gives reals[0] and
  // integers[1], leaving integers[0] and reals[1] at zero. A letter other than 'I' means a real.
  // Kinds may hold at most eight letters, the size of the arrays.
  explicit Destinations(std::string_view kinds) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      targets.push_back(kinds[i] == 'I' ? ValueTarget::of(integers[i]) : ValueTarget::of(reals[i]));
    }
  }
  std::array<std::int32_t, 8> integers{};
  std::array<float, 8> reals{};
  // The targets refer to elements of this object's own arrays, so a copy of the struct would carry
  // targets that still write into the original. Build a new Destinations for each reading instead.
  std::vector<ValueTarget> targets;
};

// In each row end equals token_offset plus token_length; keep that when adding one. For "1.5 2x 3"
// the token 2x starts at 4 and is 2 long, so the reading ends at 6 with one destination served.
// Where no token failed, the length is 0 and the offset equals end.
struct StopCase {
  const char* name;
  std::string text;
  const char* kinds;
  Status status;
  std::size_t served;
  std::size_t token_offset;
  std::size_t token_length;
  std::size_t end;
};

// Each text is read three times into fresh destinations: without an account, through
// parse_free_values, and with an account. Fresh objects matter because a null or a slash stores
// nothing, so values left over from an earlier reading would pass for new ones.
TEST(free_form_report, where_the_reading_stopped) {
  // A comma after a value only closes it, and a second one is a null. So "1.5," runs out of text
  // for two destinations, while "1.5,," serves both and ends at 5. The asterisk rows depend on
  // position: directly after a count, as in "3** 1", it is a bad repeat count, but inside the
  // repeated value, as in "3*4*5", it belongs to the value 4*5 and fails there as an invalid
  // character.
  const StopCase cases[] = {
      // Every destination served: the token fields stand empty at the end.
      {"one_value_to_the_end", "1.5", "R", Status::ok, 1, 3, 0, 3},
      {"blanks_between", "  1.5   2.5", "RR", Status::ok, 2, 11, 0, 11},
      {"tab_between", "1.5\t2.5", "RR", Status::ok, 2, 7, 0, 7},
      {"rest_left_at_the_blank", "1.5 2.5 m/s", "RR", Status::ok, 2, 7, 0, 7},
      {"rest_left_at_the_comma", "50,000", "I", Status::ok, 1, 2, 0, 2},
      {"nulls", "1.5,,2.5", "RRR", Status::ok, 3, 8, 0, 8},
      {"null_at_start", ",2.5", "RR", Status::ok, 2, 4, 0, 4},
      {"null_taken_with_its_comma", "1.5,,", "RR", Status::ok, 2, 5, 0, 5},
      {"nulls_between_blanks", ", , 7", "III", Status::ok, 3, 5, 0, 5},
      {"repeat", "2*0.5", "RR", Status::ok, 2, 5, 0, 5},
      {"repeat_not_used_up", "4*0.5 9", "RR", Status::ok, 2, 5, 0, 5},
      {"repeat_of_null", "2*", "RR", Status::ok, 2, 2, 0, 2},
      {"repeat_of_null_then_value", "2* 7", "RRR", Status::ok, 3, 4, 0, 4},
      // A slash: served counts the destinations before it.
      {"slash_after_value", "1.5 /", "RR", Status::ok, 1, 5, 0, 5},
      {"slash_alone", "/", "RRR", Status::ok, 0, 1, 0, 1},
      {"slash_ends_token", "1.5/2.5", "RRR", Status::ok, 1, 4, 0, 4},
      {"slash_after_count", "3*/", "RR", Status::ok, 0, 3, 0, 3},
      // The end of the text.
      {"runs_out", "1.5", "RR", Status::end_of_file, 1, 3, 0, 3},
      {"runs_out_after_comma", "1.5,", "RR", Status::end_of_file, 1, 4, 0, 4},
      {"blanks_only", "     ", "R", Status::end_of_file, 0, 5, 0, 5},
      {"empty", "", "I", Status::end_of_file, 0, 0, 0, 0},
      {"repeat_runs_out", "2*1", "III", Status::end_of_file, 2, 3, 0, 3},
      // A failing token, whole, repeat count included.
      {"failing_in_the_middle", "1.5 2x 3", "RRR", Status::invalid_character, 1, 4, 2, 6},
      {"failing_at_the_end", "1.5m", "R", Status::invalid_character, 0, 0, 4, 4},
      {"slash_ends_failing_token", "1.5 m/s", "RR", Status::invalid_character, 1, 4, 1, 5},
      {"comma_ends_failing_token", "7,x,9", "III", Status::invalid_character, 1, 2, 1, 3},
      {"integer_out_of_range", "7 99999999999", "II", Status::integer_out_of_range, 1, 2, 11, 13},
      {"real_out_of_range", "1.5 1e4969 2", "RRR", Status::real_out_of_range, 1, 4, 6, 10},
      {"quoted", "1 'abc' 2", "RRR", Status::quoted_value, 1, 2, 5, 7},
      {"quote_inside_ends_at_blank", "'a b'", "R", Status::quoted_value, 0, 0, 2, 2},
      {"parenthesised", "(1.0,2.0)", "R", Status::parenthesised_value, 0, 0, 4, 4},
      {"starts_with_asterisk", " *5", "R", Status::invalid_repeat_count, 0, 1, 2, 3},
      {"count_of_zero", "0*5", "R", Status::invalid_repeat_count, 0, 0, 3, 3},
      {"bad_count", "1 x*5", "RR", Status::invalid_character, 1, 2, 3, 5},
      {"asterisk_in_repeated_value", "3*4*5", "R", Status::invalid_character, 0, 0, 5, 5},
      {"second_asterisk_after_count", "3** 1", "R", Status::invalid_repeat_count, 0, 0, 3, 3},
      {"quote_after_count", "2*'x'", "R", Status::quoted_value, 0, 0, 5, 5},
      // The repeated value fails for a later destination of another kind:
      // the token is the one read for the first.
      {"repeat_into_another_kind", "2*1.5 7", "RI", Status::invalid_character, 1, 0, 5, 5},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Destinations plain(c.kinds);
    const FreeFormResult r = read_free_values(c.text, plain.targets);
    EXPECT_EQ(code(r.status), code(c.status));
    EXPECT_EQ(r.served, c.served);
    EXPECT_EQ(r.token_offset, c.token_offset);
    EXPECT_EQ(r.token_length, c.token_length);
    EXPECT_EQ(r.end, c.end);

    // The status is the one parse_free_values gives, and keeping an account
    // changes nothing of the result.
    Destinations again(c.kinds);
    EXPECT_EQ(code(parse_free_values(c.text, again.targets)), code(c.status));
    Destinations accounted(c.kinds);
    // Eight entries match the capacity of Destinations, so no row can have more destinations than
    // accounts.
    std::array<ValueAccount, 8> account{};
    const FreeFormResult a = read_free_values(c.text, accounted.targets, account);
    EXPECT_EQ(code(a.status), code(r.status));
    EXPECT_EQ(a.served, r.served);
    EXPECT_EQ(a.token_offset, r.token_offset);
    EXPECT_EQ(a.token_length, r.token_length);
    EXPECT_EQ(a.end, r.end);
    EXPECT_EQ(accounted.integers, plain.integers);
    // Float arrays compare element by element with ==, and a NaN never equals itself. A row whose
    // text stores a NaN would fail here even if both readings agreed.
    EXPECT_EQ(accounted.reals, plain.reals);
  }
}

// What one destination's account must say; "-" in `lenient` for neither
// flag, "d" for no digit, "e" for no exponent digit.
struct Expected {
  // In the tables token_offset is always count_offset plus count_length. The count includes its
  // asterisk: "3*0.5" has the count at 0 with length 2 and the token at 2 with length 3. Without a
  // count, its length is 0 and its offset is that of the token.
  ServedBy by;
  std::size_t token_offset;
  std::size_t token_length;
  std::size_t count_offset;
  std::size_t count_length;
  const char* lenient = "-";
};

struct AccountCase {
  const char* name;
  std::string text;
  const char* kinds;
  std::vector<Expected> account;
};

constexpr ServedBy value = ServedBy::value;
constexpr ServedBy repeated = ServedBy::repeated_value;

// These tokens are all accepted, and the flags tell apart what the stored value cannot: in the
// reference conversion "-", "." and "E5" give the same 0.0 as "0". A digit in the exponent does
// not count for "d", hence the flag on "E5". A minus after leading zeros is still the sign, so
// "0-5" is -5, whereas in "1.5-3" it begins the exponent.
std::vector<AccountCase> lenient_cases() {
  return {
      {"plain", "1.5", "R", {{value, 0, 3, 0, 0}}},
      {"zero_is_a_digit", "-0", "R", {{value, 0, 2, 0, 0}}},
      {"fraction_zero", ".0", "R", {{value, 0, 2, 0, 0}}},
      {"point_after_zero", "0.", "R", {{value, 0, 2, 0, 0}}},
      {"exponent_zero", "1.5e0", "R", {{value, 0, 5, 0, 0}}},
      {"bare_exponent_sign", "1.5-3", "R", {{value, 0, 5, 0, 0}}},
      {"signs_after_zero", "0-5", "R", {{value, 0, 3, 0, 0}}},
      {"infinity", "-inf", "R", {{value, 0, 4, 0, 0}}},
      {"nan", "nan", "R", {{value, 0, 3, 0, 0}}},
      {"integer", "+0042", "I", {{value, 0, 5, 0, 0}}},
      {"minus_alone", "-", "R", {{value, 0, 1, 0, 0, "d"}}},
      {"plus_alone", "+", "R", {{value, 0, 1, 0, 0, "d"}}},
      {"point_alone", ".", "R", {{value, 0, 1, 0, 0, "d"}}},
      {"exponent_without_mantissa", "E5", "R", {{value, 0, 2, 0, 0, "d"}}},
      {"sign_and_point", "-.", "R", {{value, 0, 2, 0, 0, "d"}}},
      {"exponent_after_point_only", "-.-3", "R", {{value, 0, 4, 0, 0, "d"}}},
      {"letter_alone", "e", "R", {{value, 0, 1, 0, 0, "de"}}},
      {"integer_minus_alone", "-", "I", {{value, 0, 1, 0, 0, "d"}}},
      {"integer_signs_only", "+-", "I", {{value, 0, 2, 0, 0, "d"}}},
      {"exponent_letter_at_end", "2.5e", "R", {{value, 0, 4, 0, 0, "e"}}},
      {"d_after_integer_digits", "12d", "R", {{value, 0, 3, 0, 0, "e"}}},
      {"bare_sign_at_end", "1.5+", "R", {{value, 0, 4, 0, 0, "e"}}},
      {"letter_and_sign_at_end", "1.5e-", "R", {{value, 0, 5, 0, 0, "e"}}},
      {"second_value_lenient", "  7  8e", "RR", {{value, 2, 1, 2, 0}, {value, 5, 2, 5, 0, "e"}}},
  };
}

// In ",2,,", the comma at 0 is a null, the one at 2 closes the value, and the one at 3 is the next
// null. A null's token is its comma, but a repeated null has an empty token just after the
// asterisk. A slash accounts for the destinations left over, each pointing at the same slash.
std::vector<AccountCase> serving_cases() {
  constexpr ServedBy null = ServedBy::null_value;
  constexpr ServedBy repeated_null = ServedBy::repeated_null;
  constexpr ServedBy slash = ServedBy::slash;
  return {
      {"repeat",
       "3*0.5",
       "RRR",
       {{repeated, 2, 3, 0, 2}, {repeated, 2, 3, 0, 2}, {repeated, 2, 3, 0, 2}}},
      {"repeat_then_value",
       "2*7 8",
       "III",
       {{repeated, 2, 1, 0, 2}, {repeated, 2, 1, 0, 2}, {value, 4, 1, 4, 0}}},
      {"repeat_of_null", " 2*", "RR", {{repeated_null, 3, 0, 1, 2}, {repeated_null, 3, 0, 1, 2}}},
      {"repeat_of_lenient_value",
       "2*.",
       "RR",
       {{repeated, 2, 1, 0, 2, "d"}, {repeated, 2, 1, 0, 2, "d"}}},
      {"nulls", ",2,,", "RRR", {{null, 0, 1, 0, 0}, {value, 1, 1, 1, 0}, {null, 3, 1, 3, 0}}},
      {"slash", "1 / 2", "RRR", {{value, 0, 1, 0, 0}, {slash, 2, 1, 2, 0}, {slash, 2, 1, 2, 0}}},
      {"slash_after_count", "3*/", "RR", {{slash, 2, 1, 0, 2}, {slash, 2, 1, 0, 2}}},
  };
}

// A failed ASSERT returns from this function only, so the calling loop goes on to its next case.
void expect_account(const AccountCase& c) {
  Destinations d(c.kinds);
  std::array<ValueAccount, 8> account{};
  const FreeFormResult r = read_free_values(c.text, d.targets, account);
  ASSERT_EQ(code(r.status), code(Status::ok));
  // Equal sizes keep account[i] in bounds below, since Destinations holds at most eight targets.
  ASSERT_EQ(d.targets.size(), c.account.size());
  for (std::size_t i = 0; i < c.account.size(); ++i) {
    SCOPED_TRACE("destination " + std::to_string(i + 1));
    const Expected& e = c.account[i];
    const ValueAccount& a = account[i];
    // Each letter is searched for separately, so "de" expects both flags and "-" expects neither.
    const std::string lenient = e.lenient;
    EXPECT_EQ(a.by, e.by);
    EXPECT_EQ(a.token.offset, e.token_offset);
    EXPECT_EQ(a.token.length, e.token_length);
    EXPECT_EQ(a.count.offset, e.count_offset);
    EXPECT_EQ(a.count.length, e.count_length);
    EXPECT_EQ(a.no_digit, lenient.find('d') != std::string::npos);
    EXPECT_EQ(a.no_exponent_digit, lenient.find('e') != std::string::npos);
  }
}

TEST(free_form_report, account_of_lenient_and_ordinary_tokens) {
  for (const AccountCase& c : lenient_cases()) {
    SCOPED_TRACE(c.name);
    expect_account(c);
    // Padded as the reader passes a record: the blanks change nothing.
    AccountCase padded = c;
    // Padding at the end leaves the expected offsets valid. A token that ended with the text, such
    // as "2.5e", now ends at a blank, so both ways of ending are covered. A text longer than 512
    // would be cut here.
    padded.text.resize(512, ' ');
    expect_account(padded);
  }
}

TEST(free_form_report, account_of_repeats_nulls_and_slashes) {
  for (const AccountCase& c : serving_cases()) {
    SCOPED_TRACE(c.name);
    expect_account(c);
  }
}

// On failure the account keeps the destinations served before it, and an
// account shorter than the list keeps what fits.
TEST(free_form_report, account_on_failure_and_short_accounts) {
  Destinations d("RRR");
  std::array<ValueAccount, 3> account{};
  // The text read below has no slash, so this value can only survive if the entries are left
  // untouched.
  account[1].by = account[2].by = ServedBy::slash;  // marks: must stay
  const FreeFormResult r = read_free_values("1. x 3", d.targets, account);
  EXPECT_EQ(code(r.status), code(Status::invalid_character));
  EXPECT_EQ(account[0].by, ServedBy::value);
  EXPECT_EQ(account[0].token.length, 2U);
  EXPECT_EQ(account[1].by, ServedBy::slash);
  EXPECT_EQ(account[2].by, ServedBy::slash);

  Destinations three("III");
  // One entry fewer than the destinations: the slash at offset 2 accounts for the second and
  // third, and only the second has room.
  std::array<ValueAccount, 2> short_account{};
  const FreeFormResult s = read_free_values("4 / 6", three.targets, short_account);
  EXPECT_EQ(code(s.status), code(Status::ok));
  // Only the 4 counts as served, although the slash also fills an account entry.
  EXPECT_EQ(s.served, 1U);
  EXPECT_EQ(short_account[1].by, ServedBy::slash);
  EXPECT_EQ(short_account[1].token.offset, 2U);
}

}  // namespace
