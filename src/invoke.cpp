#include "src/invoke.h"

#include "src/commands/windows.h"

namespace quor::run {
namespace {

using platform::shell::Shell;

// A strict reader of one JSON value; strings are decoded, nested values are
// walked over and kept only as "other".
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    space();
    return i_ == s_.size();
  }
  char peek() {
    space();
    return i_ < s_.size() ? s_[i_] : '\0';
  }

  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      unsigned char c = s_[i_++];
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          std::uint32_t code = *cp;
          if (code >= 0xD800 && code < 0xDC00) {
            if (s_.substr(i_, 2) != "\\u") return std::nullopt;
            i_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return std::nullopt;
          }
          utf8(code, out);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Skips any value; false when it is not well-formed.
  bool skip(int depth = 0) {
    if (depth > 64) return false;
    char c = peek();
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i_;
      if (eat(close)) return true;
      do {
        if (c == '{') {
          if (!string() || !eat(':')) return false;
        }
        if (!skip(depth + 1)) return false;
      } while (eat(','));
      return eat(close);
    }
    for (std::string_view word : {"true", "false", "null"})
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    std::size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
      ++i_;
    return i_ > start;
  }

  bool word(std::string_view w) {
    space();
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

 private:
  std::optional<std::uint32_t> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= h - '0';
      else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
      else return std::nullopt;
    }
    return v;
  }
  static void utf8(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

template <class F>
void in_task(Shell& shell, platform::shell::Resolver resolve, F work) {
  auto handle = shell.shared_from_this();
  shell.spawn([handle, resolve = std::move(resolve), work = std::move(work)]() mutable {
    Status s = work(*handle);
    if (s) resolve(std::string("null"));
    else resolve(std::unexpected(s.error()));
  });
}

}  // namespace

Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view json) {
  CommandArgs args;
  args.command_ = command;
  auto bad = [&] { return fail("the arguments of " + std::string(command) + " are not a JSON object"); };
  Reader r(json.empty() ? std::string_view("{}") : json);
  if (!r.eat('{')) return bad();
  if (!r.eat('}')) {
    do {
      auto key = r.string();
      if (!key || !r.eat(':')) return bad();
      Value v;
      char c = r.peek();
      if (c == '"') {
        auto text = r.string();
        if (!text) return bad();
        v.kind = Value::Kind::kString;
        v.text = std::move(*text);
      } else if (r.word("true")) {
        v.kind = Value::Kind::kBool;
        v.flag = true;
      } else if (r.word("false")) {
        v.kind = Value::Kind::kBool;
      } else if (r.word("null")) {
        v.kind = Value::Kind::kNull;
      } else {
        if (!r.skip()) return bad();
        v.kind = Value::Kind::kOther;
      }
      args.members_[*key] = std::move(v);
    } while (r.eat(','));
    if (!r.eat('}')) return bad();
  }
  if (!r.at_end()) return bad();
  return args;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  auto it = members_.find(key);
  if (it == members_.end() || it->second.kind == Value::Kind::kNull)
    return fail(command_ + " needs the argument " + std::string(key));
  if (it->second.kind != Value::Kind::kString)
    return fail("the argument " + std::string(key) + " of " + command_ + " must be text");
  return it->second.text;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  auto it = members_.find(key);
  if (it == members_.end() || it->second.kind == Value::Kind::kNull) return std::nullopt;
  return QUOR_TRY(text(key));
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto it = members_.find(key);
  if (it == members_.end() || it->second.kind == Value::Kind::kNull)
    return fail(command_ + " needs the argument " + std::string(key));
  if (it->second.kind != Value::Kind::kBool)
    return fail("the argument " + std::string(key) + " of " + command_ + " must be true or false");
  return it->second.flag;
}

void invoke_handler(Shell& shell, platform::shell::Invocation call, platform::shell::Resolver resolve) {
  namespace w = commands::windows;
  const std::string& name = call.command;
  if (name == "app_focused") {  // answered at once, on the main thread
    resolve(std::string(w::any_window_focused(shell) ? "true" : "false"));
    return;
  }
  auto args = CommandArgs::parse(name, call.args_json);
  if (!args) {
    resolve(std::unexpected(args.error()));
    return;
  }
  Result<std::function<Status(Shell&)>> work = fail("there is no command named \"" + name + "\"");
  if (name == "open_friends_window") {
    work = [](Shell& s) { return w::open_friends_window(s); };
  } else if (name == "close_friends_window") {
    work = [](Shell& s) { return w::close_friends_window(s); };
  } else if (name == "open_overlay_window") {
    work = [](Shell& s) { return w::open_overlay_window(s); };
  } else if (name == "close_overlay_window") {
    work = [](Shell& s) { return w::close_overlay_window(s); };
  } else if (name == "open_scan_lens") {
    work = [](Shell& s) { return w::open_scan_lens(s); };
  } else if (name == "open_chat_window") {
    auto account = args->text("accountId");
    if (!account) work = std::unexpected(account.error());
    else work = [account = *account](Shell& s) { return w::open_chat_window(s, account); };
  } else if (name == "open_channel_window") {
    auto ns = args->text("namespaceId");
    auto channel = args->text("channelId");
    auto join = args->boolean("join");
    if (!ns) work = std::unexpected(ns.error());
    else if (!channel) work = std::unexpected(channel.error());
    else if (!join) work = std::unexpected(join.error());
    else work = [ns = *ns, channel = *channel, join = *join](Shell& s) {
      return w::open_channel_window(s, ns, channel, join);
    };
  } else if (name == "show_servers") {
    auto ns = args->optional_text("namespaceId");
    if (!ns) work = std::unexpected(ns.error());
    else work = [ns = *ns](Shell& s) { return w::show_servers(s, ns); };
  }
  if (!work) {
    resolve(std::unexpected(work.error()));
    return;
  }
  in_task(shell, std::move(resolve), std::move(*work));
}

}  // namespace quor::run
