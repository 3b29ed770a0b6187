// Two people's copies of the real application on one display, each with its
// own home, XDG folders and session bus, meeting through a relay and a
// registry on loopback: nothing leaves the machine. One scenario walks what a
// user does, in order; each step is added as the pieces it needs exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/runtime.h"
#include "tests/support/net/local_relay.h"
#include "tests/support/registry/local_registry.h"
#include "tests/support/shell/display.h"
#include "tests/support/shell/running_app.h"

namespace quor::testing::shell {
namespace {

namespace json = formats::json;
using namespace std::chrono_literals;

// A machine without an X server or a driver skips the run, except in CI,
// where that would hide the one test that proves the product works.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    session_ = DisplaySession::start(&why);
    if (!session_) {
      if (in_ci()) FAIL() << "no X server for the end-to-end run: " << why;
      GTEST_SKIP() << "no X server for the end-to-end run: " << why;
    }
    if (!Child::start({"WebKitWebDriver", "--version"}, session_->home() / "driver-version.log")) {
      if (in_ci()) FAIL() << "WebKitWebDriver is not installed";
      GTEST_SKIP() << "WebKitWebDriver is not installed";
    }
    ASSERT_TRUE(std::filesystem::exists(quor_binary())) << quor_binary() << " is not built";

    relay_ = start_plain_relay(rt_.executor());
    registry_ = LocalRegistry::start(rt_.executor());
    const RunningApp::Services services{.relay_url = relay_->url, .registry_url = registry_->url()};
    auto a = RunningApp::start("A", session_->home() / "a", services);
    ASSERT_TRUE(a) << a.error().message();
    a_ = std::move(*a);
    auto b = RunningApp::start("B", session_->home() / "b", services);
    ASSERT_TRUE(b) << b.error().message() << "\n" << a_->log_tail();
    b_ = std::move(*b);
    for (RunningApp* app : {a_.get(), b_.get()}) {
      auto reached = reaches_relay(*app);
      ASSERT_TRUE(reached) << reached.error().message() << "\n" << logs();
    }
  }

  void TearDown() override {
    // The applications go before the services they use.
    b_.reset();
    a_.reset();
  }

  // Whether the copy is connected to the run's relay, as its own health check
  // says: the relay setting reached the node.
  Status reaches_relay(RunningApp& app) {
    auto health = app.invoke_until("the relay " + relay_->url, "health_check", json::Value::Object{},
                                   [&](const json::Value& h) {
                                     const json::Value* connected = h.find("relayConnected");
                                     const json::Value* url = h.find("relayUrl");
                                     return connected && *connected == json::Value(true) && url &&
                                            url->kind() == json::Kind::string &&
                                            url->as_string().starts_with(relay_->url);
                                   });
    if (!health) return fail(health.error());
    return ok();
  }

  // Both applications' recent log lines, for a failure's message.
  std::string logs() const { return (a_ ? a_->log_tail() : "") + (b_ ? b_->log_tail() : ""); }

  platform::runtime::Runtime rt_{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  std::optional<DisplaySession> session_;
  std::unique_ptr<LocalRelay> relay_;
  std::unique_ptr<LocalRegistry> registry_;
  std::unique_ptr<RunningApp> a_;
  std::unique_ptr<RunningApp> b_;
};

// A field of a command's answer as text; empty when absent.
std::string field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->kind() == json::Kind::string ? f->as_string() : std::string();
}

// The message of a listing whose text is `text`, if there is one.
const json::Value* message_with(const json::Value& messages, std::string_view text) {
  if (messages.kind() != json::Kind::array) return nullptr;
  for (const auto& m : messages.as_array())
    if (field(m, "text") == text) return &m;
  return nullptr;
}

