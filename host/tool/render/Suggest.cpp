/*
 * Picks, from a list of valid names, the one nearest to a misspelled name by case-insensitive edit
 * distance, and wraps it in a hint ready to append to an error. An empty string means no candidate
 * was close enough.
 */
#include "host/tool/render/Suggest.h"

#include <algorithm>
#include <cctype>

namespace tbtool {

namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Insertions, deletions and substitutions between two texts, case ignored.
size_t EditDistance(const std::string& a, const std::string& b) {
    // A single reused row of the edit-distance table: after pass i, row[j] is the distance between
    // the first i characters of a and the first j of b, and diagonal carries the previous row's
    // row[j-1].
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string DidYouMean(const std::string& typed, const std::vector<std::string>& candidates) {
    // Up to a third of the longer text may differ, at least one character.
    const std::string* best = nullptr;
    size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        const size_t distance = EditDistance(typed, candidate);
        // Example: "lach" against "latch" is distance 1, and the allowance is max(1, 5/3) = 1, so
        // it is taken. On a tie the earlier candidate stays, since only a strictly smaller
        // distance replaces it.
        const size_t allowed = std::max<size_t>(1, std::max(typed.size(), candidate.size()) / 3);
        if (distance <= allowed && (best == nullptr || distance < best_distance)) {
            best = &candidate;
            best_distance = distance;
        }
    }
    return best != nullptr ? " (did you mean \"" + *best + "\"?)" : std::string();
}

}  // namespace tbtool
