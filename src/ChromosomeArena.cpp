#include "ChromosomeArena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

const std::size_t blockSize = 1 << 20;

}  // namespace

std::vector<char*> ChromosomeArena::blocks;
char* ChromosomeArena::next = nullptr;
std::size_t ChromosomeArena::left = 0;
ChromosomeArena::FreeList ChromosomeArena::freeLists[ChromosomeArena::recycledSizes];
std::size_t ChromosomeArena::freeListCount = 0;

void* ChromosomeArena::allocateFromNewBlock(std::size_t bytes) {
    // A request larger than a quarter block gets a block of its own, so that
    // the current block's free space is not thrown away for it.
    const bool ownBlock = exactBlocks || bytes > blockSize / 4;
    const std::size_t size = ownBlock ? bytes : blockSize;
    blocks.reserve(blocks.size() + 1);
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    blocks.push_back(block);
    if (ownBlock) return block;
    next = block + bytes;
    left = size - bytes;
    return block;
}

// The rest of release(): a piece of a size that has no free list yet, or,
// under AddressSanitizer, a block freed at once.
void ChromosomeArena::releaseToNewList(void* piece, std::size_t bytes) noexcept {
    if (exactBlocks) {
        auto found = std::find(blocks.begin(), blocks.end(), static_cast<char*>(piece));
        if (found == blocks.end()) return;
        std::free(*found);
        blocks.erase(found);
        return;
    }
    const std::size_t rounded = roundedUp(bytes == 0 ? 1 : bytes);
    Piece* released = static_cast<Piece*>(piece);
    if (freeListCount == recycledSizes) return;
    released->next = nullptr;
    freeLists[freeListCount++] = FreeList{rounded, released};
}

void ChromosomeArena::releaseAll() {
    for (char* block : blocks) std::free(block);
    blocks.clear();
    freeListCount = 0;
    next = nullptr;
    left = 0;
}
