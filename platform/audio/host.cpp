/*
 * Maps each sample format to a string literal, so the returned view stays valid for the life of
 * the program and owns nothing.
 */
#include "platform/audio/host.h"

namespace quor::platform::audio {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::kI8: return "i8";
    case SampleFormat::kI16: return "i16";
    case SampleFormat::kI24: return "i24";
    case SampleFormat::kI32: return "i32";
    case SampleFormat::kI64: return "i64";
    case SampleFormat::kU8: return "u8";
    case SampleFormat::kU16: return "u16";
    case SampleFormat::kU24: return "u24";
    case SampleFormat::kU32: return "u32";
    case SampleFormat::kU64: return "u64";
    case SampleFormat::kF32: return "f32";
    case SampleFormat::kF64: return "f64";
    case SampleFormat::kDsdU8: return "dsdu8";
    case SampleFormat::kDsdU16: return "dsdu16";
    case SampleFormat::kDsdU32: return "dsdu32";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new format lacks a case.
  return "unknown";
}

}  // namespace quor::platform::audio
