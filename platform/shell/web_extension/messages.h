// Names of the messages the web extension sends the application.
#pragma once

namespace quor::platform::shell::web_extension {

// A boolean: whether pages in that web process can encode video.
inline constexpr char kVideoEncodingMessage[] = "video-encoding";

}  // namespace quor::platform::shell::web_extension
