/*
 * Measures the typed word against each candidate and keeps the closest one within a limit set by
 * the typed length.
 */
#include "cli/nearest_word.h"

#include <algorithm>
#include <vector>

namespace quillet::cli {

std::size_t EditDistance(std::string_view a, std::string_view b) {
    // The optimal string alignment distance, three rows of the table at a time.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // The two swaps make the finished row the new previous and the old previous the new
        // before; the oldest storage becomes row and is overwritten.
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

std::string NearestWord(std::string_view typed, std::span<const std::string> candidates) {
    // Six typed characters allow (6 + 2) / 4 = 2 edits; fourteen would give 4, cut to 3.
    const std::size_t nearEnough = std::clamp<std::size_t>((typed.size() + 2) / 4, 1, 3);
    std::string nearest;
    // One above the limit, so that a distance equal to the limit still wins.
    std::size_t best = nearEnough + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = EditDistance(typed, candidate);
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

}  // namespace quillet::cli
