/*
 * Produces uniform numbers a block at a time: a twist renews the 624 state words in place, then
 * each word is tempered and scaled into a parallel array that draws read from. load() takes over a
 * given position and state and fills only the numbers still to be drawn; nextBlock() runs when
 * those are used up, seeding first if the position asks for it. Twisting and filling each exist in
 * a portable, an SSE2 and an AVX2 form, chosen by one setting shared by all generators. The forms
 * must agree bit for bit, so a change to one has to be made in the others.
 */
#include "MersenneTwister.h"

#include <cstring>

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
// Needs GCC's dialect as well as the processor, for the target attributes and the __builtin_cpu
// functions used below.
#define TAVELO_X86_64_BLOCKS 1
#include <immintrin.h>
#endif

namespace {

const int shiftM = 397;
// 624 - 397 = 227: the words k for which k + 397 still lies inside the state. Later ones wrap
// round to k - 227.
const int firstRun = MersenneTwister::stateWords - shiftM;
const std::uint32_t matrixA = 0x9908b0dfU;
const std::uint32_t upperMask = 0x80000000U;
const std::uint32_t lowerMask = 0x7fffffffU;
const std::uint32_t temperingB = 0x9d2c5680U;
const std::uint32_t temperingC = 0xefc60000U;

// 2^-32: a tempered word becomes a number in [0, 1).
const double wordScale = 2.3283064365386963e-10;
// Half of 1 / (2^32 - 1): where R puts a draw that came out as exactly 0
// (or 1), so that every uniform number lies strictly inside (0, 1). A word
// scaled by 2^-32 is at most 1 - 2^-32, so only 0 needs moving.
const double halfStep = 0.5 * 2.328306437080797e-10;

// Joins the top bit of one word to the low 31 bits of the next, and applies the matrix only when
// the joined word is odd. With upper 0x80000000, lower 1 and shifted 0, y is 0x80000001 and the
// result is 0x40000000 ^ 0x9908b0df = 0xd908b0df.
std::uint32_t mixed(std::uint32_t upper, std::uint32_t lower, std::uint32_t shifted) {
    const std::uint32_t y = (upper & upperMask) | (lower & lowerMask);
    return shifted ^ (y >> 1) ^ ((y & 1U) ? matrixA : 0U);
}

// Works on a copy: the state keeps the untempered words, which the next twist needs. Each step can
// be undone, so different words give different results and only word 0 tempers to 0.
std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & temperingB;
    y ^= (y << 15) & temperingC;
    y ^= y >> 18;
    return y;
}

double numberOf(std::uint32_t word) {
    const double x = static_cast<double>(temper(word)) * wordScale;
    return x <= 0.0 ? halfStep : x;
}

// Words k of the first run of a twist (k < 227) mix with words not yet
// renewed, those of the second run with words the first run renewed, and
// the last word with the renewed word 0: a vector of lanes may renew
// consecutive words together as long as it is narrower than 227 words.
void twistPortable(std::uint32_t* words, int from) {
    // Ascending order matters: words[k + 1] must still be old when word k is made, while words[k -
    // 227] must already be new.
    int k = from;
    for (; k < firstRun; ++k) words[k] = mixed(words[k], words[k + 1], words[k + shiftM]);
    for (; k < MersenneTwister::stateWords - 1; ++k) {
        words[k] = mixed(words[k], words[k + 1], words[k + shiftM - MersenneTwister::stateWords]);
    }
}

// Word 623 takes its low bits from word 0 and mixes with word 396 (623 - 227), both already
// renewed, so this has to follow the rest of the twist.
void twistLast(std::uint32_t* words) {
    const int last = MersenneTwister::stateWords - 1;
    words[last] = mixed(words[last], words[0], words[shiftM - 1]);
}

void fillPortable(const std::uint32_t* words, double* numbers, int from) {
    for (int i = from; i < MersenneTwister::stateWords; ++i) numbers[i] = numberOf(words[i]);
}

#ifdef TAVELO_X86_64_BLOCKS

__m128i mixedSSE2(__m128i upper, __m128i lower, __m128i shifted) {
    const __m128i y = _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi32(static_cast<int>(upperMask))),
                                   _mm_and_si128(lower, _mm_set1_epi32(static_cast<int>(lowerMask))));
    // 0 - 1 gives a lane of all ones and 0 - 0 a lane of zeros, so the mask picks matrixA for odd
    // lanes without a branch.
    const __m128i odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(y, _mm_set1_epi32(1)));
    return _mm_xor_si128(_mm_xor_si128(shifted, _mm_srli_epi32(y, 1)),
                         _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(matrixA))));
}

