// A person's first steps in the application, through its views as a user
// takes them, and the XPath forms that find what they look at. The
// end-to-end run checks each step; its benchmark takes them to get to a
// shared channel.
#pragma once

#include <string>

#include "core/result.h"
#include "tests/support/shell/running_app.h"

namespace quor::testing::shell {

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
// Makes an invite to the open server, shows it as text, reads it and closes
// the dialog.
Result<std::string> make_invite(RunningApp& app);
// Pastes the invite on the join tab; done when the server shows.
Status join_server(RunningApp& app, const std::string& invite, const std::string& server);
// Types `text` into the channel's composer and presses Enter.
Status say(RunningApp& app, const std::string& channel, const std::string& text);

}  // namespace quor::testing::shell
