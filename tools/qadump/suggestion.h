// suggestion.h -- "did you mean" for options, formats and field names
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qadump {

// The candidate closest to what was typed, when one is close enough to be
// what was meant (a few letters wrong, missing or swapped, ASCII case aside,
// or the start of exactly one candidate); empty otherwise.
std::string ClosestMatch(std::string_view typed, const std::vector<std::string>& candidates);

// " (did you mean X?)" for the closest candidate, or empty.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace qadump
