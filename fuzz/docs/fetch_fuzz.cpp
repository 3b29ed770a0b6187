// Fetching an entry's content as the document engine does: from the peers
// that should hold it, one after another, resuming what an earlier one left.
// The first peer's answer is edited by the input, the second answers what it
// is asked, as a provider does: whatever the first sent, the content ends up
// whole and as it was written.
#include <cstdlib>

#include "fuzz/blobs/replay.h"
#include "platform/blobs/downloader.h"
#include "platform/docs/fetch.h"

namespace {

using namespace quor;
namespace blobs = platform::blobs;

struct World {
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 1}};
  std::filesystem::path dir = fuzz::fresh_dir("quor-docs-fetch-fuzz");
  fuzz::GoodAnswer good{rt, dir / "there"};
  std::shared_ptr<blobs::Store> here = *blobs::Store::open(dir / "here");
  blobs::NodeId liar{1}, honest{2};
  Bytes first_answer;
  std::shared_ptr<blobs::Downloader> downloader = std::make_shared<blobs::Downloader>(
      here,
      [this](const blobs::NodeId& node) -> platform::runtime::Task<Result<std::shared_ptr<blobs::Link>>> {
        if (node == liar) co_return std::shared_ptr<blobs::Link>(std::make_shared<fuzz::ReplayLink>(first_answer));
        co_return std::shared_ptr<blobs::Link>(std::make_shared<fuzz::HonestLink>(good.there));
      },
      blobs::NodeId{3}, blobs::DownloaderOptions{.step_timeout = std::chrono::milliseconds(100)});
  platform::docs::ContentFetcher fetch = platform::docs::blob_fetcher(downloader);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World;  // lives for the whole run
  world->first_answer = fuzz::edit(world->good.answer, ByteView(data, size));
  auto fetched = world->rt.block_on(world->fetch(world->good.hash, world->good.content.size(), {world->liar, world->honest}));
  auto stored = world->here->read(world->good.hash);
  if (!fetched || !stored || *stored != world->good.content) std::abort();
  (void)world->here->remove(world->good.hash);
  (void)world->here->collect_garbage();
  return 0;
}
