/*
 * Speaks the WebDriver protocol to a child WebKitWebDriver process with hand-written HTTP requests
 * over loopback. Starting launches the process and polls it until it reports ready, and opening a
 * session stores the id from which the later request paths are built, so a session must come
 * before scripts, windows or elements. Requests go through one helper that opens a fresh
 * connection, blocks until the server closes it, and unwraps the JSON "value" or turns an error
 * answer into a failure. Elements are just ids from the driver, handed back to it in later paths
 * and bodies.
 */
#include "tests/support/shell/webdriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <thread>

#include "tests/support/net/nat_topology.h"

namespace quor::testing::shell {
namespace {

namespace json = formats::json;

// One HTTP/1.1 exchange on the loopback of `netns` (empty: this process's);
// answers the status and the body.
Result<std::pair<int, std::string>> http(const std::string& netns, int port, const std::string& method,
                                         const std::string& path, const std::string& body) {
  // A socket belongs to the network namespace it was made in, so the same loopback address below
  // reaches the driver inside `netns` when the socket comes from there.
  int fd = netns.empty() ? socket(AF_INET, SOCK_STREAM, 0) : quor::testing::socket_in(netns, AF_INET, SOCK_STREAM);
  if (fd < 0) return fail("no socket for the WebDriver server");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return fail("the WebDriver server does not answer");
  }
  // A receive that gets nothing for 60 seconds fails and ends the read loop below just as a closed
  // connection does. If no full header had come by then, the caller sees a broken answer.
  timeval timeout{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // "Connection: close" makes the end of the stream the end of the answer, so the reader needs no
  // Content-Length.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  // `send` may take only part of the request, so the loop goes on from what was taken.
  // MSG_NOSIGNAL turns a vanished server into an error return instead of a SIGPIPE that would end
  // the test process.
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      return fail("could not send to the WebDriver server");
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  char buffer[8192];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  auto head_end = response.find("\r\n\r\n");
  // The status follows the nine characters "HTTP/1.1 ", so a status line needs at least 12
  // characters to hold its three digits.
  if (head_end == std::string::npos || response.size() < 12) return fail("a broken answer from WebDriver");
  int status = std::atoi(response.c_str() + 9);
  std::string head = response.substr(0, head_end);
  std::string payload = response.substr(head_end + 4);
  // Chunked answers: join the chunks.
  if (head.find("chunked") != std::string::npos) {
    std::string joined;
    std::size_t at = 0;
    for (;;) {
      auto eol = payload.find("\r\n", at);
      if (eol == std::string::npos) break;
      // Sizes are hexadecimal: "1a" announces 26 bytes, which start after the line's CRLF, and the
      // next size line starts after those 26 and another CRLF. A size of 0 ends the body.
      std::size_t size = std::stoul(payload.substr(at, eol - at), nullptr, 16);
      if (size == 0) break;
      joined += payload.substr(eol + 2, size);
      at = eol + 2 + size + 2;
    }
    payload = joined;
  }
  return std::pair{status, payload};
}

// Wraps each character a US keyboard types with Shift in a press and a
// release of Shift. WebKitWebDriver sends such a character's key without
// Shift, and once a right click has woken the window's input method the key
// is read through the keymap, so "A" would arrive as "a" and "!" as "1".
std::string with_shift_held(std::string_view text) {
  constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
  constexpr std::string_view kShift = "\uE008";  // toggles, as WebDriver keys do
  std::string out;
  // Each shifted character gets its own press and release, so Shift is up again before the next
  // one: "Hi!" becomes Shift H Shift i Shift ! Shift. The bytes of a non-ASCII character match
  // neither test and pass through unchanged.
  for (char c : text) {
    const bool shifted = (c >= 'A' && c <= 'Z') || kShifted.find(c) != std::string_view::npos;
    if (shifted) out.append(kShift).append(1, c).append(kShift);
    else out += c;
  }
  return out;
}

}  // namespace

Result<WebDriver> WebDriver::start(const std::filesystem::path& log, const Environment& env, std::string netns) {
  WebDriver d;
  d.port_ = free_port();
  d.netns_ = std::move(netns);
  std::vector<std::string> argv = {"WebKitWebDriver", "--port=" + std::to_string(d.port_)};
  // The command becomes "ip netns exec <netns> WebKitWebDriver --port=N", so the driver listens on
  // that namespace's loopback, where `http` looks for it.
  if (!d.netns_.empty()) argv.insert(argv.begin(), {"ip", "netns", "exec", d.netns_});
  auto child = Child::start(argv, log, env);
  if (!child) return fail("WebKitWebDriver is not installed (scripts/install-deps installs webkit2gtk-driver)");
  d.driver_ = std::make_shared<Child>(std::move(*child));
  // The process needs time before it listens, and refused connections count as not ready yet. 200
  // tries with 50 ms between them give it about ten seconds, plus whatever the requests themselves
  // take.
  for (int i = 0; i < 200; ++i) {
    if (auto r = http(d.netns_, d.port_, "GET", "/status", ""); r && r->first == 200) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("WebKitWebDriver did not start");
}

// Returns what stands under "value" in the answer, or a default Value when there is no such key.
// An answer that is not JSON fails with its status and raw body.
Result<json::Value> WebDriver::call(const std::string& method, const std::string& path,
                                    const std::optional<json::Value>& body) {
  auto r = QUOR_TRY(http(netns_, port_, method, path, body ? json::to_text(*body) : std::string()));
  auto value = json::parse(r.second);
  if (!value) return fail("WebDriver answered " + std::to_string(r.first) + ": " + r.second);
  const json::Value* inner = value->find("value");
  json::Value out = inner ? *inner : json::Value();
  // On an error status "value" holds the "error" and "message" that go into the failure text.
  // Without a message the whole body is quoted.
  if (r.first != 200) {
    const json::Value* message = out.find("message");
    const json::Value* error = out.find("error");
    return fail("WebDriver: " + (error ? json::to_text(*error) : std::string()) + " " +
                (message ? json::to_text(*message) : r.second));
  }
  return out;
}

Status WebDriver::new_session(const std::filesystem::path& binary, const std::vector<std::string>& args) {
  // "--automation" goes before the caller's arguments, and the binary and arguments travel as
  // WebKitGTK's own browser options.
  json::Value::Array arguments = {json::Value("--automation")};
  for (const auto& a : args) arguments.push_back(json::Value(a));
  json::Value options(json::Value::Object{{"binary", binary.string()}, {"args", std::move(arguments)}});
  json::Value capabilities(json::Value::Object{
      {"capabilities",
       json::Value::Object{{"alwaysMatch", json::Value::Object{{"webkitgtk:browserOptions", options}}}}}});
  auto value = QUOR_TRY(call("POST", "/session", capabilities));
  const json::Value* id = value.find("sessionId");
  if (!id || id->kind() != json::Kind::string) return fail("WebDriver gave no session");
  session_ = id->as_string();
  return ok();
}

Status WebDriver::end_session() {
  if (session_.empty()) return ok();
  auto r = call("DELETE", "/session/" + session_, std::nullopt);
  // Forgotten even when the DELETE failed, so a second call finds no session and succeeds without
  // asking the driver.
  session_.clear();
  if (!r) return std::unexpected(r.error());
  return ok();
}

Result<json::Value> WebDriver::execute(const std::string& script) {
  return call("POST", "/session/" + session_ + "/execute/sync",
              json::Value(json::Value::Object{{"script", script}, {"args", json::Value::Array{}}}));
}

// The driver appends its callback after the given arguments. None are given here, so the script
// finds it as arguments[0].
Result<json::Value> WebDriver::execute_async(const std::string& script) {
  return call("POST", "/session/" + session_ + "/execute/async",
              json::Value(json::Value::Object{{"script", script}, {"args", json::Value::Array{}}}));
}

// An answer that is not an array gives an empty list, and entries that are not strings are
// skipped.
Result<std::vector<std::string>> WebDriver::window_handles() {
  auto value = QUOR_TRY(call("GET", "/session/" + session_ + "/window/handles", std::nullopt));
  std::vector<std::string> out;
  if (value.kind() == json::Kind::array)
    for (const auto& v : value.as_array())
      if (v.kind() == json::Kind::string) out.emplace_back(v.as_string());
  return out;
}

Status WebDriver::switch_to(const std::string& handle) {
  QUOR_TRY(call("POST", "/session/" + session_ + "/window", json::Value(json::Value::Object{{"handle", handle}})));
  return ok();
}

// The key under which WebDriver names an element in JSON.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

std::optional<WebDriver::Element> WebDriver::element_of(const json::Value& value) {
  const json::Value* id = value.find(kElementKey);
  if (!id || id->kind() != json::Kind::string) return std::nullopt;
  return Element{std::string(id->as_string())};
}

// No match is an empty vector, not a failure.
Result<std::vector<WebDriver::Element>> WebDriver::find_all(const std::string& xpath) {
  auto found = QUOR_TRY(call("POST", "/session/" + session_ + "/elements",
                             json::Value(json::Value::Object{{"using", "xpath"}, {"value", xpath}})));
  std::vector<Element> out;
  if (found.kind() == json::Kind::array)
    for (const auto& v : found.as_array())
      if (auto e = element_of(v)) out.push_back(*e);
  return out;
}

Status WebDriver::click(const Element& element) {
  // WebKitWebDriver scrolls only the page to the element, not a scrolled
  // panel it sits in (a dialog taller than the window): bring it in first,
  // as a user scrolls to a button before pressing it.
  QUOR_TRY(call("POST", "/session/" + session_ + "/execute/sync",
                json::Value(json::Value::Object{
                    {"script", "arguments[0].scrollIntoView({block: 'nearest', inline: 'nearest'});"},
                    {"args", json::Value::Array{json::Value::Object{{kElementKey, element.id}}}}})));
  QUOR_TRY(call("POST", "/session/" + session_ + "/element/" + element.id + "/click",
                json::Value(json::Value::Object{})));
  return ok();
}

Status WebDriver::context_click(const Element& element) {
  constexpr int kRightButton = 2;
  // The pointer must reach the element before the button goes down. WebDriver measures x and y
  // from the centre of an element origin, so 0, 0 is its middle.
  json::Value::Array steps = {
      json::Value::Object{{"type", "pointerMove"},
                          {"duration", 0},
                          {"origin", json::Value::Object{{kElementKey, element.id}}},
                          {"x", 0},
                          {"y", 0}},
      json::Value::Object{{"type", "pointerDown"}, {"button", kRightButton}},
      json::Value::Object{{"type", "pointerUp"}, {"button", kRightButton}}};
  json::Value mouse(json::Value::Object{{"type", "pointer"},
                                        {"id", "mouse"},
                                        {"parameters", json::Value::Object{{"pointerType", "mouse"}}},
                                        {"actions", std::move(steps)}});
  QUOR_TRY(call("POST", "/session/" + session_ + "/actions",
                json::Value(json::Value::Object{{"actions", json::Value::Array{std::move(mouse)}}})));
  return ok();
}

Status WebDriver::send_keys(const Element& element, const std::string& text) {
  // A file input takes the text as paths, not as keys.
  auto kind = QUOR_TRY(property(element, "type"));
  // An element without a string "type" property counts as taking keys. Paths must skip the Shift
  // wrapping, or the toggles would become part of the file name.
  const bool file = kind.kind() == json::Kind::string && kind.as_string() == "file";
  QUOR_TRY(call("POST", "/session/" + session_ + "/element/" + element.id + "/value",
                json::Value(json::Value::Object{{"text", file ? text : with_shift_held(text)}})));
  return ok();
}

Status WebDriver::clear(const Element& element) {
  QUOR_TRY(call("POST", "/session/" + session_ + "/element/" + element.id + "/clear", json::Value(json::Value::Object{})));
  return ok();
}

// `name` is put into the path as it stands, without escaping.
Result<json::Value> WebDriver::property(const Element& element, const std::string& name) {
  return call("GET", "/session/" + session_ + "/element/" + element.id + "/property/" + name, std::nullopt);
}

}  // namespace quor::testing::shell
