// A person's first steps in the application, through its views as a user
// takes them, and the XPath forms that find what they look at. The
// end-to-end run checks each step; its benchmark takes them to get to a
// shared channel.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "tests/support/shell/running_app.h"

namespace quor::testing::shell {

// An XPath test for one of an element's classes, as a whole word (the page
// adds its own scoping classes beside them).
std::string has_class(const std::string& name);
// A button by its visible text, once it can be pressed.
std::string button(const std::string& text);
// A text field by its placeholder (which may hold an apostrophe).
std::string by_placeholder(const std::string& text);
// The message row that shows `text` as one run of text, so an edited
// message's "(edited)" beside it does not hide it.
std::string message_row(const std::string& text);
// An item of the open context menu.
std::string menu_item(const std::string& label);
// The composer of the channel `channel`.
std::string composer(const std::string& channel);

// Picks a name on the welcome screen; done when create-or-join is offered.
Status create_account(RunningApp& app, const std::string& name);
// Creates a server and a text channel in it; done when the channel's
// composer shows.
Status create_server(RunningApp& app, const std::string& server, const std::string& channel);
// Opens the add-a-server dialog from the crest gutter.
Status open_add_server(RunningApp& app);
// Creates a server on the Standard instance at `instance`, typed as another
// instance's address, and a text channel in it; done when the channel's
// composer shows.
Status create_server_on_instance(RunningApp& app, const std::string& server, const std::string& instance,
                                 const std::string& channel);
// Creates a peer-to-peer server from the add-a-server dialog, for one who
// already has servers, and a text channel in it; done when the channel's
// composer shows.
Status create_another_server(RunningApp& app, const std::string& server, const std::string& channel);
// Makes an invite to the open server, shows it as text, reads it and closes
// the dialog.
Result<std::string> make_invite(RunningApp& app);
// Pastes the invite on the join tab; done when the server shows.
Status join_server(RunningApp& app, const std::string& invite, const std::string& server);
// The same from the add-a-server dialog, for one who already has servers.
Status join_another_server(RunningApp& app, const std::string& invite, const std::string& server);
// Types `text` into the channel's composer and presses Enter.
Status say(RunningApp& app, const std::string& channel, const std::string& text);

// A friend's row in the main window's friends column, by the name they picked.
std::string friend_row(const std::string& name);
// The composer of the direct conversation with `name`.
std::string conversation_composer(const std::string& name);
// A server's crest in the crest gutter.
std::string server_crest(const std::string& server);
// The own card, showing `name` as the user's.
std::string own_name(const std::string& name);
// The open direct conversation with `name`.
std::string conversation(const std::string& name);
// A hit of the open message search that shows `text`.
std::string search_hit(const std::string& text);

// A member's row in the open server's member list, by the name they picked.
std::string member_row(const std::string& name);
// A row of the member list in the open server settings that shows `name`
// (with " (you)" for the user's own) and the role label `role`.
std::string settings_member(const std::string& name, const std::string& role);
// The open channel's notice that this device was removed from its server.
std::string removed_from_server();

// Opens the open server's member list, unless it shows already.
Status show_members(RunningApp& app);
// Opens the open server's settings from its menu, and closes them.
Status open_server_settings(RunningApp& app);
Status close_server_settings(RunningApp& app);
// In the open server's settings, makes `name` an admin; done when their row
// says so and the settings have closed.
Status make_admin(RunningApp& app, const std::string& name);
// Removes `name` from the open server with the button on their row in the
// member list, confirming; done when the question has closed.
Status remove_member(RunningApp& app, const std::string& name);
// Opens the friends column from the crest gutter.
Status show_friends(RunningApp& app);
// Opens the add-a-friend dialog, reads the user's own friend code from it
// and closes it.
Result<std::string> own_friend_code(RunningApp& app);
// Pastes a friend's code in the add-a-friend dialog and asks. The answer
// comes when the other side has decided; the dialog closes on a yes.
Status ask_to_be_friends(RunningApp& app, const std::string& code);
// Waits for the question whether `name` may become a friend and accepts.
Status accept_friend(RunningApp& app, const std::string& name);
// Waits for any dialog to close, then for `name` in the friends column.
Status shows_friend(RunningApp& app, const std::string& name);
// Ends the friendship with `name` from their row's context menu, confirming.
Status unfriend(RunningApp& app, const std::string& name);
// Opens the direct conversation with `name` from the friends column; done
// when its composer shows.
Status open_conversation(RunningApp& app, const std::string& name);
// Types `text` into the conversation with `name` and presses Enter.
Status say_to(RunningApp& app, const std::string& name, const std::string& text);
// Writes `contents` to `file` and gives it to the file input of the
// composer inside `view` (empty: the one on the page).
Status send_new_file(RunningApp& app, const std::string& view, const std::filesystem::path& file,
                     const std::string& contents);
// Downloads the attachment of the message row that shows `filename`; done
// when its "Open" appears.
Status download_attachment(RunningApp& app, const std::string& filename);
// Deletes the message that shows `text` from its context menu, confirming.
Status delete_message(RunningApp& app, const std::string& text);
// Picks the status labelled `label` in the own card's menu.
Status set_status(RunningApp& app, const std::string& label);
// Sets the full name in the profile dialog, opened from the own card's menu,
// and saves.
Status set_full_name(RunningApp& app, const std::string& full_name);
// Opens `server` and searches all of it for `words`.
Status search_server(RunningApp& app, const std::string& server, const std::string& words);
// Searches the open conversation with `name` for `words`.
Status search_conversation(RunningApp& app, const std::string& name, const std::string& words);

// Reads the account key from the profile dialog and closes it.
Result<std::string> own_account_id(RunningApp& app);
// Offers to add another device from the profile dialog, reads the pairing
// code it shows and closes the dialog; the offer stands.
Result<std::string> offer_pairing(RunningApp& app);
// On the welcome screen, goes to linking this device to an account.
Status use_a_code(RunningApp& app);
// There, links this device with the pairing code `ticket`; answers the six
// digits it shows while the other device is asked.
Result<std::string> link_this_device(RunningApp& app, const std::string& ticket);
// Allows or denies the device whose question shows `digits`.
Status answer_device(RunningApp& app, const std::string& digits, bool allow);
// Waits until a linked device is set up, or goes on catching up in the
// background, and leaves the progress.
Status finish_device_setup(RunningApp& app);

// Opens the settings from the own card's menu at the section titled `section`.
Status open_settings(RunningApp& app, const std::string& section);
// Closes the settings.
Status close_settings(RunningApp& app);
// In the open backup settings: saves a backup locked with `passphrase`,
// picking `file` in the save dialog; done when the section says it is saved.
Status save_backup(RunningApp& app, const std::filesystem::path& file, const std::string& passphrase);
// In the open backup settings: picks `file` in the open dialog and opens it
// with `passphrase`; what it holds, or why not, shows next.
Status open_backup(RunningApp& app, const std::filesystem::path& file, const std::string& passphrase);

}  // namespace quor::testing::shell
