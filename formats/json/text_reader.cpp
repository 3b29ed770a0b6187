/*
 * Reads JSON text on demand by moving one cursor, p_, over the caller's bytes. peek tells the kind
 * of the next value and stays on its first byte; a container is opened through enter, and
 * next_element or next_key then steps through it, closing the level when it reports the end. Those
 * steps share depth_ and first_, so each value must be consumed before the next step. Strings come
 * back as views into the input or into a scratch buffer that later strings reuse. On failure p_
 * stays where reading stopped, and syntax works out the line and column from it.
 */
#include "formats/json/text_reader.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <limits>

#include "formats/json/errors.h"
#include "formats/json/escape.h"
#include "formats/json/value_builder.h"

namespace quor::formats::json {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves past the bytes of a string that stand for themselves: ASCII other
// than the quote, the backslash and control bytes. Sixteen bytes are looked
// at together (one vector register where the machine has them) while none
// of them is one of those or non-ASCII; the byte that stops the run is left
// for the caller, which decides what it is.
inline const char* skip_plain(const char* p, const char* end) {
  // Signed lanes: one comparison finds both control bytes and non-ASCII
  // ones, which read as negative.
  using Lanes = signed char __attribute__((vector_size(16)));
  // The last fifteen bytes or fewer go to the byte loop, as a full load there would read past end.
  while (end - p >= 16) {
    Lanes v;
    std::memcpy(&v, p, sizeof(v));
    auto special = (v == '"') | (v == '\\') | (v < 0x20);
    std::uint64_t halves[2];
    static_assert(sizeof(special) == sizeof(halves));
    std::memcpy(halves, &special, sizeof(halves));
    // A matching lane is all ones: the first one's place is its lowest set
    // bit (lanes lie in memory order on a little-endian machine).
    if constexpr (std::endian::native == std::endian::little) {
      // A match sets all eight bits of its lane, so a quote in lane 3 leaves 24 zero bits below it
      // and 24 / 8 gives p + 3.
      if (halves[0] != 0) return p + std::countr_zero(halves[0]) / 8;
      if (halves[1] != 0) return p + 8 + std::countr_zero(halves[1]) / 8;
    } else if ((halves[0] | halves[1]) != 0) {
      // Elsewhere the lowest set bit need not belong to the first match, so the byte loop searches
      // these sixteen bytes again.
      break;
    }
    p += 16;
  }
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes a finished code point: parse_string joins surrogate pairs beforehand. 0x20AC becomes E2 82
// AC, from its top 4, middle 6 and low 6 bits.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decimal magnitude class of a validated number text whose conversion was
// out of range: true when it is too large, false when it is too small.
bool overflows(std::string_view text) {
  std::size_t k = text.front() == '-' ? 1 : 0;
  long long int_digits = 0;
  bool nonzero_int = false;
  long long lead_zeros = 0;
  for (; k < text.size() && is_digit(text[k]); ++k) {
    if (text[k] != '0') nonzero_int = true;
    if (nonzero_int) ++int_digits;
  }
  if (k < text.size() && text[k] == '.') {
    for (++k; k < text.size() && is_digit(text[k]); ++k) {
      if (!nonzero_int && text[k] == '0') ++lead_zeros;
      else if (!nonzero_int) break;
    }
    while (k < text.size() && is_digit(text[k])) ++k;
  }
  long long exp = 0;
  bool exp_neg = false;
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    ++k;
    // parse_number has already required a digit after the exponent sign, so these reads stay
    // inside the text.
    if (text[k] == '-' || text[k] == '+') exp_neg = text[k++] == '-';
    for (; k < text.size(); ++k) {
      // Further digits are dropped once exp has nine, which keeps a very long exponent from
      // overflowing it.
      if (exp < 100000000) exp = exp * 10 + (text[k] - '0');
    }
  }
  // The power of ten of the first nonzero digit: 1e400 gives 0 + 400, too large; 0.001e-400 gives
  // -3 - 400, too small. The sign is enough because the conversion has already failed on range.
  long long magnitude = nonzero_int ? int_digits - 1 : -(lead_zeros + 1);
  magnitude += exp_neg ? -exp : exp;
  return magnitude > 0;
}

}  // namespace

// The text is not copied, so it must outlive the reader and the views handed out from it.
TextReader::TextReader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// The column is the number of bytes between the line's start and `where`, so passing the place
// just after a byte gives that byte's column counted from 1. It rescans the text from the
// beginning, a cost paid per error.
std::string TextReader::suffix_at(const char* where) const {
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < where; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " +
         std::to_string(static_cast<std::size_t>(where - line_start));
}

std::string TextReader::position_suffix() const { return suffix_at(p_); }

