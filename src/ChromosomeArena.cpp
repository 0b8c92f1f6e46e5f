#include "ChromosomeArena.h"

#include <cstdlib>
#include <new>

namespace {

// Under AddressSanitizer every request gets a block of its own and of its
// exact size, so that an access past one chromosome's genes is reported
// instead of landing in padding or in the next chromosome's.
#if defined(__SANITIZE_ADDRESS__)
const bool exactBlocks = true;
#else
const bool exactBlocks = false;
#endif
const std::size_t blockSize = 1 << 20;
const std::size_t alignment = alignof(std::max_align_t);

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + alignment - 1) / alignment * alignment;
}

}  // namespace

std::vector<char*> ChromosomeArena::blocks;
char* ChromosomeArena::next = nullptr;
std::size_t ChromosomeArena::left = 0;

void* ChromosomeArena::allocate(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (!exactBlocks) bytes = roundedUp(bytes);
    if (exactBlocks || bytes > left) {
        // A request larger than a quarter block gets a block of its own, so
        // that the current block's free space is not thrown away for it.
        const bool ownBlock = exactBlocks || bytes > blockSize / 4;
        const std::size_t size = ownBlock ? bytes : blockSize;
        blocks.reserve(blocks.size() + 1);
        char* block = static_cast<char*>(std::malloc(size));
        if (block == nullptr) throw std::bad_alloc();
        blocks.push_back(block);
        if (ownBlock) return block;
        next = block;
        left = size;
    }
    void* result = next;
    next += bytes;
    left -= bytes;
    return result;
}

void ChromosomeArena::releaseAll() {
    for (char* block : blocks) std::free(block);
    blocks.clear();
    next = nullptr;
    left = 0;
}
