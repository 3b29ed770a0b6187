// Signs files with the real minisign tool: a password-less key pair in a
// temporary folder, signatures in the tool's own file format.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/state/temp_dir.h"

namespace quor::testing {

class MinisignTool {
 public:
  // Makes a key pair named `name` ("k" gives k.pub and k.sec).
  explicit MinisignTool(std::string name = "k") : name_(std::move(name)) {
    int rc = run("minisign -G -W -p " + q(file(".pub")) + " -s " + q(file(".sec")) + " >/dev/null 2>&1");
    EXPECT_EQ(rc, 0) << "the minisign tool is needed (scripts/install-deps installs it)";
    public_key_file_ = read_text(file(".pub"));
  }

  // The public key file's text: a comment line and the key line.
  const std::string& public_key_file() const { return public_key_file_; }

  // Signs `content` as a file named `name` and answers the signature file's
  // text; `options` go to the tool ("-l" for a legacy signature).
  std::string sign(const std::string& name, const std::string& content, const std::string& options = "") {
    write_text(dir_ / name, content);
    int rc = run("minisign -S " + options + " -s " + q(file(".sec")) + " -m " + q(dir_ / name) +
                 " -t 'release manifest' >/dev/null 2>&1");
    EXPECT_EQ(rc, 0);
    return read_text(dir_ / (name + ".minisig"));
  }

 private:
  static int run(const std::string& command) { return std::system(command.c_str()); }
  static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  std::filesystem::path file(const char* suffix) const { return dir_ / (name_ + suffix); }

  TempDir dir_;
  std::string name_;
  std::string public_key_file_;
};

}  // namespace quor::testing