Error TextReader::error(std::string message) { return Error(std::move(message) + suffix_at(p_)); }

// Keys inside a nested object overwrite key_end_, so an error about a key has to be made before
// its value is read. Without any key yet, the current position serves.
Error TextReader::key_error(std::string message) {
  return Error(std::move(message) + suffix_at(key_end_ ? key_end_ : p_));
}

Error TextReader::syntax(std::string_view message, bool at_next) {
  // In `[1 2]` the byte 2 is at offset 3, so the column reported is 4. At the end of input there
  // is no byte to count.
  const char* where = at_next && p_ < end_ ? p_ + 1 : p_;
  return Error(std::string(message) + suffix_at(where));
}

// True guarantees that *p_ may be read; false means p_ has reached end_.
inline bool TextReader::skip_white_space() {
  while (p_ < end_) {
    char c = *p_;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    ++p_;
  }
  return false;
}

Status TextReader::finish() {
  if (skip_white_space()) return fail(syntax("trailing characters"));
  return ok();
}

// Consumes white space alone, so it can be repeated. It judges by one byte: `nul` is still
// Kind::null here and fails later in literal.
Result<Kind> TextReader::peek() {
  if (!skip_white_space()) return fail(syntax("EOF while parsing a value", false));
  switch (*p_) {
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    default:
      if (*p_ == '-' || is_digit(*p_)) return Kind::number;
      return fail(syntax("expected value"));
  }
}

// The byte after the word is not examined: in `nullx` the x is left for the next call to reject.
Status TextReader::literal(std::string_view word) {
  for (char c : word) {
    if (p_ == end_) return fail(syntax("EOF while parsing a value", false));
    if (*p_ != c) return fail(syntax("expected ident"));
    ++p_;
  }
  return ok();
}

Status TextReader::null() {
  QUOR_TRY(peek());
  return literal("null");
}

Result<bool> TextReader::boolean(std::string_view expected) {
  if (skip_white_space()) {
    if (*p_ == 't') {
      QUOR_TRY(literal("true"));
      return true;
    }
    if (*p_ == 'f') {
      QUOR_TRY(literal("false"));
      return false;
    }
  }
  // Also reached at the end of input, where the peek inside invalid_type supplies the EOF error
  // instead of a type error.
  return fail(invalid_type(expected));
}

Result<Number> TextReader::number(std::string_view expected) {
  if (skip_white_space() && (*p_ == '-' || is_digit(*p_))) return parse_number();
  return fail(invalid_type(expected));
}

Result<std::string_view> TextReader::string(std::string_view expected) {
  // Using a buffer apart from key_scratch_ keeps a member's key readable while its string value is
  // parsed.
  if (skip_white_space() && *p_ == '"') return parse_string(value_scratch_);
  return fail(invalid_type(expected));
}

Status TextReader::enter() {
  // Tested before anything changes, so the 128th open level fails with p_ still on its bracket and
  // first_ is not indexed past 127.
  if (depth_ >= kMaxDepth) return fail(syntax("recursion limit exceeded"));
  ++depth_;
  first_[depth_] = true;
  ++p_;
  return ok();
}

Status TextReader::begin_array() {
  if (!skip_white_space() || *p_ != '[') return fail(syntax("expected value"));
  return enter();
}

// True leaves p_ ahead of an element the caller must consume before asking again; false has closed
// the level, so asking again would act on the enclosing one.
Result<bool> TextReader::next_element() {
  if (!skip_white_space()) return fail(syntax("EOF while parsing a list", false));
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    // Nothing checks yet that a value starts here: the comma in `[,` is rejected by whoever reads
    // the element.
    return true;
  }
  if (*p_ != ',') return fail(syntax("expected `,` or `]`"));
  ++p_;
  if (!skip_white_space()) return fail(syntax("EOF while parsing a value", false));
  if (*p_ == ']') return fail(syntax("trailing comma"));
  return true;
}

Status TextReader::begin_object() {
  if (!skip_white_space() || *p_ != '{') return fail(syntax("expected value"));
  return enter();
}

Result<std::optional<std::string_view>> TextReader::next_key() {
  if (!skip_white_space()) return fail(syntax("EOF while parsing an object", false));
  if (*p_ == '}') {
    ++p_;
    --depth_;
    // The empty optional marks the end of the object. A key `""` is an optional holding an empty
    // view, so loops testing the optional carry on.
    return std::optional<std::string_view>();
  }
  if (first_[depth_]) {
    first_[depth_] = false;
  } else {
    if (*p_ != ',') return fail(syntax("expected `,` or `}`"));
    ++p_;
    if (!skip_white_space()) return fail(syntax("EOF while parsing a value", false));
    if (*p_ == '}') return fail(syntax("trailing comma"));
  }
  if (*p_ != '"') return fail(syntax("key must be a string"));
  auto key = QUOR_TRY(parse_string(key_scratch_));
  if (!skip_white_space()) return fail(syntax("EOF while parsing an object", false));
  key_end_ = p_;
  if (*p_ != ':') return fail(syntax("expected `:`"));
  ++p_;
  return std::optional<std::string_view>(key);
}

