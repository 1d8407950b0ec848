// The keyword a mistyped word was probably meant to be, for the warning
// about an optional word that matches none.
#pragma once

#include <cstddef>
#include <string_view>

// The optimal string alignment distance between a and b, compared without
// regard to case: insertions, deletions, substitutions and transpositions of
// two neighbouring characters, each counting 1.
std::size_t keyword_distance(std::string_view a, std::string_view b);

// The part of a word that names its keyword: without leading dashes (as in
// "--png=x.png") and up to its first "=" or ":" ("esri:c.asc").
std::string_view word_stem(std::string_view word);

// True when a stem is close enough to a keyword's name to be a typing
// error for it: equal but for case, or within the distance the name's
// length allows (none up to 2 characters, 1 up to 5, 2 from 6 on), so that
// short names do not attract unrelated words ("jpg" is not "png").
bool is_near_keyword(std::string_view stem, std::string_view name);
