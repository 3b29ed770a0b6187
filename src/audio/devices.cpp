/*
 * Lists audio devices, picks the one to open, and waits for the answer of the thread that opens
 * it. The names shown to the user are also the key by which a saved choice is found again, so
 * listing and choosing both go through the same merging of devices that share a name. A chosen
 * device that is gone gives way to the default; only a missing default makes choosing fail.
 */
#include "src/audio/devices.h"

#include <algorithm>

#include "formats/json/writer.h"
#include "src/logging.h"

namespace quor::audio {
namespace {

struct DirectionTexts {
  const char* not_found;
  const char* none;
};

Result<Device> choose(platform::audio::Host& host, const std::optional<std::string>& name, Direction direction,
                      DirectionTexts texts) {
  // No name means the default is wanted, so nothing is logged; a failed listing is treated like a
  // name that is not found.
  if (name) {
    if (auto devices = host.devices(direction)) {
      for (auto& [shown, device] : named_devices(host, *devices, direction))
        if (shown == *name) return device;
    }
    logging::warn(kLogTarget, texts.not_found, {{"name", *name}});
  }
  auto fallback = host.default_device(direction);
  if (!fallback) return fail(texts.none);
  return *fallback;
}

std::vector<std::string> names(platform::audio::Host& host, Direction direction) {
  std::vector<std::string> out;
  auto devices = host.devices(direction);
  if (!devices) return out;
  for (auto& entry : named_devices(host, *devices, direction)) out.push_back(std::move(entry.first));
  return out;
}

}  // namespace

std::vector<std::pair<std::string, Device>> named_devices(platform::audio::Host& host,
                                                          const std::vector<Device>& devices, Direction direction) {
  std::vector<std::pair<std::string, Device>> out;
  // Runs parallel to out: counts[i] is the configuration count of the device kept in out[i].
  std::vector<std::size_t> counts;
  for (const auto& device : devices) {
    auto count = host.configuration_count(device, direction);
    // Devices that cannot be asked, or that offer no configuration in this direction, are left
    // out, so they can be neither listed nor chosen by name.
    if (!count || *count == 0) continue;
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == device.name; });
    if (same == out.end()) {
      out.emplace_back(device.name, device);
      counts.push_back(*count);
      continue;
    }
    std::size_t at = static_cast<std::size_t>(same - out.begin());
    // The device with more configurations takes over the name but keeps its place in the list; a
    // tie keeps the earlier one. Counts of 2, 5 and 5 under one name leave the second device.
    if (*count > counts[at]) {
      same->second = device;
      counts[at] = *count;
    }
  }
  return out;
}

Result<Device> choose_input(platform::audio::Host& host, const std::optional<std::string>& name) {
  return choose(host, name, Direction::kInput,
                {"chosen microphone not found, using the default", "no microphone is available"});
}

Result<Device> choose_output(platform::audio::Host& host, const std::optional<std::string>& name) {
  return choose(host, name, Direction::kOutput,
                {"chosen speakers not found, using the default", "no speakers are available"});
}

Status wait_for_devices(AnswerReceiver& answer, std::string_view what, std::chrono::milliseconds limit) {
  auto got = answer.recv_for(limit);
  switch (got.outcome) {
    case AnswerReceiver::Outcome::kValue:
      return std::move(*got.value);
    case AnswerReceiver::Outcome::kTimedOut:
      logging::warn(kLogTarget, "an audio device did not open in time",
                    {{"what", std::string(what)}, {"seconds", std::to_string(limit.count() / 1000)}});
      return fail(std::string(what) +
                  " did not respond. Something else may be using it, or it may have been disconnected — check the "
                  "device and try again.");
    // The sending side is gone without an answer, so waiting longer would bring none.
    case AnswerReceiver::Outcome::kClosed:
      break;
  }
  return fail("the thread opening " + std::string(what) + " stopped before it started");
}

DeviceList list_devices(platform::audio::Host& host) {
  DeviceList list;
  list.inputs = names(host, Direction::kInput);
  list.outputs = names(host, Direction::kOutput);
  // Asked for separately from the lists; with no default device the field stays empty rather than
  // failing the whole listing.
  if (auto d = host.default_device(Direction::kInput)) list.default_input = d->name;
  if (auto d = host.default_device(Direction::kOutput)) list.default_output = d->name;
  return list;
}

std::string encode_device_list(const DeviceList& list) {
  formats::json::Writer w;
  auto strings = [&w](const std::vector<std::string>& items) {
    w.begin_array();
    for (const auto& s : items) w.string(s);
    w.end_array();
  };
  auto optional = [&w](const std::optional<std::string>& s) {
    // A missing default is written as null, so the key is present either way: with no devices the
    // text holds two empty arrays and two nulls.
    if (s) w.string(*s);
    else w.null();
  };
  w.begin_object();
  w.key("inputs");
  strings(list.inputs);
  w.key("outputs");
  strings(list.outputs);
  w.key("defaultInput");
  optional(list.default_input);
  w.key("defaultOutput");
  optional(list.default_output);
  w.end_object();
  return std::move(w).take();
}

}  // namespace quor::audio
