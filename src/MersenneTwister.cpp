#include "MersenneTwister.h"

#include <cstring>

namespace {

const int shiftM = 397;
const std::uint32_t matrixA = 0x9908b0dfU;
const std::uint32_t upperMask = 0x80000000U;
const std::uint32_t lowerMask = 0x7fffffffU;

std::uint32_t mixed(std::uint32_t upper, std::uint32_t lower, std::uint32_t shifted) {
    const std::uint32_t y = (upper & upperMask) | (lower & lowerMask);
    return shifted ^ (y >> 1) ^ ((y & 1U) ? matrixA : 0U);
}

}  // namespace

void MersenneTwister::load(int newPosition, const std::uint32_t* newWords) {
    std::memcpy(words, newWords, sizeof(words));
    position = newPosition;
}

void MersenneTwister::nextBlock() {
    if (position == stateWords + 1) seedDefault(4357U);
    twist();
    position = 0;
}

// The seeding of the original 1998 generator, which R falls back on when
// the position says the state was never seeded.
void MersenneTwister::seedDefault(std::uint32_t seed) {
    for (int i = 0; i < stateWords; ++i) {
        words[i] = seed & 0xffff0000U;
        seed = 69069U * seed + 1U;
        words[i] |= (seed & 0xffff0000U) >> 16;
        seed = 69069U * seed + 1U;
    }
}

void MersenneTwister::twist() {
    int k = 0;
    for (; k < stateWords - shiftM; ++k) {
        words[k] = mixed(words[k], words[k + 1], words[k + shiftM]);
    }
    for (; k < stateWords - 1; ++k) {
        words[k] = mixed(words[k], words[k + 1], words[k + shiftM - stateWords]);
    }
    words[stateWords - 1] = mixed(words[stateWords - 1], words[0], words[shiftM - 1]);
}
