// What the blob benchmarks share: a file of random bytes, and the floor of a
// file's transfer, a verified blob transfer between two stores on loopback.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/blobs/client.h"
#include "platform/blobs/provider.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"

namespace quor::bench {

// `bytes` of random bytes from `seed`: another seed, another blob.
inline void make_random_file(const std::filesystem::path& path, std::uint64_t bytes, std::uint64_t seed = 42) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t done = 0; done < bytes; done += 8 * block.size()) {
    for (auto& w : block) w = rng();
    std::size_t n = std::min<std::uint64_t>(bytes - done, 8 * block.size());
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
  }
}

// The blob over a QUIC connection between two endpoints on loopback,
// checked group by group as it arrives. The serving endpoint runs on
// `serving_ex`, a run time of its own, as another node's would.
inline platform::runtime::Task<Result<platform::blobs::Fetched>> blob_copy(std::shared_ptr<platform::blobs::Store> from,
                                                                           std::shared_ptr<platform::blobs::Store> to,
                                                                           platform::blobs::Hash hash,
                                                                           platform::runtime::Executor serving_ex) {
  namespace blobs = platform::blobs;
  namespace net = platform::net;
  auto ex = co_await platform::runtime::current_executor();
  net::EndpointOptions options;
  options.bind_addr = "127.0.0.1:0";
  auto serving = co_await net::Endpoint::bind(serving_ex, options);
  auto server = QUOR_CO_TRY(std::move(serving));
  net::EndpointOptions client_options;
  client_options.bind_addr = "127.0.0.1:0";
  auto asking = co_await net::Endpoint::bind(ex, client_options);
  auto client = QUOR_CO_TRY(std::move(asking));
  auto router = net::Router::Builder(server)
                    .accept(blobs::kAlpn, std::make_shared<blobs::BlobProtocol>(blobs::Provider::create(from)))
                    .spawn();
  net::NodeAddr addr;
  addr.node_id = server.node_id();
  addr.direct_addresses = server.bound_sockets();
  std::string alpn = blobs::kAlpn;
  auto connected = co_await client.connect(addr, alpn);
  auto connection = QUOR_CO_TRY(std::move(connected));
  blobs::QuicLink link(connection);
  auto fetched = co_await blobs::fetch(link, *to, hash);
  link.close();
  (void)co_await router.shutdown();
  co_await client.close();
  co_await server.close();
  co_return fetched;
}

}  // namespace quor::bench
