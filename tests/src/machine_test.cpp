/*
 * Checks that a CPU model is picked out of cpuinfo text passed in as a string, and that the
 * description of the running machine counts at least one thread.
 */
#include "src/machine.h"

#include <gtest/gtest.h>

namespace quor::machine {
namespace {

TEST(MachineTest, CpuModelFromCpuinfo) {
  struct Case {
    // The first row has a tab, CRLF line ends and trailing blanks, so the value must come back
    // trimmed.
    std::string_view name, text, model;
  } cases[] = {
      {"model name", "processor\t: 0\r\nmodel name\t: Intel(R) Xeon(R)  \r\n", "Intel(R) Xeon(R)"},
      {"empty first value skipped", "model name :\nmodel name : AMD EPYC\n", "AMD EPYC"},
      {"hardware fallback", "Processor : ARMv7\nHardware : BCM2835\n", "BCM2835"},
      {"key is case sensitive", "Model Name : X\n", ""},
      {"no colon", "model name AMD\n", ""},
      {"nothing", "", ""},
      {"model wins over hardware", "Hardware : H\nmodel name : M\n", "M"},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_model(c.text), c.model) << c.name;
}

TEST(MachineTest, InfoCountsThreads) {
  MachineInfo m = info();
  EXPECT_GE(m.threads, 1u);
}

}  // namespace
}  // namespace quor::machine
