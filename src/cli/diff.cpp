#include "cli/diff.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "textio/escape.hpp"

namespace mpar::cli {
namespace {

constexpr std::size_t context = 3;

// The table of the longest common subsequence holds one 16-bit cell per old
// line that also stands in the new text and per new line. Past this many
// cells the further old lines are taken as removed: the diff stays one that
// patch applies, only longer. The canonical text has 71 lines, so the limit
// is met only by a file of close to a million rule lines.
constexpr std::size_t max_cells = std::size_t{1} << 26;
constexpr std::size_t max_new_lines = 65535;

// Each line with its LF, so that a last line without one differs from the
// same text with one, as it does for diff.
struct Lines {
  std::vector<std::string_view> line;
};

Lines split_lines(std::string_view text) {
  Lines l;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    l.line.push_back(text.substr(start, end - start));
    start = end;
  }
  return l;
}

enum class Op : std::uint8_t { keep, remove, insert };

// The edit script by the longest common subsequence. Lines of the old text
// that stand nowhere in the new one can only be removed, so the table is
// built over the others alone: a long commentary costs next to nothing.
std::vector<Op> edit_script(const Lines& a, const Lines& b) {
  const std::size_t m = b.line.size();
  std::vector<std::size_t> matchable;  // indices into a
  if (m < max_new_lines) {
    const std::unordered_set<std::string_view> in_b(b.line.begin(), b.line.end());
    for (std::size_t i = 0; i < a.line.size() && (matchable.size() + 2) * (m + 1) <= max_cells; ++i)
      if (in_b.contains(a.line[i])) matchable.push_back(i);
  }
  const std::size_t k = matchable.size();
  // lcs[x * (m + 1) + y]: the longest common subsequence of matchable[x..]
  // and b[y..].
  std::vector<std::uint16_t> lcs((k + 1) * (m + 1), 0);
  auto at = [&](std::size_t x, std::size_t y) -> std::uint16_t& { return lcs[x * (m + 1) + y]; };
  for (std::size_t x = k; x-- > 0;) {
    for (std::size_t y = m; y-- > 0;) {
      at(x, y) = a.line[matchable[x]] == b.line[y] ? at(x + 1, y + 1) + 1
                                                   : std::max(at(x + 1, y), at(x, y + 1));
    }
  }
  std::vector<Op> ops;
  std::size_t i = 0;
  std::size_t x = 0;
  std::size_t y = 0;
  while (i < a.line.size() || y < m) {
    // Once the old lines are used up, only insertions are left.
    const bool old_left = i < a.line.size();
    if (old_left && (y == m || x == k || matchable[x] != i)) {
      ops.push_back(Op::remove);
      if (x < k && matchable[x] == i) ++x;
      ++i;
    } else if (old_left && a.line[i] == b.line[y] && at(x, y) == at(x + 1, y + 1) + 1) {
      ops.push_back(Op::keep);
      ++i;
      ++x;
      ++y;
    } else if (old_left && at(x + 1, y) >= at(x, y + 1)) {
      ops.push_back(Op::remove);
      ++i;
      ++x;
    } else {
      ops.push_back(Op::insert);
      ++y;
    }
  }
  return ops;
}

std::string range(std::size_t start, std::size_t length) {
  // An empty range names the line before it, as diff does.
  std::string s = std::to_string(length == 0 ? start : start + 1);
  if (length != 1) {
    s += ',';
    s += std::to_string(length);
  }
  return s;
}

// A header line: the name ended by a tab, as diff ends it, so that patch and
// git apply read a name with blanks whole. No date follows the tab: the
// canonical text has none, and the output stays the same from run to run.
void put_header(std::string& out, std::string_view mark, std::string_view name) {
  out += mark;
  out += textio::quoted_name(name);
  out += "\t\n";
}

void put_line(std::string& out, char mark, const Lines& l, std::size_t index) {
  out += mark;
  out += l.line[index];
  if (!l.line[index].ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view name, std::string_view old_text,
                         std::string_view new_text) {
  if (old_text == new_text) return {};
  const Lines a = split_lines(old_text);
  const Lines b = split_lines(new_text);
  const std::vector<Op> ops = edit_script(a, b);

  std::string out;
  put_header(out, "--- ", name);
  put_header(out, "+++ ", name);
  // Positions in a and b before each op.
  std::vector<std::size_t> pa(ops.size() + 1);
  std::vector<std::size_t> pb(ops.size() + 1);
  for (std::size_t n = 0; n < ops.size(); ++n) {
    pa[n + 1] = pa[n] + (ops[n] != Op::insert ? 1 : 0);
    pb[n + 1] = pb[n] + (ops[n] != Op::remove ? 1 : 0);
  }
  std::size_t n = 0;
  while (n < ops.size()) {
    if (ops[n] == Op::keep) {
      ++n;
      continue;
    }
    // A hunk: from `context` kept lines before the first change to `context`
    // after the last change that is not followed by more than 2 * context
    // kept lines.
    const std::size_t begin = n >= context ? n - context : 0;
    std::size_t end = n;
    for (;;) {
      while (end < ops.size() && ops[end] != Op::keep) ++end;
      std::size_t kept = end;
      while (kept < ops.size() && ops[kept] == Op::keep) ++kept;
      if (kept < ops.size() && kept - end <= 2 * context) {
        end = kept;
        continue;
      }
      end = std::min(end + context, ops.size());
      break;
    }
    out += "@@ -" + range(pa[begin], pa[end] - pa[begin]) + " +" +
           range(pb[begin], pb[end] - pb[begin]) + " @@\n";
    for (std::size_t j = begin; j < end; ++j) {
      switch (ops[j]) {
        case Op::keep:
          put_line(out, ' ', a, pa[j]);
          break;
        case Op::remove:
          put_line(out, '-', a, pa[j]);
          break;
        case Op::insert:
          put_line(out, '+', b, pb[j]);
          break;
      }
    }
    n = end;
  }
  return out;
}

}  // namespace mpar::cli
