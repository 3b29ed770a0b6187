// What the interface may know of this computer: the processor model and how
// many threads the process can run at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/replies.h"

namespace quor::machine {

MachineInfo info();

// The processor model in /proc/cpuinfo text: "model name", else "Hardware",
// else empty.
std::string cpu_model(std::string_view cpuinfo);

}  // namespace quor::machine
