#include "KnownValues.h"

#include <cstring>
#include <utility>

namespace {
// The largest power of two of entries whose genes fit in a mebibyte (one
// entry at least), as a shift.
int chunkShiftFor(int genes) {
    const std::size_t perMebibyte =
        (std::size_t(1) << 17) / static_cast<std::size_t>(genes > 0 ? genes : 1);
    int shift = 0;
    while ((std::size_t(2) << shift) <= perMebibyte) ++shift;
    return shift;
}
}  // namespace

KnownValues::KnownValues(int genes, std::size_t memoryLimit, bool averaging, bool violations)
    : genes(genes), memoryLimit(memoryLimit), averaging(averaging), keepsViolations(violations),
      chunkShift(chunkShiftFor(genes)), entriesPerChunk(std::size_t(1) << chunkShift),
      slots(64, 0) {}

std::size_t KnownValues::bytesFor(std::size_t entries) const {
    // Genes, mean and count (and violation) and hash per entry, and at most four slots of the
    // index (the index is at most half full, and doubles when it grows).
    const std::size_t values = keepsViolations ? 3 : 2;
    return entries * (static_cast<std::size_t>(genes) * sizeof(double) + values * sizeof(double) +
                      sizeof(std::uint64_t) + 4 * sizeof(std::uint32_t));
}

void KnownValues::makeRoomFor(int points) {
    if (bytesFor(means.size() + static_cast<std::size_t>(points)) > memoryLimit) clear();
}

void KnownValues::clear() {
    std::vector<std::shared_ptr<double>>().swap(chunks);
    std::vector<double>().swap(means);
    std::vector<double>().swap(counts);
    std::vector<double>().swap(violations);
    std::vector<std::uint64_t>().swap(hashes);
    std::vector<std::uint32_t>(64, 0).swap(slots);
}

namespace {
const std::uint64_t hashMultiplier = 0xBF58476D1CE4E5B9ull;

// A rotation brings the high bits of each product down before the next
// gene's bits join them, so every bit of every gene reaches the low bits
// the index uses; spreadBits() spreads what the last gene brought.
void mixInto(std::uint64_t& chain, const double* gene) {
    std::uint64_t word;
    std::memcpy(&word, gene, sizeof(word));
    chain ^= word;
    chain = ((chain << 23) | (chain >> 41)) * hashMultiplier;
}

std::uint64_t spreadBits(std::uint64_t chain) {
    chain ^= chain >> 31;
    chain *= hashMultiplier;
    return chain ^ (chain >> 29);
}
}  // namespace

// One chain of multiplications waits on each product in turn; from twelve
// genes on, four chains over alternate genes, joined at the end, keep the
// multiplier busy (a hash of 50 genes took 36 ns instead of 95 here). Below
// that one chain is as fast (about equal at ten genes) for fewer
// instructions.
std::uint64_t KnownValues::hashOf(const double* point) const {
    if (genes < 12) {
        std::uint64_t chain = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < genes; ++i) mixInto(chain, point + i);
        return spreadBits(chain);
    }
    std::uint64_t chains[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                               0x165667B19E3779F9ull, 0x94D049BB133111EBull};
    int i = 0;
    for (; i + 4 <= genes; i += 4) {
        mixInto(chains[0], point + i);
        mixInto(chains[1], point + i + 1);
        mixInto(chains[2], point + i + 2);
        mixInto(chains[3], point + i + 3);
    }
    for (int c = 0; i < genes; ++i, ++c) mixInto(chains[c], point + i);
    std::uint64_t h = chains[0];
    for (int c = 1; c < 4; ++c) h = (h ^ chains[c]) * hashMultiplier;
    return spreadBits(h);
}

bool KnownValues::matches(int entry, const double* point, std::uint64_t hash) const {
    return hashes[static_cast<std::size_t>(entry)] == hash &&
           std::memcmp(genesOf(entry), point,
                       static_cast<std::size_t>(genes) * sizeof(double)) == 0;
}

int KnownValues::find(const double* point, std::uint64_t hash) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = slots[slot];
        if (held == 0) return none;
        if (matches(static_cast<int>(held - 1), point, hash)) return static_cast<int>(held - 1);
    }
}

int KnownValues::add(const double* point, std::uint64_t hash) {
    if (2 * (means.size() + 1) > slots.size()) grow();
    const int entry = static_cast<int>(means.size());
    const std::size_t at = static_cast<std::size_t>(entry);
    if ((at & (entriesPerChunk - 1)) == 0) {
        // Owned before the list grows, so that a failure to grow it frees it.
        std::shared_ptr<double> chunk(new double[entriesPerChunk * static_cast<std::size_t>(genes)],
                                      std::default_delete<double[]>());
        chunks.push_back(std::move(chunk));
    }
    std::memcpy(chunks.back().get() + (at & (entriesPerChunk - 1)) * genes, point,
                static_cast<std::size_t>(genes) * sizeof(double));
    means.push_back(0.0);
    counts.push_back(0.0);
    hashes.push_back(hash);
    if (keepsViolations) violations.push_back(0.0);
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(entry + 1);
    return entry;
}

std::vector<std::shared_ptr<double>> KnownValues::chunksFor(std::size_t entries) const {
    const std::size_t used = (entries + entriesPerChunk - 1) >> chunkShift;
    return std::vector<std::shared_ptr<double>>(chunks.begin(), chunks.begin() + used);
}

void KnownValues::grow() {
    std::vector<std::uint32_t> larger(2 * slots.size(), 0);
    const std::size_t mask = larger.size() - 1;
    for (std::size_t entry = 0; entry < means.size(); ++entry) {
        std::size_t slot = hashes[entry] & mask;
        while (larger[slot] != 0) slot = (slot + 1) & mask;
        larger[slot] = static_cast<std::uint32_t>(entry + 1);
    }
    slots.swap(larger);
}
