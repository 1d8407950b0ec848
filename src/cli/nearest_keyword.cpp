#include "cli/nearest_keyword.h"

#include <algorithm>
#include <vector>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t keyword_distance(std::string_view a, std::string_view b) {
  // d[i][j]: the distance between the first i characters of a and the first
  // j of b, one row of (b.size() + 1) entries after another.
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  for (std::size_t i = 0; i <= a.size(); ++i) d[i * width] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      std::size_t best = std::min({d[(i - 1) * width + j] + 1, d[i * width + j - 1] + 1,
                                   d[(i - 1) * width + j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        best = std::min(best, d[(i - 2) * width + j - 2] + 1);
      }
      d[i * width + j] = best;
    }
  }
  return d[a.size() * width + b.size()];
}

std::string_view word_stem(std::string_view word) {
  const std::size_t start = std::min(word.find_first_not_of('-'), word.size());
  const std::string_view rest = word.substr(start);
  return rest.substr(0, rest.find_first_of("=:"));
}

bool is_near_keyword(std::string_view stem, std::string_view name) {
  if (stem.empty()) return false;
  const std::size_t allowed = name.size() >= 6 ? 2 : name.size() >= 3 ? 1 : 0;
  // Each edit changes the length by one at most: a long word (a path) is
  // settled without a table of its length.
  if (std::max(stem.size(), name.size()) - std::min(stem.size(), name.size()) > allowed) return false;
  return keyword_distance(stem, name) <= allowed;
}
