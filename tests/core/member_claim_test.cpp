/*
 * Checks which writer may claim a member entry for an account. Without a certificate the writer
 * must be the account itself; with one, it must be the device that the account certified.
 */
#include <gtest/gtest.h>

#include "core/master.h"
#include "core/schema.h"

namespace quor::core::schema {
namespace {

using master::MasterKey;

TEST(MemberClaim, WithoutCertificateOnlyTheAccountItself) {
  const MemberEntry entry{.username = "ann"};
  EXPECT_TRUE(member_claim_is_valid("acct", "acct", entry));
  EXPECT_FALSE(member_claim_is_valid("acct", "other", entry));
  // Ids are compared as exact text, so a difference in case is a mismatch.
  EXPECT_FALSE(member_claim_is_valid("acct", "ACCT", entry));
}

TEST(MemberClaim, WithCertificateTheCertifiedDeviceOfThatAccount) {
  const auto key = MasterKey::generate();
  const auto other = MasterKey::generate();
  const std::string device(64, 'd');
  MemberEntry entry{.username = "ann"};
  entry.device_cert = key.certify(device, "laptop", 5);
  EXPECT_TRUE(member_claim_is_valid(key.account_id(), device, entry));
  // The account's own key writing is not enough once a certificate is attached.
  EXPECT_FALSE(member_claim_is_valid(key.account_id(), key.account_id(), entry));
  EXPECT_FALSE(member_claim_is_valid(key.account_id(), std::string(64, 'e'), entry));
  EXPECT_FALSE(member_claim_is_valid(other.account_id(), device, entry));

  // The device matches, but another account signed the certificate.
  entry.device_cert = other.certify(device, "laptop", 5);
  EXPECT_FALSE(member_claim_is_valid(key.account_id(), device, entry));

  entry.device_cert = key.certify(device, "laptop", 5);
  // The name is changed after signing, so the signature must cover it as well as the device id.
  entry.device_cert->device_name = "tampered";
  EXPECT_FALSE(member_claim_is_valid(key.account_id(), device, entry));
}

}  // namespace
}  // namespace quor::core::schema
