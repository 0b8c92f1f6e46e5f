#ifndef TAVELO_MERSENNETWISTER_H
#define TAVELO_MERSENNETWISTER_H

#include <cstdint>

// The MT19937 generator of Matsumoto and Nishimura, laid out and scaled the
// way R's default generator is: a position and 624 words of state, each word
// tempered and multiplied by 2^-32, and a value of exactly 0 moved just
// inside the open interval (0, 1). Given the position and words R keeps in
// `.Random.seed`, it yields the very numbers R's unif_rand() would, and
// leaves the position and words R would leave.
//
// A twist renews all 624 words at once and tempers and scales them all
// into a block of numbers, with the widest vector instructions the
// processor has (AVX2, else SSE2 on x86-64, else plain C++; the three give
// the same bits, as every step is exact integer work, and the scaling of a
// 32-bit word by 2^-32 is exact too). A draw between twists is one
// comparison and one load, inlined at the caller.
class MersenneTwister {
public:
    static const int stateWords = 624;

    // Which instructions twist and temper a block. `Best` is the widest the
    // processor has; the others are there so that tests can hold each path
    // to R on one machine. A path the processor lacks falls back to the
    // next narrower one.
    enum class Instructions { Best, Portable, SSE2, AVX2 };
    static void useInstructions(Instructions instructions);
    static Instructions instructionsInUse();

    // `position` and `words` as R keeps them: the number of words of the
    // current block already used (624 or more asks for a twist before the
    // next draw; exactly 625 for the generator's default seeding first),
    // then the state.
    void load(int position, const std::uint32_t* words);
    int getPosition() const { return position; }
    const std::uint32_t* getWords() const { return words; }

    double next() {
        if (position >= stateWords) nextBlock();
        return numberAt(position++);
    }

    // Draws for one loop, with the position held in a local variable (a
    // register) rather than in the generator: a loop that draws through
    // next() waits on a store and a load of the position for every number.
    // The same numbers as next(); the position goes back to the generator
    // when the run ends. Nothing else may draw from the generator meanwhile.
    class Run {
    public:
        explicit Run(MersenneTwister& generator)
            : generator(generator), position(generator.position) {}
        ~Run() { generator.position = position; }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        double next() {
            if (position >= stateWords) {
                generator.position = position;
                generator.nextBlock();
                position = generator.position;
            }
            return generator.numberAt(position++);
        }

    private:
        MersenneTwister& generator;
        int position;
    };

private:
    std::uint32_t words[stateWords] = {};
    int position = stateWords;
    // numbers[i] is word i tempered and scaled, for every i from `position`
    // on: filled for the whole block by a twist, for the rest of it by a load.
    alignas(32) double numbers[stateWords] = {};

    double numberAt(int index) const { return numbers[index]; }

    void nextBlock();
    void seedDefault(std::uint32_t seed);
    void twist();
    void fillNumbers(int from);
};

#endif
