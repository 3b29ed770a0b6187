// JSON of a boxed value: exactly the form of the value it holds.
#pragma once

#include "core/box.h"
#include "formats/json/codec.h"

namespace quor::formats::json {

template <class T>
struct Codec<Box<T>> {
  static Status read(Reader& r, Box<T>& out) { return Codec<T>::read(r, *out); }
  static void write(Writer& w, const Box<T>& v) { Codec<T>::write(w, *v); }
};

}  // namespace quor::formats::json
