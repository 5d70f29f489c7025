// suggestion.cpp -- "did you mean" for options, formats and field names
#include "suggestion.h"

#include <algorithm>

namespace qadump {

namespace {

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits (a letter inserted, removed, changed, or two neighbours swapped) that
// make one text the other, ASCII case aside.
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const bool same = Folded(a[i - 1]) == Folded(b[j - 1]);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + !same});
            if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) &&
                Folded(a[i - 2]) == Folded(b[j - 1])) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

bool StartsWith(std::string_view text, std::string_view start) {
    if (start.size() > text.size()) return false;
    for (size_t i = 0; i < start.size(); ++i) {
        if (Folded(text[i]) != Folded(start[i])) return false;
    }
    return true;
}

}  // namespace

std::string ClosestMatch(std::string_view typed, const std::vector<std::string>& candidates) {
    if (typed.empty()) return "";
    // A third of the letters may be wrong, at least one and at most three.
    const size_t allowed = std::clamp<size_t>(typed.size() / 3, 1, 3);
    std::string best;
    size_t best_distance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const size_t distance = EditDistance(typed, candidate);
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    if (!best.empty()) return best;
    std::string started;
    for (const std::string& candidate : candidates) {
        if (!StartsWith(candidate, typed)) continue;
        if (!started.empty()) return "";  // the start of several: no one guess
        started = candidate;
    }
    return started;
}

std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates) {
    const std::string match = ClosestMatch(typed, candidates);
    return match.empty() ? "" : " (did you mean " + match + "?)";
}

}  // namespace qadump
