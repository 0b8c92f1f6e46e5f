#ifndef TAVELO_CHROMOSOMEARENA_H
#define TAVELO_CHROMOSOMEARENA_H

#include <cstddef>
#include <vector>

// Storage for chromosomes and their genes, handed out from large blocks and
// given back all at once when the registry is emptied. A malloc and a free
// per object would cost a tenth of a generation's time and a malloc header
// per array.
//
// A run that frees the chromosomes it can no longer reach gives their
// storage back one piece at a time; the pieces go on a free list per size
// (a run has one size: a chromosome with its genes) and are handed out
// again before the current block, so that new chromosomes land in memory
// that is already mapped and warm.
class ChromosomeArena {
public:
    // Throws std::bad_alloc when no block can be had. The common cases, a
    // recycled piece or room left in the current block, are inlined: they
    // run for every chromosome.
    static void* allocate(std::size_t bytes) {
        const std::size_t rounded = roundedUp(bytes == 0 ? 1 : bytes);
        if (!exactBlocks) {
            for (std::size_t i = 0; i < freeListCount; ++i) {
                FreeList& list = freeLists[i];
                if (list.size == rounded && list.head != nullptr) {
                    Piece* piece = list.head;
                    list.head = piece->next;
                    return piece;
                }
            }
            if (rounded <= left) {
                void* result = next;
                next += rounded;
                left -= rounded;
                return result;
            }
        }
        return allocateFromNewBlock(rounded);
    }
    // Gives back a piece that allocate(bytes) handed out; it must not be
    // used again. Allocates nothing and never throws. Inlined like
    // allocate(): a run that frees what it cannot reach gives back a piece
    // per chromosome.
    static void release(void* piece, std::size_t bytes) noexcept {
        if (!exactBlocks) {
            const std::size_t rounded = roundedUp(bytes == 0 ? 1 : bytes);
            for (std::size_t i = 0; i < freeListCount; ++i) {
                FreeList& list = freeLists[i];
                if (list.size == rounded) {
                    Piece* released = static_cast<Piece*>(piece);
                    released->next = list.head;
                    list.head = released;
                    return;
                }
            }
        }
        releaseToNewList(piece, bytes);
    }
    static void releaseAll();

private:
    // Under AddressSanitizer every request gets a block of its own and of
    // its exact size, freed as soon as it is given back, so that an access
    // past one chromosome's genes, or to a freed chromosome, is reported
    // instead of landing in padding or in a recycled piece.
#if defined(__SANITIZE_ADDRESS__)
    static const bool exactBlocks = true;
#else
    static const bool exactBlocks = false;
#endif
    static const std::size_t alignment = alignof(std::max_align_t);

    struct Piece {
        Piece* next;
    };
    struct FreeList {
        std::size_t size;
        Piece* head;
    };

    static std::size_t roundedUp(std::size_t bytes) {
        if (exactBlocks) return bytes;
        const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
        return rounded < sizeof(Piece) ? sizeof(Piece) : rounded;
    }
    static void* allocateFromNewBlock(std::size_t bytes);
    static void releaseToNewList(void* piece, std::size_t bytes) noexcept;

    static std::vector<char*> blocks;
    static char* next;
    static std::size_t left;
    // At most a few sizes are recycled (a run uses one); a piece of any
    // other size waits for the end of the run.
    static const std::size_t recycledSizes = 4;
    static FreeList freeLists[recycledSizes];
    static std::size_t freeListCount;
};

#endif
