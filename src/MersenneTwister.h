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
// A twist renews all 624 words at once; a draw between twists is one
// comparison, one load and the tempering, inlined at the caller.
class MersenneTwister {
public:
    static const int stateWords = 624;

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

    // 2^-32: a tempered word becomes a number in [0, 1).
    static constexpr double wordScale = 2.3283064365386963e-10;
    // Half of 1 / (2^32 - 1): where R puts a draw that came out as exactly 0
    // (or 1), so that every uniform number lies strictly inside (0, 1).
    static constexpr double halfStep = 0.5 * 2.328306437080797e-10;

    static std::uint32_t temper(std::uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        return y;
    }
    static double insideUnitInterval(double x) {
        if (x <= 0.0) return halfStep;
        if (1.0 - x <= 0.0) return 1.0 - halfStep;
        return x;
    }
    double numberAt(int index) const {
        return insideUnitInterval(static_cast<double>(temper(words[index])) * wordScale);
    }

    void nextBlock();
    void seedDefault(std::uint32_t seed);
    void twist();
};

#endif
