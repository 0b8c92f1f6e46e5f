#ifndef TAVELO_KNOWNVALUES_H
#define TAVELO_KNOWNVALUES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The points a run has scored and the fitness value of each, so that a
// deterministic fitness is not asked twice about the same point: elites
// carried over, children that no blend or mutation changed, a forecast equal
// to a scored point, copies that fill a converged population.
//
// Points are equal when their genes are equal bit for bit (0 and -0 differ,
// as a fitness may tell them apart). The table holds copies of the genes, not
// chromosomes, so it does not keep chromosomes alive and the deletion of
// unreachable chromosomes goes on as before.
//
// Its memory is bounded: when the points of one more pass would not fit in
// `memoryLimit` bytes, every point is forgotten and the table starts again.
// Forgetting costs calls only; a deterministic fitness gives the same values.
//
// Entries are referred to by index. An entry is added without a value when
// its call is planned and given its value when the answer arrives, so that
// a point that occurs twice in one pass is called once. For a noisy fitness
// an entry gathers every value seen at its point instead, and its value is
// their mean.
class KnownValues {
public:
    // With `averaging` (a noisy fitness) an entry gathers values; with
    // `violations` (a run with constraints) an entry also keeps the point's
    // violation of the constraints.
    KnownValues(int genes, std::size_t memoryLimit, bool averaging = false,
                bool violations = false);

    KnownValues(const KnownValues&) = delete;
    KnownValues& operator=(const KnownValues&) = delete;

    static const int none = -1;

    // Forgets everything if `points` more entries would not fit.
    void makeRoomFor(int points);
    // The entry of the point with these genes, or `none`.
    int find(const double* genes) const { return find(genes, hashOf(genes)); }
    // A new entry for a point that find() does not know, without a value.
    int add(const double* genes) { return add(genes, hashOf(genes)); }
    // The same with the point's hash already taken, once for both: hashing
    // the genes is a good part of what a lookup costs.
    std::uint64_t hashOf(const double* genes) const;
    int find(const double* genes, std::uint64_t hash) const;
    int add(const double* genes, std::uint64_t hash);
    void setValue(int entry, double value) {
        means[entry] = value;
        counts[entry] = 1;
    }
    void setViolation(int entry, double value) {
        if (keepsViolations) violations[entry] = value;
    }
    double violation(int entry) const { return keepsViolations ? violations[entry] : 0.0; }
    bool hasViolations() const { return keepsViolations; }
    // A running mean, so that values that are all equal keep that value to
    // the last bit (a sum divided by the count would not).
    // Infinities and NaN go in as into a sum, so an infinite value keeps the
    // mean infinite as R's mean() would.
    void addObservation(int entry, double value) {
        counts[entry] += 1;
        if (std::isfinite(value) && std::isfinite(means[entry])) {
            means[entry] += (value - means[entry]) / counts[entry];
        } else {
            means[entry] += value;
        }
    }
    bool knowsValue(int entry) const { return counts[entry] > 0; }
    double value(int entry) const { return means[entry]; }
    double count(int entry) const { return counts[entry]; }
    const double* genesOf(int entry) const {
        const std::size_t at = static_cast<std::size_t>(entry);
        return chunks[at >> chunkShift].get() + (at & (entriesPerChunk - 1)) * genes;
    }
    // Puts back an entry as a saved table held it (see the export of the
    // R interface): `count` values whose mean is `value`.
    void restoreValue(int entry, double value, double count) {
        means[entry] = value;
        counts[entry] = count;
    }

    // The chunks that hold the genes of the first `entries` entries, shared
    // with the caller, and the number of entries a chunk holds, as a shift
    // (see KnownPointsMatrix).
    std::vector<std::shared_ptr<double>> chunksFor(std::size_t entries) const;
    int getChunkShift() const { return chunkShift; }

    std::size_t size() const { return means.size(); }
    int getGenes() const { return genes; }
    bool averages() const { return averaging; }

private:
    int genes;
    std::size_t memoryLimit;
    bool averaging;
    bool keepsViolations;
    // The genes of the entries, in chunks of a power of two of entries (about
    // a mebibyte each): a chunk, once made, never moves, so the table grows
    // without copying the points it holds and touching their memory again.
    // Chunks are shared with the matrices of points made from the table, so
    // forgetting the points leaves those matrices whole.
    int chunkShift;
    std::size_t entriesPerChunk;
    std::vector<std::shared_ptr<double>> chunks;
    std::vector<double> violations;
    std::vector<double> means;
    std::vector<double> counts;
    // Each entry's hash: compared before the genes, so that a probe past
    // another point costs no comparison of genes, and the index grows
    // without hashing the points again.
    std::vector<std::uint64_t> hashes;
    // Open addressing, a power of two long: entry index + 1, 0 for empty.
    std::vector<std::uint32_t> slots;

    bool matches(int entry, const double* genes, std::uint64_t hash) const;
    std::size_t bytesFor(std::size_t entries) const;
    void grow();
    void clear();
};

#endif
