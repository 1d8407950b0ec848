// Large blocks of fresh memory in 2 MB pages where the system offers them.
// Every 4 KB page of fresh memory costs a fault at its first touch (some
// 10 us on the virtual machines this runs on: 20 ms for an 8 MB grid); a
// 2 MB page costs one fault and one clearing pass.
#pragma once

#include <cstddef>

// Under AddressSanitizer every block comes from its allocator instead: it
// guards the blocks' edges and enforces the limits its options set, which
// a mapping of our own would escape.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool page_blocks_in_use = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool page_blocks_in_use = false;
#else
inline constexpr bool page_blocks_in_use = true;
#endif
#else
inline constexpr bool page_blocks_in_use = true;
#endif

// Blocks of at least this many bytes are worth a mapping of their own.
inline constexpr std::size_t page_block_least = std::size_t{1} << 18;

// bytes of zeroed memory on a 2 MB boundary, mapped in whole 2 MB pages
// with the advice to back them by huge pages; null when the system has no
// room, too many blocks are out or page_blocks_in_use is false (the caller
// then takes ordinary memory).
void* obtain_page_block(std::size_t bytes);

// Returns a block of obtain_page_block and true; false, doing nothing, for
// any other pointer (null included), so that a caller holding blocks of
// either kind need not remember which.
bool release_page_block(void* block);
