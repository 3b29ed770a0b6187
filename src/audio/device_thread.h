// Detached, named threads for opening devices; included by devices.h.
#pragma once

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace quor::audio {

template <class Body>
bool spawn_device_thread(const char* name, Body body) {
  try {
    std::thread thread([name, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name);
      body();
    });
    // Never joined: the thread ends on its own once its stream closes.
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace quor::audio
