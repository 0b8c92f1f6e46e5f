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
    // Throws std::bad_alloc when no block can be had. The common case, room
    // left in the current block, is inlined: it runs twice per chromosome.
    static void* allocate(std::size_t bytes) {
        const std::size_t rounded = roundedUp(bytes == 0 ? 1 : bytes);
        if (!exactBlocks && rounded <= left) {
            void* result = next;
            next += rounded;
            left -= rounded;
            return result;
        }
        return allocateFromNewBlock(rounded);
    }
    static void releaseAll();

private:
    // Under AddressSanitizer every request gets a block of its own and of
    // its exact size, so that an access past one chromosome's genes is
    // reported instead of landing in padding or in the next chromosome's.
#if defined(__SANITIZE_ADDRESS__)
    static const bool exactBlocks = true;
#else
    static const bool exactBlocks = false;
#endif
    static const std::size_t alignment = alignof(std::max_align_t);

    static std::size_t roundedUp(std::size_t bytes) {
        return exactBlocks ? bytes : (bytes + alignment - 1) / alignment * alignment;
    }
    static void* allocateFromNewBlock(std::size_t bytes);

    static std::vector<char*> blocks;
    static char* next;
    static std::size_t left;
};

#endif
