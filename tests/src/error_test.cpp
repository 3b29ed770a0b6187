/*
 * Checks how an AppError is shown and how a plain Error turns into one. Named kinds put their
 * prefix before the message, while an Error converts to kOther, whose text is its outermost
 * message and whose source() leads to the causes.
 */
#include "src/error.h"

#include <gtest/gtest.h>

namespace quor::error {
namespace {

TEST(AppErrorTest, DisplayRules) {
  Error deep = Error("permission denied (os error 13)").context("writing settings.json");
  struct Case {
    AppError error;
    std::string display;
    bool has_source;
  } cases[] = {
      {AppError::not_found("that server is not on this device"),
       "not found: that server is not on this device", false},
      {AppError::permission_denied("only the owner can do that"),
       "permission denied: only the owner can do that", false},
      // Other shows the outermost message only; the causes stay for logs.
      {AppError(deep), "writing settings.json", true},
      {AppError(Error("invalid server id")), "invalid server id", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.source() != nullptr, c.has_source) << c.display;
  }
}

TEST(AppErrorTest, OtherAddsNoLevelToTheChain) {
  // The outer message becomes the AppError's own, so source() must go straight to "disk full",
  // with nothing below it.
  Error deep = Error("disk full").context("writing settings.json");
  AppError e(deep);
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->message(), "disk full");
  EXPECT_EQ(e.source()->source(), nullptr);
}

AppResult<int> step(bool ok_step) {
  if (!ok_step) return fail("could not reach the VPS");
  return 7;
}

AppResult<int> command(bool ok_step) {
  // On failure QUOR_TRY returns from command() at once and passes the error on; on success it
  // yields 7, and the caller gets 8.
  int v = QUOR_TRY(step(ok_step));
  return v + 1;
}

TEST(AppErrorTest, GeneralFailuresConvertAndForward) {
  EXPECT_EQ(command(true).value(), 8);
  auto failed = command(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::kOther);
  EXPECT_EQ(failed.error().display(), "could not reach the VPS");
}

}  // namespace
}  // namespace quor::error
