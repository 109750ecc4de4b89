// In-place modification over a getter and a setter, as the settings' modifyX operations do it.
//
//   modifyInPlace(read, write, modify)  reads the value, hands it to `modify` as a mutable
//                                       reference, and writes it back when `modify` returns
//                                       or throws, also when nothing changed. An exception
//                                       of `modify` passes on after the write-back.
//
// Holds no lock of its own: read and write each take whatever lock they need, so the whole is
// not atomic against other writers.
#pragma once

#include <type_traits>
#include <utility>

namespace TarvoSettings {

template <typename Read, typename Write, typename Modify>
void modifyInPlace(Read&& read, Write&& write, Modify&& modify) {
  using Value = std::invoke_result_t<Read>;
  Value value = std::forward<Read>(read)();
  struct WriteBack {
    Write& write;
    Value& value;
    ~WriteBack() { write(std::move(value)); }
  } writeBack{write, value};
  std::forward<Modify>(modify)(value);
}

}  // namespace TarvoSettings
