// A carrier that answers the join only after 10.5 s: the join gives up at
// its 10 s with nothing left behind.
#include <gtest/gtest.h>

#include "tests/src/p2p/voice/carrier_fixture.h"

namespace quor::p2p::voice {
namespace {

using quor::testing::CarrierFault;
using testing::CarriedCallTest;

TEST_F(CarriedCallTest, ACarrierThatAnswersAfterTenSecondsIsGivenUp) {
  vps->carrier().set_fault(CarrierFault::kLateRoom);
  auto joined = join(m);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message(), "the call's forwarder did not answer in time");
  EXPECT_FALSE(voice(m).carried_channel());
  EXPECT_FALSE(voice(m).audio_running());
  EXPECT_FALSE(voice(m).current().channel_id);
}

}  // namespace
}  // namespace quor::p2p::voice
