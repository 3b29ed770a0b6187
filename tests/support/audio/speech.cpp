#include "tests/support/audio/speech.h"

#include <cstdlib>

namespace quor::testing::audio {

bool speech_tools_present() {
  return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0;
}

Result<Wav> speech(const std::string& text, const std::filesystem::path& dir, std::uint32_t rate) {
  // The text is ours (no quotes in it); the paths are the test's own folder.
  auto raw = dir / "espeak.wav";
  auto out = dir / "speech.wav";
  std::string say = "espeak-ng -w '" + raw.string() + "' \"" + text + "\" >/dev/null 2>&1";
  if (std::system(say.c_str()) != 0) return fail("espeak-ng failed");
  std::string convert = "sox '" + raw.string() + "' -r " + std::to_string(rate) + " -c 1 -b 16 '" + out.string() +
                        "' >/dev/null 2>&1";
  if (std::system(convert.c_str()) != 0) return fail("sox failed");
  return read_wav(out);
}

}  // namespace quor::testing::audio
