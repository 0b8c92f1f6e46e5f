#ifndef TAVELO_LECUYERSUBSTREAMS_H
#define TAVELO_LECUYERSUBSTREAMS_H

#include <cstdint>

// Jumps of R's L'Ecuyer-CMRG generator (MRG32k3a) from one substream to the
// next, as parallel::nextRNGSubStream() makes them: the six state words
// advanced by 2^76 steps. Each of the two component recurrences is linear,
// so 2^76 steps are one 3x3 matrix, the step matrix squared 76 times, built
// once from the recurrences themselves.
//
// Workers give every chromosome of a scoring pass its own substream; making
// a pass's substreams here costs microseconds where an R loop over
// nextRNGSubStream() costs about a microsecond per row on the critical path
// of every pass.
class LEcuyerSubstreams {
public:
    // `state` holds the six words in `.Random.seed`'s order (after its kind
    // code): the first component's three, oldest first, then the second's.
    static void advance(std::uint32_t state[6]);

private:
    typedef std::uint64_t Matrix[3][3];
    static void multiply(const Matrix a, const Matrix b, Matrix product, std::uint64_t modulus);
    static void buildJumps();
    static bool built;
    static Matrix firstJump;
    static Matrix secondJump;
};

#endif
