// Spoken test audio: espeak-ng says a sentence and sox turns it into 48 kHz
// mono, the rate the voice pipeline works at.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "tests/support/audio/wav.h"

namespace quor::testing::audio {

// True when espeak-ng and sox can be run.
bool speech_tools_present();

// `text` spoken at `rate` Hz, mono; files go under `dir`.
Result<Wav> speech(const std::string& text, const std::filesystem::path& dir, std::uint32_t rate = 48000);

}  // namespace quor::testing::audio
