/*
 * Reads and writes a transport address as an object whose single key decides the shape of its
 * value. Reading dispatches on the first key and then insists that no second one follows; writing
 * mirrors it from the kind.
 */
#include "formats/endpoint.h"

namespace quor::formats::json {

Status Codec<TransportAddr>::read(Reader& r, TransportAddr& out) {
  const Kind kind = QUOR_TRY(r.peek());
  if (kind != Kind::object) return fail(r.invalid_type("a transport address"));
  QUOR_TRY(r.begin_object());
  auto key = QUOR_TRY(r.next_key());
  if (!key) return fail(r.error("a transport address names no kind"));
  const std::string name(*key);
  if (name == "Relay" || name == "Ip") {
    // Assigns just the members of the chosen kind. The others keep what `out` held and still count
    // in operator==, so pass a fresh object, as the vector codec does.
    out.kind = name == "Relay" ? TransportAddr::Kind::kRelay : TransportAddr::Kind::kIp;
    out.text = std::string(QUOR_TRY(r.string("a string")));
  } else if (name == "Custom") {
    Custom custom;
    QUOR_TRY(Codec<Custom>::read(r, custom));
    out.kind = TransportAddr::Kind::kCustom;
    out.custom_id = custom.id;
    out.data = std::move(custom.data);
  } else {
    return fail(r.key_error("unknown variant `" + name + "`, expected one of `Relay`, `Ip`, `Custom`"));
  }
  // Rejects input such as {"Ip": "a", "Relay": "b"}; by then `out` is already filled.
  auto more = QUOR_TRY(r.next_key());
  if (more) return fail(r.key_error("a transport address names more than one kind"));
  return ok();
}

void Codec<TransportAddr>::write(Writer& w, const TransportAddr& v) {
  w.begin_object();
  switch (v.kind) {
    case TransportAddr::Kind::kRelay:
      w.key("Relay");
      w.string(v.text);
      break;
    case TransportAddr::Kind::kIp:
      w.key("Ip");
      w.string(v.text);
      break;
    case TransportAddr::Kind::kCustom:
      w.key("Custom");
      Codec<Custom>::write(w, Custom{v.custom_id, v.data});
      break;
  }
  w.end_object();
}

}  // namespace quor::formats::json