// Expects p_ on the opening quote. The result points into the input if there was no escape,
// otherwise into `scratch`, where it lasts until that buffer is next written.
Result<std::string_view> TextReader::parse_string(std::string& scratch) {
  ++p_;  // opening quote
  const char* start = p_;
  // Fast path: no escapes, the view points into the input.
  while ((p_ = skip_plain(p_, end_)) < end_) {
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      std::string_view out(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return out;
    }
    if (c == '\\') break;
    if (c < 0x20) return fail(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
    std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                         reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) return fail(syntax("invalid unicode code point"));
    p_ += n;
  }
  if (p_ == end_) return fail(syntax("EOF while parsing a string", false));

  // The first backslash ends the fast path; what was passed so far is copied, and from here on
  // each run is appended to it.
  scratch.assign(start, p_);
  while (true) {
    const char* run = p_;
    p_ = skip_plain(p_, end_);
    scratch.append(run, p_);
    if (p_ == end_) return fail(syntax("EOF while parsing a string", false));
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return std::string_view(scratch);
    }
    if (c < 0x20) return fail(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                           reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail(syntax("invalid unicode code point"));
      scratch.append(p_, n);
      p_ += n;
      continue;
    }
    ++p_;  // the backslash
    if (p_ == end_) return fail(syntax("EOF while parsing a string", false));
    char e = *p_++;
    switch (e) {
      case '"': scratch += '"'; break;
      case '\\': scratch += '\\'; break;
      case '/': scratch += '/'; break;
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u': {
        auto hex4 = [this]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (p_ == end_) return fail(syntax("EOF while parsing a string", false));
            int h = hex_value(*p_);
            if (h < 0) return fail(syntax("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++p_;
          }
          return v;
        };
        std::uint32_t cp = QUOR_TRY(hex4());
        // hex4 has moved past the four digits, so the last digit is the byte to report, not the
        // one after it.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(syntax("lone trailing surrogate in hex escape", false));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // Input ending after the first half, or after the backslash of a second, counts as cut
          // short. This also keeps p_[1] below within the text.
          if (p_ == end_ || (p_ + 1 == end_ && *p_ == '\\')) {
            return fail(syntax("EOF while parsing a string", false));
          }
          if (p_[0] != '\\' || p_[1] != 'u') return fail(syntax("lone leading surrogate in hex escape", false));
          p_ += 2;
          std::uint32_t low = QUOR_TRY(hex4());
          if (low < 0xDC00 || low > 0xDFFF) return fail(syntax("lone leading surrogate in hex escape", false));
          // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        // Steps back onto the escape letter, because syntax counts the byte at p_ as the faulty
        // one.
        --p_;
        return fail(syntax("invalid escape"));
    }
  }
}

// Expects p_ on a minus or a digit. The grammar is checked while the integer is summed, so
// integers that fit 64 bits stay exact and the rest become doubles.
Result<Number> TextReader::parse_number() {
  const char* start = p_;
  bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return fail(syntax("EOF while parsing a value", false));
  std::uint64_t value = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail(syntax("invalid number"));
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) {
      auto d = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying. With value 1844674407370955161, a next digit 5 gives exactly the
      // 64-bit maximum and passes, while 6 sets overflow. The flag stays set, and value is then
      // not used.
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      else value = value * 10 + d;
      ++p_;
    }
  } else {
    return fail(syntax("invalid number"));
  }
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_) return fail(syntax("EOF while parsing a value", false));
    if (!is_digit(*p_)) return fail(syntax("invalid number"));
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail(syntax("EOF while parsing a value", false));
    if (!is_digit(*p_)) return fail(syntax("invalid number"));
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (integral && !overflow) {
    // `-0` loses its sign here and becomes integer 0, whereas `-0.0` takes the double path and
    // keeps it.
    if (!negative || value == 0) return Number::of(value);
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Number::of(-static_cast<std::int64_t>(value));
    // The magnitude 9223372036854775808 does not fit the signed type, so it cannot be negated as
    // above.
    if (value == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return Number::of(std::numeric_limits<std::int64_t>::min());
  }
  // Fractions, exponents and integers beyond 64 bits arrive here, and the conversion starts again
  // from the first byte, sign included.
  double d = 0;
  auto res = std::from_chars(start, p_, d);
  if (res.ec == std::errc::result_out_of_range) {
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    if (overflows(text)) return fail(syntax("number out of range", false));
    // A number too small for a double is accepted as zero with its sign, so `-1e-400` reads as
    // -0.0; `1e400` has failed above.
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    return fail(syntax("invalid number", false));
  }
  return Number::of(d);
}

