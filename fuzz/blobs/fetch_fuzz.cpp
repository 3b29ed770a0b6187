// A peer's answer to a fetch as the receiving side reads it: the framed
// header with its claimed size and groups, then the tree pairs and groups,
// edited by the input. Only checked groups are kept, and a blob that
// completes is the one asked for.
#include <cstdlib>

#include "fuzz/blobs/replay.h"
#include "platform/blobs/client.h"

namespace {

using namespace quor;

struct World {
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 1}};
  std::filesystem::path dir = fuzz::fresh_dir("quor-fetch-fuzz");
  fuzz::GoodAnswer good{rt, dir / "there"};
  std::shared_ptr<platform::blobs::Store> here = *platform::blobs::Store::open(dir / "here");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World;  // lives for the whole run
  fuzz::ReplayLink link(fuzz::edit(world->good.answer, ByteView(data, size)));
  auto fetched = world->rt.block_on(
      platform::blobs::fetch(link, *world->here, world->good.hash, {}, std::chrono::milliseconds(100)));
  if (fetched && fetched->complete) {
    auto stored = world->here->read(world->good.hash);
    if (!stored || *stored != world->good.content) std::abort();
  }
  // Each input starts from nothing held.
  (void)world->here->remove(world->good.hash);
  (void)world->here->collect_garbage();
  return 0;
}