void twistSSE2(std::uint32_t* words) {
    int k = 0;
    for (; k + 4 <= firstRun; k += 4) {
        // All three loads come before the store, so the lanes of words + k + 1 that overlap the
        // stored ones still hold old words.
        const __m128i renewed = mixedSSE2(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k + 1)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k + shiftM)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + k), renewed);
    }
    // The vectors stop at word 224; another one there would load words 621 to 624, one past the
    // state. Words 224 to 226 are therefore made singly.
    for (; k < firstRun; ++k) words[k] = mixed(words[k], words[k + 1], words[k + shiftM]);
    for (; k + 4 <= MersenneTwister::stateWords - 1; k += 4) {
        const __m128i renewed = mixedSSE2(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k + 1)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k - firstRun)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + k), renewed);
    }
    // The 396 words from 227 to 622 are exactly 99 vectors of four, so k is 623 here and nothing
    // remains to be done.
    twistPortable(words, k);
}

__m128i temperSSE2(__m128i y) {
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7),
                                       _mm_set1_epi32(static_cast<int>(temperingB))));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15),
                                       _mm_set1_epi32(static_cast<int>(temperingC))));
    return _mm_xor_si128(y, _mm_srli_epi32(y, 18));
}

// Two unsigned words (the low lanes of `y`) as exact doubles: flipping the
// top bit makes them signed, which the conversion takes, and adding 2^31
// back is exact.
__m128d unsignedToDoubleSSE2(__m128i y) {
    // Word 0 becomes -2^31 and returns to 0; word 0xffffffff becomes 2147483647 and returns as
    // 4294967295.
    const __m128i flipped = _mm_xor_si128(y, _mm_set1_epi32(static_cast<int>(upperMask)));
    return _mm_add_pd(_mm_cvtepi32_pd(flipped), _mm_set1_pd(2147483648.0));
}

__m128d scaledSSE2(__m128d x) {
    const __m128d scaled = _mm_mul_pd(x, _mm_set1_pd(wordScale));
    // Comparing yields a mask of all ones where the number is 0, and the and/andnot pair selects
    // halfStep there, as numberOf() does.
    const __m128d zero = _mm_cmpeq_pd(scaled, _mm_setzero_pd());
    return _mm_or_pd(_mm_andnot_pd(zero, scaled), _mm_and_pd(zero, _mm_set1_pd(halfStep)));
}

void fillSSE2(const std::uint32_t* words, double* numbers, int from) {
    int i = from;
    // A load may start at any position. Single steps up to a multiple of 4 let the vectors end
    // exactly at 624, so no tail loop is needed: from 5, numbers 5 to 7 are made singly and
    // vectors start at 8.
    for (; i < MersenneTwister::stateWords && i % 4 != 0; ++i) numbers[i] = numberOf(words[i]);
    for (; i + 4 <= MersenneTwister::stateWords; i += 4) {
        const __m128i tempered =
            temperSSE2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i)));
        _mm_storeu_pd(numbers + i, scaledSSE2(unsignedToDoubleSSE2(tempered)));
        // The conversion reads only the two low lanes, so the upper two words are shifted down by
        // 8 bytes first.
        _mm_storeu_pd(numbers + i + 2,
                      scaledSSE2(unsignedToDoubleSSE2(_mm_srli_si128(tempered, 8))));
    }
}

// The target attribute lets the compiler emit AVX2 here without requiring it of the whole program.
// Such functions may run only after processorHasAVX2() has said yes.
__attribute__((target("avx2"))) __m256i mixedAVX2(__m256i upper, __m256i lower,
                                                  __m256i shifted) {
    const __m256i y =
        _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi32(static_cast<int>(upperMask))),
                        _mm256_and_si256(lower, _mm256_set1_epi32(static_cast<int>(lowerMask))));
    const __m256i odd =
        _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(y, _mm256_set1_epi32(1)));
    return _mm256_xor_si256(_mm256_xor_si256(shifted, _mm256_srli_epi32(y, 1)),
                            _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(matrixA))));
}

__attribute__((target("avx2"))) void twistAVX2(std::uint32_t* words) {
    int k = 0;
    for (; k + 8 <= firstRun; k += 8) {
        const __m256i renewed = mixedAVX2(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + k)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + k + 1)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + k + shiftM)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + k), renewed);
    }
    for (; k < firstRun; ++k) words[k] = mixed(words[k], words[k + 1], words[k + shiftM]);
    for (; k + 8 <= MersenneTwister::stateWords - 1; k += 8) {
        const __m256i renewed = mixedAVX2(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + k)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + k + 1)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + k - firstRun)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + k), renewed);
    }
    // 396 words are 49 vectors of eight and four over, so unlike in the SSE2 form words 619 to 622
    // are left for this call.
    twistPortable(words, k);
}

__attribute__((target("avx2"))) __m256i temperAVX2(__m256i y) {
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7),
                                             _mm256_set1_epi32(static_cast<int>(temperingB))));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15),
                                             _mm256_set1_epi32(static_cast<int>(temperingC))));
    return _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
}

