#include "LEcuyerSubstreams.h"

namespace {

const std::uint64_t firstModulus = 4294967087ULL;
const std::uint64_t secondModulus = 4294944443ULL;
const int jumpDoublings = 76;

// Products of two residues below 2^32 fit in 64 bits; each is reduced
// before the next is added.
std::uint64_t dotModulo(const std::uint64_t* row, const std::uint64_t* column, int stride,
                        std::uint64_t modulus) {
    std::uint64_t sum = 0;
    for (int k = 0; k < 3; ++k) {
        sum = (sum + row[k] * column[k * stride] % modulus) % modulus;
    }
    return sum;
}

}  // namespace

bool LEcuyerSubstreams::built = false;
LEcuyerSubstreams::Matrix LEcuyerSubstreams::firstJump;
LEcuyerSubstreams::Matrix LEcuyerSubstreams::secondJump;

void LEcuyerSubstreams::multiply(const Matrix a, const Matrix b, Matrix product,
                                 std::uint64_t modulus) {
    Matrix result;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) result[i][j] = dotModulo(a[i], &b[0][j], 3, modulus);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) product[i][j] = result[i][j];
    }
}

void LEcuyerSubstreams::buildJumps() {
    // One step of each component maps (x[n-3], x[n-2], x[n-1]) to
    // (x[n-2], x[n-1], x[n]) with x[n] = 1403580 x[n-2] - 810728 x[n-3]
    // (mod m1) and x[n] = 527612 x[n-1] - 1370589 x[n-3] (mod m2).
    Matrix first = {{0, 1, 0}, {0, 0, 1}, {firstModulus - 810728, 1403580, 0}};
    Matrix second = {{0, 1, 0}, {0, 0, 1}, {secondModulus - 1370589, 0, 527612}};
    for (int d = 0; d < jumpDoublings; ++d) {
        multiply(first, first, first, firstModulus);
        multiply(second, second, second, secondModulus);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            firstJump[i][j] = first[i][j];
            secondJump[i][j] = second[i][j];
        }
    }
    built = true;
}

void LEcuyerSubstreams::advance(std::uint32_t state[6]) {
    if (!built) buildJumps();
    std::uint64_t words[6];
    for (int k = 0; k < 6; ++k) words[k] = state[k];
    for (int i = 0; i < 3; ++i) {
        state[i] = static_cast<std::uint32_t>(dotModulo(firstJump[i], words, 1, firstModulus));
        state[3 + i] =
            static_cast<std::uint32_t>(dotModulo(secondJump[i], words + 3, 1, secondModulus));
    }
}
