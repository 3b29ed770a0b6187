/*
 * Performs a user's everyday tasks in the running application by clicking, typing and waiting on
 * elements named by XPath. Small functions build the locators, and since these begin with "//", a
 * container's locator put in front of another one narrows the search to that container. The step
 * functions chain them through RunningApp and report failure as a Status or Result. Nothing is
 * remembered here between calls: the state is whatever the window shows, so steps must follow the
 * order of the screens, such as `create_account` before `create_server` or `join_server`.
 */
#include "tests/support/shell/first_steps.h"

#include <fstream>
#include <utility>

namespace quor::testing::shell {
namespace {

namespace json = formats::json;

constexpr char kJoinTab[] = "//button[@role='tab' and normalize-space()='Join with invite']";
// Matches the settings as well, which have the same role, but not the questions with role
// "alertdialog". Waiting for this locator to go therefore does not wait for such a question.
constexpr char kOpenDialog[] = "//*[@role='dialog']";
// Limits friend rows and server crests to this column, so that the same name in a message or a
// member list is not taken for them.
constexpr char kPeopleColumn[] = "//nav[@aria-label='Servers and people']";
// The own card's menu, with the status picker or (before any server) without.
constexpr char kOwnCardMenu[] =
    "//button[@aria-label='Status, profile and settings' or @aria-label='Profile and settings']";
constexpr char kSettings[] = "//*[@role='dialog' and @aria-label='Settings']";
constexpr char kSearchPanel[] = "//aside[@aria-label='Search']";
constexpr char kMemberList[] = "//aside[@aria-label='Members']";

std::string server_shown(const std::string& server) {
  // Looks for the name inside the menu button, so another server's menu button does not satisfy
  // the wait.
  return "//button[@title='Server menu' and .//*[normalize-space()='" + server + "']]";
}

// Clicks each of `steps` ({what, xpath}) in order.
Status click_through(RunningApp& app, std::initializer_list<std::pair<const char*, std::string>> steps) {
  // The first member of a pair is a bare pointer, so a caller that passes `c_str()` must keep its
  // string alive until this returns. The callers here use literals or their own parameters.
  for (const auto& [what, xpath] : steps) QUOR_TRY(app.click(what, xpath));
  return ok();
}

// Once `server` shows, creates `channel` in it; done when its composer shows.
Status first_channel(RunningApp& app, const std::string& server, const std::string& channel) {
  // Comes first so that the next click cannot land in a server that was shown before the new one.
  QUOR_TRY(app.find("the server", server_shown(server)));
  QUOR_TRY(app.click("Create a channel", "//button[@aria-label='Create a channel']"));
  // "general" is the field's placeholder, by which it is found, not the name the channel gets.
  QUOR_TRY(app.type("the channel name field", by_placeholder("general"), channel));
  QUOR_TRY(app.click("Create channel", button("Create channel")));
  QUOR_TRY(app.find("the channel's composer", composer(channel)));
  return ok();
}

// Pastes the invite on the join tab inside `view` (empty: the page); done
// when the server shows.
Status join_within(RunningApp& app, const std::string& view, const std::string& invite, const std::string& server) {
  QUOR_TRY(app.click("Join with invite", view + kJoinTab));
  QUOR_TRY(app.type("the invite field",
                    view + by_placeholder("Paste an invite link, code or ticket, or type a server's name"), invite));
  QUOR_TRY(app.click("Join", view + button("Join")));
  QUOR_TRY(app.find("the server", server_shown(server)));
  return ok();
}

// Opens the search panel from the view `view`, picks its `scope` and
// searches for `words`.
Status search_in_panel(RunningApp& app, const std::string& view, const std::string& scope,
                       const std::string& placeholder, const std::string& words) {
  const std::string panel = kSearchPanel;
  // The search button is looked for inside `view`, but the panel from the page's root, so the
  // panel need not be part of the view.
  QUOR_TRY(click_through(app, {{"the search button", view + "//button[@aria-label='Search this conversation']"},
                               {scope.c_str(), panel + "//button[normalize-space()='" + scope + "']"}}));
  // U+E007 is WebDriver's code for the Enter key, so the search is submitted with the last
  // keystroke. The function does not wait for hits; callers look for those with `search_hit`.
  return app.type("the search field", panel + "//input[@placeholder='" + placeholder + "']", words + "\uE007");
}

// Waits for the element at `xpath` and answers its `property` (a value or
// text content), which must be some text.
Result<std::string> read_shown(RunningApp& app, const std::string& what, const std::string& xpath,
                               const std::string& property) {
  auto shown = QUOR_TRY(app.find(what, xpath));
  // Reads the DOM property, not the attribute: a textarea's current text is in its "value"
  // property, and no attribute shows it.
  auto text = QUOR_TRY(app.driver().property(shown, property));
  // Null, a number and an empty string all fail here, with the JSON in the message, so a caller
  // never passes on an empty invite or code.
  if (text.kind() != json::Kind::string || text.as_string().empty())
    return fail(app.name() + ": " + what + " reads " + json::to_text(text));
  return std::string(text.as_string());
}

// Empties the field at `xpath`, then types `text` into it, so that what a
// refused attempt left there is replaced.
Status retype(RunningApp& app, const std::string& what, const std::string& xpath, const std::string& text) {
  auto field = QUOR_TRY(app.find(what, xpath));
  if (auto cleared = app.driver().clear(field); !cleared)
    return fail(app.name() + ": could not empty " + what + ": " + cleared.error().message());
  return app.type(what, xpath, text);
}

// Opens the profile dialog from the own card's menu.
Status open_profile(RunningApp& app) {
  // Compares the text of an element inside the menu button, so the button may hold other text
  // beside the label. `menu_item` compares the button's whole text and would miss such an entry.
  return click_through(app, {{"the own card's menu", kOwnCardMenu},
                             {"Your profile", "//*[@role='menu']//button[@role='menuitem' and .//*[normalize-space()="
                                              "'Your profile']]"}});
}

// Opens the add-a-server dialog, names the server and picks where it lives
// by the label `place` shows in bold.
Status start_creating(RunningApp& app, const std::string& server, const std::string& place) {
  // Leaves the dialog open with its choices made. `finish_creating` has to follow, with any
  // further fields filled in between.
  QUOR_TRY(open_add_server(app));
  const std::string dialog = kOpenDialog;
  QUOR_TRY(app.type("the server name field", dialog + by_placeholder("Server name"), server));
  return app.click(place, dialog + "//label[.//strong[normalize-space()='" + place + "']]");
}

// Presses the dialog's Create, then makes `channel` in the new server.
Status finish_creating(RunningApp& app, const std::string& server, const std::string& channel) {
  QUOR_TRY(app.click("Create", std::string(kOpenDialog) + button("Create")));
  // Kept in a variable instead of returned at once on failure, so that the dialog can be asked for
  // the reason first.
  auto made = first_channel(app, server, channel);
  if (made) return made;
  // The dialog's own words, when it refused, say more than the missing server.
  auto refused = app.driver().execute("const e = document.querySelector('[role=dialog] p.error');"
                                      " return e ? e.textContent : null;");
  if (refused && refused->kind() == json::Kind::string)
    return fail(app.name() + ": creating the server said \"" + std::string(refused->as_string()) + "\"");
  // Reached when the script failed or found no error paragraph, which gives null. The first
  // failure is then the best account there is.
  return made;
}

Status close_dialog(RunningApp& app, const std::string& what) {
  QUOR_TRY(app.click(what + "'s close button", std::string(kOpenDialog) + "//button[@aria-label='Close']"));
  // Waits until no element with the dialog role is left, so it would also wait for a second dialog
  // if one were open.
  return app.wait_gone(what, kOpenDialog);
}

}  // namespace

std::string has_class(const std::string& name) {
  // The added spaces make this a whole-word test: "friend" is found in "friend online" but not in
  // "friendly". The result is a bare condition, to be put inside brackets and joined with "and".
  return "contains(concat(' ', normalize-space(@class), ' '), ' " + name + " ')";
}

std::string button(const std::string& text) {
  // Compares the whole text, so "Join" does not match "Join with invite". A disabled button does
  // not match either, so a click waits for the form to enable it. The text stands between single
  // quotes and must not contain one.
  return "//button[normalize-space()='" + text + "' and not(@disabled)]";
}

std::string by_placeholder(const std::string& text) {
  // Quoted with double quotes, unlike the other locators, because a placeholder used here contains
  // an apostrophe ("a server's name").
  return "//*[(self::input or self::textarea) and @placeholder=\"" + text + "\"]";
}

std::string message_row(const std::string& text) {
  // One text node must equal the text by itself, so the row may also hold a name or a time. A
  // message broken up by inner markup has several nodes and would not match as a whole.
  return "//*[@role='article' and .//text()[normalize-space()='" + text + "']]";
}

std::string menu_item(const std::string& label) {
  return "//button[@role='menuitem' and normalize-space()='" + label + "']";
}

std::string composer(const std::string& channel) { return by_placeholder("Say something in " + channel); }

Status create_account(RunningApp& app, const std::string& name) {
  QUOR_TRY(app.type("the username field", by_placeholder("What should people call you?"), name));
  QUOR_TRY(app.click("Create my account", button("Create my account")));
  // The join tab is the sign that the account was made, and the point from which `create_server`
  // and `join_server` go on.
  QUOR_TRY(app.find("the create-or-join screen", kJoinTab));
  return ok();
}

Status create_server(RunningApp& app, const std::string& server, const std::string& channel) {
  // Searches the whole page, for the screen that follows a new account. Later servers are made in
  // a dialog, through `create_another_server` or `create_server_on_instance`.
  QUOR_TRY(app.type("the server name field", by_placeholder("Server name"), server));
  QUOR_TRY(app.click("Create", button("Create")));
  return first_channel(app, server, channel);
}

Status open_add_server(RunningApp& app) {
  return app.click("Add a server", std::string(kPeopleColumn) + "//button[@aria-label='Add a server']");
}

Status create_server_on_instance(RunningApp& app, const std::string& server, const std::string& instance,
                                 const std::string& channel) {
  QUOR_TRY(start_creating(app, server, "Standard"));
  const std::string dialog = kOpenDialog;
  // Picked before the address is typed, since the address goes with this choice.
  QUOR_TRY(app.click("Another", dialog + "//label[.//strong[normalize-space()='Another']]"));
  QUOR_TRY(app.type("the instance address", dialog + "//input[@aria-label='Instance address']", instance));
  return finish_creating(app, server, channel);
}

Status create_another_server(RunningApp& app, const std::string& server, const std::string& channel) {
  QUOR_TRY(start_creating(app, server, "Peer to peer"));
  return finish_creating(app, server, channel);
}

Result<std::string> make_invite(RunningApp& app) {
  QUOR_TRY(click_through(app, {{"the server menu", "//button[@title='Server menu']"},
                               {"Invite people…", menu_item("Invite people…")},
                               {"Make invite", button("Make invite")},
                               {"Show as text", button("Show as text")}}));
  // Read while the dialog is still open, as the text area belongs to it.
  auto invite = QUOR_TRY(read_shown(app, "the invite as text", "//textarea[@aria-label='Invite']", "value"));
  // Closed, so that the dialog's backdrop does not take the next clicks.
  QUOR_TRY(app.click("the invite dialog's close button", "//*[@role='dialog']//button[@aria-label='Close']"));
  return invite;
}

Status join_server(RunningApp& app, const std::string& invite, const std::string& server) {
  return join_within(app, "", invite, server);
}

Status join_another_server(RunningApp& app, const std::string& invite, const std::string& server) {
  QUOR_TRY(open_add_server(app));
  // Limited to the dialog, so that fields or buttons of the page behind it are not matched.
  return join_within(app, kOpenDialog, invite, server);
}

Status say(RunningApp& app, const std::string& channel, const std::string& text) {
  // Ends with Enter (U+E007), which sends the message. It does not wait for the message to appear;
  // `message_row` with the same text finds it.
  return app.type("the composer", composer(channel), text + "\uE007");
}

std::string friend_row(const std::string& name) {
  return std::string(kPeopleColumn) + "//button[" + has_class("friend") + " and .//*[" + has_class("name") +
         " and normalize-space()='" + name + "']]";
}

std::string server_crest(const std::string& server) {
  // The comma ends the name: "Team" matches a label starting "Team," but not one starting "Team
  // 2,".
  return std::string(kPeopleColumn) + "//button[starts-with(@aria-label, '" + server + ",')]";
}

std::string own_name(const std::string& name) {
  return "//button[@title='Your profile']//*[" + has_class("name") + " and normalize-space()='" + name + "']";
}

std::string conversation(const std::string& name) { return "//section[@aria-label='Conversation with " + name + "']"; }

std::string conversation_composer(const std::string& name) { return conversation(name) + by_placeholder("Message " + name); }

std::string search_hit(const std::string& text) {
  // Compares the paragraph's whole text, where `message_row` compares one text node, so inner
  // elements that mark the found words do not prevent a match.
  return std::string(kSearchPanel) + "//article[" + has_class("hit") + " and .//p[normalize-space()='" + text + "']]";
}

std::string member_row(const std::string& name) {
  // Takes a text node directly inside the name element, so further elements within it do not spoil
  // the comparison.
  return std::string(kMemberList) + "//li[" + has_class("member") + " and .//*[" + has_class("name") +
         "]/text()[normalize-space()='" + name + "']]";
}

std::string settings_member(const std::string& name, const std::string& role) {
  // The role is part of the match, so the same member is a different locator before and after a
  // change of role. `make_admin` relies on that.
  return std::string(kOpenDialog) + "//section[" + has_class("members") + "]//li[.//span[" + has_class("name") +
         " and normalize-space()='" + name + "'] and .//span[" + has_class("role") + " and normalize-space()='" + role +
         "']]";
}

std::string removed_from_server() {
  return "//section[" + has_class("channel-view") + "]//*[" + has_class("removed") +
         "]//b[normalize-space()='You are no longer in this server.']";
}

Status show_friends(RunningApp& app) {
  return app.click("the Friends button", std::string(kPeopleColumn) + "//button[" + has_class("people") + "]");
}

Result<std::string> own_friend_code(RunningApp& app) {
  QUOR_TRY(show_friends(app));
  QUOR_TRY(app.click("Add somebody", button("+ Add somebody")));
  auto code = QUOR_TRY(read_shown(app, "the own friend code", std::string(kOpenDialog) + "//code[" + has_class("ticket") + "]",
                                  "textContent"));
  QUOR_TRY(app.click("the add-a-friend dialog's close button", std::string(kOpenDialog) + "//button[@aria-label='Close']"));
  return code;
}

Status ask_to_be_friends(RunningApp& app, const std::string& code) {
  QUOR_TRY(show_friends(app));
  QUOR_TRY(app.click("Add somebody", button("+ Add somebody")));
  QUOR_TRY(app.type("their code's field", std::string(kOpenDialog) + "//textarea[@id='their-code']", code));
  // Returns right after the click. `shows_friend` later waits for the dialog to go.
  return app.click("Ask to be friends", button("Ask to be friends"));
}

Status accept_friend(RunningApp& app, const std::string& name) {
  // The name in the heading picks out one person's question, so a question about somebody else is
  // not answered by mistake.
  return app.click("the question whether " + name + " may be a friend",
                   "//*[@role='alertdialog' and .//h2[normalize-space()='Be friends with " + name + "?']]" +
                       button("Accept"));
}

Status shows_friend(RunningApp& app, const std::string& name) {
  // A dialog still open, such as the one `ask_to_be_friends` leaves behind, could take the click
  // on the Friends button.
  QUOR_TRY(app.wait_gone("the open dialog", kOpenDialog));
  QUOR_TRY(show_friends(app));
  QUOR_TRY(app.find(name + " among the friends", friend_row(name)));
  return ok();
}

Status unfriend(RunningApp& app, const std::string& name) {
  QUOR_TRY(show_friends(app));
  QUOR_TRY(app.context_click(name + "'s row", friend_row(name)));
  // The menu entry ends in an ellipsis and the confirming button does not. As both locators
  // compare whole texts, neither can match the other's button.
  return click_through(app, {{"Unfriend…", menu_item("Unfriend…")}, {"Unfriend", button("Unfriend")}});
}

Status open_conversation(RunningApp& app, const std::string& name) {
  QUOR_TRY(show_friends(app));
  QUOR_TRY(app.click(name + "'s row", friend_row(name)));
  QUOR_TRY(app.find("the conversation's composer", conversation_composer(name)));
  return ok();
}

Status say_to(RunningApp& app, const std::string& name, const std::string& text) {
  return app.type("the conversation's composer", conversation_composer(name), text + "\uE007");
}

Status send_new_file(RunningApp& app, const std::string& view, const std::filesystem::path& file,
                     const std::string& contents) {
  {
    // The stream is closed at the end of this block, so the contents are written out before the
    // application is given the path.
    std::ofstream out(file);
    out << contents;
    if (!out) return fail("could not write " + file.string());
  }
  // With WebDriver, typing a path into a file input selects that file, so no dialog opens and
  // `choose_file` is not needed. The path should be absolute.
  return app.type("the composer's file input", view + "//input[@type='file']", file.string());
}

Status download_attachment(RunningApp& app, const std::string& filename) {
  const std::string row = message_row(filename);
  QUOR_TRY(app.click("Download", row + "//button[normalize-space()='Download']"));
  // The Open button in the same row is taken as the sign that the download has finished.
  QUOR_TRY(app.find("Open", row + "//button[normalize-space()='Open']"));
  return ok();
}

Status delete_message(RunningApp& app, const std::string& text) {
  QUOR_TRY(app.context_click("the message", message_row(text)));
  return click_through(app, {{"Delete message…", menu_item("Delete message…")}, {"Delete", button("Delete")}});
}

Status show_members(RunningApp& app) {
  // The list stays open from one server to the next, and its button would close it.
  auto open = app.driver().find_all(kMemberList);
  // A failed lookup counts as a closed list, and the click below then reports its own failure.
  if (open && !open->empty()) return ok();
  return app.click("the members button", "//button[starts-with(@aria-label, 'Members —')]");
}

Status open_server_settings(RunningApp& app) {
  return click_through(app, {{"the server menu", "//button[@title='Server menu']"},
                             {"Server settings…", menu_item("Server settings…")}});
}

Status close_server_settings(RunningApp& app) { return close_dialog(app, "the server settings"); }

Status make_admin(RunningApp& app, const std::string& name) {
  QUOR_TRY(open_server_settings(app));
  // Finds the row by its present role, so this fails for somebody who is already an admin. The
  // wait after it needs the same name with the new role.
  QUOR_TRY(app.click("Make admin", settings_member(name, "Member") + button("Make admin")));
  QUOR_TRY(app.find(name + " as an admin", settings_member(name, "Admin")));
  return close_server_settings(app);
}

Status remove_member(RunningApp& app, const std::string& name) {
  QUOR_TRY(show_members(app));
  QUOR_TRY(app.click("Remove " + name, member_row(name) + "//button[@aria-label='Remove " + name + "']"));
  const std::string question = "//*[@role='alertdialog' and .//h2[normalize-space()='Remove " + name + "?']]";
  QUOR_TRY(app.click("Remove member", question + button("Remove member")));
  // The locator names this one question, so its going means that the answer was taken; the
  // member's row is not checked.
  return app.wait_gone("the question whether to remove " + name, question);
}

Status set_status(RunningApp& app, const std::string& label) {
  // The menu also opens without the status picker, but then has no radio entries, so the second
  // step would fail there.
  return click_through(app, {{"the own card's menu", kOwnCardMenu},
                             {label.c_str(), "//*[@role='menu']//button[@role='menuitemradio' and .//*[normalize-space()='" +
                                                 label + "']]"}});
}

Status set_full_name(RunningApp& app, const std::string& full_name) {
  QUOR_TRY(open_profile(app));
  QUOR_TRY(app.type("the full name field", std::string(kOpenDialog) + by_placeholder("Full name"), full_name));
  QUOR_TRY(app.click("Save", std::string(kOpenDialog) + button("Save")));
  return app.wait_gone("the profile dialog", kOpenDialog);
}

Status search_server(RunningApp& app, const std::string& server, const std::string& words) {
  // Brings the server into view first, because the search button is looked for inside its channel
  // view.
  QUOR_TRY(app.click("the server's crest", server_crest(server)));
  return search_in_panel(app, "//section[" + has_class("channel-view") + "]", "Whole server", "Search messages", words);
}

Status search_conversation(RunningApp& app, const std::string& name, const std::string& words) {
  // Does not open the conversation itself; `open_conversation` must have done so, or the search
  // button is not found.
  return search_in_panel(app, conversation(name), "This chat",
                         "Search this conversation", words);
}

Result<std::string> own_account_id(RunningApp& app) {
  QUOR_TRY(open_profile(app));
  auto id = QUOR_TRY(read_shown(app, "the account key", std::string(kOpenDialog) + "//code[" + has_class("id") + "]",
                                "textContent"));
  QUOR_TRY(close_dialog(app, "the profile dialog"));
  return id;
}

Result<std::string> offer_pairing(RunningApp& app) {
  // Pairing runs across two copies: this one offers the code, the other calls `use_a_code` and
  // `link_this_device`, this one answers the digits with `answer_device`, and the other ends with
  // `finish_device_setup`.
  QUOR_TRY(open_profile(app));
  QUOR_TRY(app.click("Add another device", std::string(kOpenDialog) + button("Add another device")));
  auto ticket = QUOR_TRY(read_shown(app, "the pairing code", std::string(kOpenDialog) + "//textarea[@aria-label='Pairing code']",
                                    "value"));
  // The offer stands with the dialog closed; its question comes wherever the user is.
  QUOR_TRY(close_dialog(app, "the profile dialog"));
  return ticket;
}

Status use_a_code(RunningApp& app) { return app.click("Use a code", button("Already have an account? Use a code")); }

Result<std::string> link_this_device(RunningApp& app, const std::string& ticket) {
  // Replaces the old text, so the function can be called again after a refused code.
  QUOR_TRY(retype(app, "the pairing code field", "//textarea[@aria-label='Pairing code']", ticket));
  QUOR_TRY(app.click("Link this device", button("Link this device")));
  return read_shown(app, "the confirmation code", "//p[@aria-label='Confirmation code']", "textContent");
}

Status answer_device(RunningApp& app, const std::string& digits, bool allow) {
  // Matches the question by its digits, so a device showing another code is neither allowed nor
  // denied.
  const std::string question =
      "//*[@role='alertdialog' and .//*[@aria-label='Confirmation code' and normalize-space()='" + digits + "']]";
  QUOR_TRY(app.click("the question whether the device showing " + digits + " may join",
                     question + button(allow ? "Allow" : "Deny")));
  return app.wait_gone("the question", question);
}

Status finish_device_setup(RunningApp& app) {
  // Either ending will do: ready, or still catching up in the background. The limit is four
  // minutes, as the first copy of the data may take long.
  QUOR_TRY(app.find("the device set up or catching up in the background",
                    "//*[@role='progressbar']/following-sibling::p[starts-with(normalize-space(), 'This device is ready') or "
                    "starts-with(normalize-space(), 'Still catching up in the background')]",
                    std::chrono::minutes(4)));
  return app.click("Done", button("Done"));
}

Status open_settings(RunningApp& app, const std::string& section) {
  return click_through(app, {{"the own card's menu", kOwnCardMenu},
                             {"Settings", "//*[@role='menu']//button[@role='menuitem' and .//*[normalize-space()='Settings']]"},
                             {section.c_str(), std::string(kSettings) + "//nav//button[@aria-label='" + section + "']"}});
}

Status close_settings(RunningApp& app) {
  QUOR_TRY(app.click("Close settings", std::string(kSettings) + "//button[@aria-label='Close settings']"));
  return app.wait_gone("the settings", kSettings);
}

Status save_backup(RunningApp& app, const std::filesystem::path& file, const std::string& passphrase) {
  const std::string settings = kSettings;
  // Set before the button opens the save dialog: a portal with no choice waiting answers as if the
  // user had cancelled.
  app.choose_file(file);
  QUOR_TRY(app.type("the passphrase field", settings + by_placeholder("At least 8 characters"), passphrase));
  QUOR_TRY(app.type("the passphrase's second field",
                    settings + "//label[contains(normalize-space(), 'And again')]//input", passphrase));
  QUOR_TRY(app.click("Save backup…", settings + button("Save backup…")));
  // Waits for the notice, as the click alone does not show that the file was written.
  QUOR_TRY(app.find("the backup saved",
                    settings + "//p[" + has_class("notice") + " and starts-with(normalize-space(), 'Saved.')]"));
  return ok();
}

Status open_backup(RunningApp& app, const std::filesystem::path& file, const std::string& passphrase) {
  const std::string settings = kSettings;
  app.choose_file(file);
  QUOR_TRY(app.click("Choose a file…", settings + button("Choose a file…")));
  // The page shows the bare name, so "/tmp/x/my.backup" is awaited as "my.backup". This also
  // confirms that the dialog's answer has arrived before the passphrase is typed.
  QUOR_TRY(app.find("the chosen file", settings + "//span[" + has_class("file") + " and normalize-space()='" +
                                           file.filename().string() + "']"));
  QUOR_TRY(retype(app, "its passphrase field", settings + "//label[contains(normalize-space(), 'Its passphrase')]//input",
                  passphrase));
  // Does not wait for the outcome, so a caller can test a wrong passphrase as well as a right one,
  // and call again after a refusal.
  return app.click("Open it", settings + button("Open it"));
}

}  // namespace quor::testing::shell