Status TextReader::skip() {
  QUOR_TRY(peek());
  return skip_value();
}

// Expects p_ on the first byte of a value, as peek leaves it; that is why peek precedes each
// recursive call and why the default case can assume a number. Recursion depth is bounded by
// enter.
Status TextReader::skip_value() {
  switch (*p_) {
    case 'n': return literal("null");
    case 't': return literal("true");
    case 'f': return literal("false");
    case '"': {
      // The text is dropped, but parsing it still rejects bad escapes and UTF-8 in skipped values.
      QUOR_TRY(parse_string(value_scratch_));
      return ok();
    }
    case '[': {
      QUOR_TRY(enter());
      while (QUOR_TRY(next_element())) {
        QUOR_TRY(peek());
        QUOR_TRY(skip_value());
      }
      return ok();
    }
    case '{': {
      QUOR_TRY(enter());
      while (QUOR_TRY(next_key())) {
        QUOR_TRY(peek());
        QUOR_TRY(skip_value());
      }
      return ok();
    }
    default:
      QUOR_TRY(parse_number());
      return ok();
  }
}

Result<Content> TextReader::capture() {
  QUOR_TRY(peek());
  return capture_value();
}

Result<Content> TextReader::capture_value() {
  Content out;
  switch (*p_) {
    case 'n':
      // out.v is left as constructed, which is how null is represented.
      QUOR_TRY(literal("null"));
      break;
    case 't':
      QUOR_TRY(literal("true"));
      out.v = true;
      break;
    case 'f':
      QUOR_TRY(literal("false"));
      out.v = false;
      break;
    case '"':
      // Copied because the view may lie in value_scratch_, which the next captured string
      // overwrites.
      out.v = std::string(QUOR_TRY(parse_string(value_scratch_)));
      break;
    case '[': {
      QUOR_TRY(enter());
      Content::Array items;
      while (QUOR_TRY(next_element())) {
        QUOR_TRY(peek());
        items.push_back(QUOR_TRY(capture_value()));
      }
      out.v = std::move(items);
      break;
    }
    case '{': {
      QUOR_TRY(enter());
      Content::Object members;
      while (auto key = QUOR_TRY(next_key())) {
        // Copied before the value is captured, since keys nested in that value reuse key_scratch_.
        std::string name(*key);
        QUOR_TRY(peek());
        members.emplace_back(std::move(name), QUOR_TRY(capture_value()));
      }
      out.v = std::move(members);
      break;
    }
    default:
      out.v = QUOR_TRY(parse_number());
  }
  return out;
}

// Scalars are consumed so that the message can describe them and the position falls at their end:
// `true` at the start of the text reports column 4. Containers are not entered, so `[1]` there
// reports column 0. A malformed scalar yields its own syntax error instead.
Error TextReader::invalid_type(std::string_view expected) {
  auto kind = peek();
  if (!kind) return kind.error();
  std::string found;
  switch (*kind) {
    case Kind::null:
      if (auto s = literal("null"); !s) return s.error();
      found = "null";
      break;
    case Kind::boolean: {
      bool t = *p_ == 't';
      if (auto s = literal(t ? "true" : "false"); !s) return s.error();
      found = t ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::number: {
      auto n = parse_number();
      if (!n) return n.error();
      found = describe(*n);
      break;
    }
    case Kind::string: {
      auto s = parse_string(value_scratch_);
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case Kind::array:
      found = "sequence";
      break;
    case Kind::object:
      found = "map";
      break;
  }
  return error(invalid_type_message(found, expected));
}

// The expected count is ignored; the error has the same wording as finish and points at the next
// byte.
Error TextReader::too_many_elements(std::size_t) { return syntax("trailing characters"); }

// Here, beside the reader, so its calls can be inlined into the builder.
Result<Value> parse(std::string_view text) {
  // The builder's buffers serve the next document on this thread as well.
  thread_local internal::ValueBuilder<TextReader> builder;
  TextReader r(text);
  Value out;
  QUOR_TRY(builder.read(r, out, text.size()));
  // Runs after the value is complete, so `1 2` fails here even though the builder has already read
  // the 1.
  QUOR_TRY(r.finish());
  return out;
}

}  // namespace quor::formats::json
