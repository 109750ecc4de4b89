// An empty value that can be compared, hashed and keyed-coded.
//
//   None  a record without fields: all values are equal and hash alike. Unlike std::monostate
//         it takes part in keyed coding: it encodes as an empty keyed container and decodes
//         from anything without failing.
#pragma once

#include <cstddef>
#include <functional>

namespace Util {

struct None {
  friend constexpr bool operator==(None, None) { return true; }
};

}  // namespace Util

template <>
struct std::hash<Util::None> {
  std::size_t operator()(Util::None) const { return 0; }
};