__attribute__((target("avx2"))) __m256d scaledAVX2(__m128i tempered) {
    const __m128i flipped = _mm_xor_si128(tempered, _mm_set1_epi32(static_cast<int>(upperMask)));
    const __m256d x = _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
    const __m256d scaled = _mm256_mul_pd(x, _mm256_set1_pd(wordScale));
    const __m256d zero = _mm256_cmp_pd(scaled, _mm256_setzero_pd(), _CMP_EQ_OQ);
    return _mm256_blendv_pd(scaled, _mm256_set1_pd(halfStep), zero);
}

__attribute__((target("avx2"))) void fillAVX2(const std::uint32_t* words, double* numbers,
                                              int from) {
    int i = from;
    // Steps to a multiple of 8, which 624 also is (78 vectors), so again no tail remains.
    for (; i < MersenneTwister::stateWords && i % 8 != 0; ++i) numbers[i] = numberOf(words[i]);
    for (; i + 8 <= MersenneTwister::stateWords; i += 8) {
        const __m256i tempered =
            temperAVX2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i)));
        _mm256_storeu_pd(numbers + i, scaledAVX2(_mm256_castsi256_si128(tempered)));
        _mm256_storeu_pd(numbers + i + 4, scaledAVX2(_mm256_extracti128_si256(tempered, 1)));
    }
}

bool processorHasAVX2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

// Never returns Best, so the switches below need no case for it. SSE2 is granted unchecked because
// every x86-64 processor has it.
MersenneTwister::Instructions widestAvailable(MersenneTwister::Instructions asked) {
#ifdef TAVELO_X86_64_BLOCKS
    static const bool avx2 = processorHasAVX2();
    if (asked == MersenneTwister::Instructions::Best || asked == MersenneTwister::Instructions::AVX2) {
        return avx2 ? MersenneTwister::Instructions::AVX2 : MersenneTwister::Instructions::SSE2;
    }
    return asked;
#else
    (void)asked;
    return MersenneTwister::Instructions::Portable;
#endif
}

// Holding the setting in a function's static delays the processor check until first use.
MersenneTwister::Instructions& chosenInstructions() {
    static MersenneTwister::Instructions chosen =
        widestAvailable(MersenneTwister::Instructions::Best);
    return chosen;
}

}  // namespace

// Takes effect at the next twist or load. Numbers already in a block stay valid, since every path
// gives the same bits.
void MersenneTwister::useInstructions(Instructions instructions) {
    chosenInstructions() = widestAvailable(instructions);
}

MersenneTwister::Instructions MersenneTwister::instructionsInUse() {
    return chosenInstructions();
}

void MersenneTwister::load(int newPosition, const std::uint32_t* newWords) {
    std::memcpy(words, newWords, sizeof(words));
    position = newPosition;
    // Numbers before the position keep stale values, which is harmless because draws only move
    // forward. Position 600 fills 600 to 623, enough for 24 draws; from 624 on nothing is filled
    // and the next draw twists.
    if (position < stateWords) fillNumbers(position);
}

void MersenneTwister::nextBlock() {
    // Must precede the twist, which would otherwise renew the unseeded words. The test reads the
    // member, which is why a Run writes its position back before calling here.
    if (position == stateWords + 1) seedDefault(4357U);
    twist();
    fillNumbers(0);
    position = 0;
}

// The seeding of the original 1998 generator, which R falls back on when
// the position says the state was never seeded.
void MersenneTwister::seedDefault(std::uint32_t seed) {
    // Each word takes the high halves of two successive values of a congruential sequence modulo
    // 2^32, relying on unsigned wraparound. From 4357 the first half is 0 and the next value is
    // 300933634, whose high half is 4591, so word 0 is 4591.
    for (int i = 0; i < stateWords; ++i) {
        words[i] = seed & 0xffff0000U;
        seed = 69069U * seed + 1U;
        words[i] |= (seed & 0xffff0000U) >> 16;
        seed = 69069U * seed + 1U;
    }
}

void MersenneTwister::twist() {
    switch (chosenInstructions()) {
#ifdef TAVELO_X86_64_BLOCKS
    case Instructions::AVX2:
        twistAVX2(words);
        break;
    case Instructions::SSE2:
        twistSSE2(words);
        break;
#endif
    default:
        twistPortable(words, 0);
    }
    // Every path above stops at word 622, so this step is common to them all.
    twistLast(words);
}

void MersenneTwister::fillNumbers(int from) {
    // Reads the words without changing them, so the saved state does not depend on how many
    // numbers were filled.
    switch (chosenInstructions()) {
#ifdef TAVELO_X86_64_BLOCKS
    case Instructions::AVX2:
        fillAVX2(words, numbers, from);
        break;
    case Instructions::SSE2:
        fillSSE2(words, numbers, from);
        break;
#endif
    default:
        fillPortable(words, numbers, from);
    }
}
