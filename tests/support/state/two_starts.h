// Two processes starting at once on a fresh profile, as two launches of the
// application do: each reads or creates the same key file, and both must go
// on with the key that ends up on disk.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/bytes.h"

namespace quor::testing {

// `start` reads or creates the key at the path it is given and returns what
// the process goes on with (its secret); a failure returns nothing. Runs
// `rounds` races, each on a fresh path below `dir`, the two sides let go at
// the same moment; returns how many rounds left a side holding a key other
// than the one on disk.
inline int rounds_with_two_keys(const std::filesystem::path& dir, int rounds,
                                const std::function<Bytes(const std::filesystem::path&)>& start) {
  int disagreeing = 0;
  for (int round = 0; round < rounds; ++round) {
    auto path = dir / ("round-" + std::to_string(round)) / "key";
    int go[2], result[2];
    if (::pipe(go) != 0 || ::pipe(result) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
      char byte;
      (void)!::read(go[0], &byte, 1);
      Bytes mine = start(path);
      (void)!::write(result[1], mine.data(), mine.size());
      ::_exit(0);
    }
    (void)!::write(go[1], "g", 1);
    Bytes mine = start(path);
    ::close(result[1]);
    Bytes theirs;
    std::uint8_t buf[256];
    for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;) theirs.insert(theirs.end(), buf, buf + n);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {go[0], go[1], result[0]}) ::close(fd);
    std::ifstream in(path, std::ios::binary);
    Bytes on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (mine != on_disk || theirs != on_disk) ++disagreeing;
  }
  return disagreeing;
}

}  // namespace quor::testing
