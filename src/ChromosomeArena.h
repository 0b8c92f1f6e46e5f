#ifndef TAVELO_CHROMOSOMEARENA_H
#define TAVELO_CHROMOSOMEARENA_H

#include <cstddef>
#include <vector>

// Storage for chromosomes and their genes, handed out from large blocks and
// given back all at once when the registry is emptied. No chromosome is freed
// during a run, so a malloc and a free per object buy nothing; they cost a
// tenth of a generation's time and a malloc header per array.
class ChromosomeArena {
public:
    // Throws std::bad_alloc when no block can be had.
    static void* allocate(std::size_t bytes);
    static void releaseAll();

private:
    static std::vector<char*> blocks;
    static char* next;
    static std::size_t left;
};

#endif
