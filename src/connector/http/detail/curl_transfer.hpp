#pragma once

#include <curl/curl.h>

#include "connector/http/transfer_loop.hpp"

// The side of the transfer loop that speaks libcurl, for the HTTP code of this folder only:
// everything above it sees the loop without libcurl's types.
namespace ordalo::connector {

// A configured easy handle and what to do once curl is done with it.
class TransferLoop::Transfer {
 public:
  virtual ~Transfer() = default;
  virtual CURL* handle() = 0;
  // Runs on the loop thread after the handle has left the loop. It must return quickly and
  // never wait for another transfer: every transfer shares this thread.
  virtual void finished(CURLcode outcome) = 0;
};

}  // namespace ordalo::connector
