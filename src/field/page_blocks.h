// Large blocks of fresh memory in 2 MB pages where the system offers them.
// Every 4 KB page of fresh memory costs a fault at its first touch (some
// 10 us on the virtual machines this runs on: 20 ms for an 8 MB grid); a
// 2 MB page costs one fault and one clearing pass.
#pragma once

#include <cstddef>

// Blocks of at least this many bytes are worth a mapping of their own.
inline constexpr std::size_t page_block_least = std::size_t{1} << 18;

// bytes of zeroed memory on a 2 MB boundary, mapped in whole 2 MB pages
// with the advice to back them by huge pages; null when the system has no
// room.
void* obtain_page_block(std::size_t bytes);

// Returns a block of obtain_page_block(bytes), given the same bytes.
void release_page_block(void* block, std::size_t bytes);