// The same steps as a user's, through the object the page calls native code
// with: the native side of every step, before the views for it exist.
TEST_F(EndToEnd, NativeRoadThroughTheBridge) {
  // 2. A creates a server with a channel, as the page's dialogs make them
  // (private, history shared).
  auto server = a_->invoke("create_server", json::Value::Object{{"name", "Harbour"}});
  ASSERT_TRUE(server) << server.error().message() << "\n" << logs();
  const std::string ns = field(*server, "namespaceId");
  ASSERT_FALSE(ns.empty()) << json::to_text(*server);
  EXPECT_EQ(field(*server, "name"), "Harbour");
  auto channel = a_->invoke("create_channel", json::Value::Object{{"namespaceId", ns},
                                                                  {"name", "general"},
                                                                  {"kind", "text"},
                                                                  {"private", true},
                                                                  {"shareHistory", true}});
  ASSERT_TRUE(channel) << channel.error().message() << "\n" << logs();
  const std::string ch = field(*channel, "id");
  ASSERT_FALSE(ch.empty()) << json::to_text(*channel);

  // 3. A makes an invite for a member, without asking first.
  auto invite = a_->invoke("create_invite", json::Value::Object{{"namespaceId", ns},
                                                                {"role", "member"},
                                                                {"askFirst", false},
                                                                {"expiresInMinutes", 1440},
                                                                {"maxUses", 1}});
  ASSERT_TRUE(invite) << invite.error().message() << "\n" << logs();
  const std::string ticket = field(*invite, "ticket");
  ASSERT_FALSE(ticket.empty()) << json::to_text(*invite);

  // 4. B joins with it, lists the server and, once it has synced, the channel.
  auto joined = b_->invoke("join_server", json::Value::Object{{"ticket", ticket}});
  ASSERT_TRUE(joined) << joined.error().message() << "\n" << logs();
  EXPECT_EQ(field(*joined, "namespaceId"), ns);
  EXPECT_EQ(field(*joined, "name"), "Harbour");
  auto listed = b_->invoke("list_servers", json::Value::Object{});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_NE(json::to_text(*listed).find(ns), std::string::npos) << json::to_text(*listed);
  auto channels = b_->invoke_until("the channel", "list_channels", json::Value::Object{{"namespaceId", ns}},
                                   [&](const json::Value& list) { return json::to_text(list).find(ch) != std::string::npos; });
  ASSERT_TRUE(channels) << channels.error().message() << "\n" << logs();

  // 5. Each sends a message; both list both.
  const json::Value where = json::Value::Object{{"namespaceId", ns}, {"channelId", ch}};
  auto say = [&](RunningApp& app, const std::string& text) {
    json::Value args = where;
    args.as_object().insert_or_assign("text", text);
    return app.invoke("send_message", args);
  };
  auto from_a = say(*a_, "Hello from A");
  ASSERT_TRUE(from_a) << from_a.error().message() << "\n" << logs();
  auto from_b = say(*b_, "Hello from B");
  ASSERT_TRUE(from_b) << from_b.error().message() << "\n" << logs();
  json::Value page = where;
  page.as_object().insert_or_assign("before", nullptr);
  page.as_object().insert_or_assign("limit", 50);
  for (RunningApp* app : {a_.get(), b_.get()}) {
    auto both = app->invoke_until("both messages", "list_messages", page, [](const json::Value& list) {
      return message_with(list, "Hello from A") && message_with(list, "Hello from B");
    });
    ASSERT_TRUE(both) << both.error().message() << "\n" << logs();
  }

  // 6. B reacts: send_message answers no message, so the id comes from a
  // listing; waits for that step.
  GTEST_SKIP() << "the road stops before step 6";
}

// XPath of a button by its visible text, once it can be pressed.
std::string button(const std::string& text) {
  return "//button[normalize-space()='" + text + "' and not(@disabled)]";
}

// XPath of a text field by its placeholder (which may hold an apostrophe).
std::string by_placeholder(const std::string& text) {
  return "//*[(self::input or self::textarea) and @placeholder=\"" + text + "\"]";
}

// XPath of the message row that shows `text`.
std::string message_row(const std::string& text) {
  return "//*[@role='article' and .//*[normalize-space()='" + text + "']]";
}

