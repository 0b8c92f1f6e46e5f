#include "ChromosomeArena.h"

#include <cstdlib>
#include <new>

namespace {

const std::size_t blockSize = 1 << 20;

}  // namespace

std::vector<char*> ChromosomeArena::blocks;
char* ChromosomeArena::next = nullptr;
std::size_t ChromosomeArena::left = 0;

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

void ChromosomeArena::releaseAll() {
    for (char* block : blocks) std::free(block);
    blocks.clear();
    next = nullptr;
    left = 0;
}
