#pragma once

#include <cstddef>
#include <string>

namespace vantrel::collector {

// What the heap adds to every block it hands out (size and alignment), and what a node of the
// standard maps and hash maps takes beside its value: the store counts its memory with these.
constexpr std::size_t kHeapBlockOverhead = 16;
constexpr std::size_t kNodeBytes = 48 + kHeapBlockOverhead;

// The heap block behind a string, if it needs one.
inline std::size_t HeapBytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 + kHeapBlockOverhead : 0;
}

}  // namespace vantrel::collector