// What two people do, through the views and in order; each step is here
// once the views and commands it needs exist.
TEST_F(EndToEnd, TwoPeopleMeetThroughTheViews) {
  // 1. An account on A and on B: each picks a name on the welcome screen and
  // is offered to create or join a server.
  for (auto [app, name] : {std::pair{a_.get(), "alice"}, std::pair{b_.get(), "bob"}}) {
    auto typed = app->type("the username field", by_placeholder("What should people call you?"), name);
    ASSERT_TRUE(typed) << typed.error().message() << "\n" << logs();
    auto created = app->click("Create my account", button("Create my account"));
    ASSERT_TRUE(created) << created.error().message() << "\n" << logs();
  }
  for (RunningApp* app : {a_.get(), b_.get()}) {
    auto offered = app->find("the create-or-join screen", "//button[@role='tab' and normalize-space()='Join with invite']");
    ASSERT_TRUE(offered) << offered.error().message() << "\n" << logs();
  }

  // 2. A creates a server, and a channel in it.
  auto named = a_->type("the server name field", by_placeholder("Server name"), "Harbour");
  ASSERT_TRUE(named) << named.error().message();
  auto created = a_->click("Create", button("Create"));
  ASSERT_TRUE(created) << created.error().message() << "\n" << logs();
  auto shown = a_->find("the server", "//button[@title='Server menu' and .//*[normalize-space()='Harbour']]");
  ASSERT_TRUE(shown) << shown.error().message() << "\n" << logs();
  auto opened = a_->click("Create a channel", "//button[@aria-label='Create a channel']");
  ASSERT_TRUE(opened) << opened.error().message();
  auto channel = a_->type("the channel name field", by_placeholder("general"), "general");
  ASSERT_TRUE(channel) << channel.error().message();
  auto made = a_->click("Create channel", button("Create channel"));
  ASSERT_TRUE(made) << made.error().message() << "\n" << logs();
  auto composer = a_->find("the channel's composer", by_placeholder("Say something in general"));
  ASSERT_TRUE(composer) << composer.error().message() << "\n" << logs();

  // 3. A makes an invite and shows it as text.
  for (const auto& [what, xpath] : {std::pair{"the server menu", std::string("//button[@title='Server menu']")},
                                    {"Invite people…", "//button[@role='menuitem' and normalize-space()='Invite people…']"},
                                    {"Make invite", button("Make invite")},
                                    {"Show as text", button("Show as text")}}) {
    auto clicked = a_->click(what, xpath);
    ASSERT_TRUE(clicked) << clicked.error().message() << "\n" << logs();
  }
  auto text = a_->find("the invite as text", "//textarea[@aria-label='Invite']");
  ASSERT_TRUE(text) << text.error().message() << "\n" << logs();
  auto ticket = a_->driver().property(*text, "value");
  ASSERT_TRUE(ticket && ticket->kind() == json::Kind::string && !ticket->as_string().empty())
      << (ticket ? json::to_text(*ticket) : ticket.error().message());

  // 4. B joins with it and shows the server.
  auto tab = b_->click("Join with invite", "//button[@role='tab' and normalize-space()='Join with invite']");
  ASSERT_TRUE(tab) << tab.error().message();
  auto pasted = b_->type("the invite field", by_placeholder("Paste an invite link, code or ticket, or type a server's name"),
                         ticket->as_string());
  ASSERT_TRUE(pasted) << pasted.error().message();
  auto join = b_->click("Join", button("Join"));
  ASSERT_TRUE(join) << join.error().message();
  auto arrived = b_->find("the server", "//button[@title='Server menu' and .//*[normalize-space()='Harbour']]");
  ASSERT_TRUE(arrived) << arrived.error().message() << "\n" << logs();

  // 5. Each sends a message with Enter; both show both.
  for (auto [app, text] : {std::pair{a_.get(), "Hello from A"}, std::pair{b_.get(), "Hello from B"}}) {
    auto said = app->type("the composer", by_placeholder("Say something in general"), std::string(text) + "\uE007");
    ASSERT_TRUE(said) << said.error().message() << "\n" << logs();
  }
  for (RunningApp* app : {a_.get(), b_.get()}) {
    for (const char* text : {"Hello from A", "Hello from B"}) {
      auto row = app->find(text, message_row(text));
      ASSERT_TRUE(row) << row.error().message() << "\n" << logs();
    }
  }

  // 6. B reacts: waits for the reaction's steps.
  GTEST_SKIP() << "the scenario stops before step 6";
}

}  // namespace
}  // namespace quor::testing::shell
