#include "tests/support/shell/first_steps.h"

#include <utility>

namespace quor::testing::shell {
namespace {

namespace json = formats::json;

constexpr char kJoinTab[] = "//button[@role='tab' and normalize-space()='Join with invite']";

std::string server_shown(const std::string& server) {
  return "//button[@title='Server menu' and .//*[normalize-space()='" + server + "']]";
}

// Clicks each of `steps` ({what, xpath}) in order.
Status click_through(RunningApp& app, std::initializer_list<std::pair<const char*, std::string>> steps) {
  for (const auto& [what, xpath] : steps) QUOR_TRY(app.click(what, xpath));
  return ok();
}

}  // namespace

std::string button(const std::string& text) {
  return "//button[normalize-space()='" + text + "' and not(@disabled)]";
}

std::string by_placeholder(const std::string& text) {
  return "//*[(self::input or self::textarea) and @placeholder=\"" + text + "\"]";
}

std::string message_row(const std::string& text) {
  return "//*[@role='article' and .//text()[normalize-space()='" + text + "']]";
}

std::string menu_item(const std::string& label) {
  return "//button[@role='menuitem' and normalize-space()='" + label + "']";
}

std::string composer(const std::string& channel) { return by_placeholder("Say something in " + channel); }

Status create_account(RunningApp& app, const std::string& name) {
  QUOR_TRY(app.type("the username field", by_placeholder("What should people call you?"), name));
  QUOR_TRY(app.click("Create my account", button("Create my account")));
  QUOR_TRY(app.find("the create-or-join screen", kJoinTab));
  return ok();
}

Status create_server(RunningApp& app, const std::string& server, const std::string& channel) {
  QUOR_TRY(app.type("the server name field", by_placeholder("Server name"), server));
  QUOR_TRY(app.click("Create", button("Create")));
  QUOR_TRY(app.find("the server", server_shown(server)));
  QUOR_TRY(app.click("Create a channel", "//button[@aria-label='Create a channel']"));
  QUOR_TRY(app.type("the channel name field", by_placeholder("general"), channel));
  QUOR_TRY(app.click("Create channel", button("Create channel")));
  QUOR_TRY(app.find("the channel's composer", composer(channel)));
  return ok();
}

Result<std::string> make_invite(RunningApp& app) {
  QUOR_TRY(click_through(app, {{"the server menu", "//button[@title='Server menu']"},
                               {"Invite people…", menu_item("Invite people…")},
                               {"Make invite", button("Make invite")},
                               {"Show as text", button("Show as text")}}));
  auto field = QUOR_TRY(app.find("the invite as text", "//textarea[@aria-label='Invite']"));
  auto invite = QUOR_TRY(app.driver().property(field, "value"));
  if (invite.kind() != json::Kind::string || invite.as_string().empty())
    return fail(app.name() + ": the invite reads " + json::to_text(invite));
  // Closed, so that the dialog's backdrop does not take the next clicks.
  QUOR_TRY(app.click("the invite dialog's close button", "//*[@role='dialog']//button[@aria-label='Close']"));
  return invite.as_string();
}

Status join_server(RunningApp& app, const std::string& invite, const std::string& server) {
  QUOR_TRY(app.click("Join with invite", kJoinTab));
  QUOR_TRY(app.type("the invite field",
                    by_placeholder("Paste an invite link, code or ticket, or type a server's name"), invite));
  QUOR_TRY(app.click("Join", button("Join")));
  QUOR_TRY(app.find("the server", server_shown(server)));
  return ok();
}

Status say(RunningApp& app, const std::string& channel, const std::string& text) {
  return app.type("the composer", composer(channel), text + "\uE007");
}

}  // namespace quor::testing::shell
