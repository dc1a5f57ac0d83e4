// Discovery replies as they arrive from the network, checked against one fixed probe. A reply
// that is accepted must name the sender's address, never its own, and an identifier that is the
// fingerprint of the certificate it carries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "connector/trust/certificate_fingerprint.hpp"
#include "connector/discovery/discovery_packet.hpp"

namespace {

// The probe the seed replies answer (fuzz/corpus/discovery_packet_fuzz).
constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kMode = "production";
constexpr ordalo::connector::Ipv4Address kSender = {192, 168, 178, 20};

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "accepted reply breaks a promise: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ordalo::connector;
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const auto found = validate_candidate_packet(datagram, kNonce, kSender, kMode);
  if (!found) return 0;
  if (datagram.size() > kDatagramSize) fault("longer than a datagram");
  if (found->address != "https://192.168.178.20:4004") fault("address is not the sender's");
  if (found->server_id.size() != 32 ||
      found->server_id.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    fault("identifier is not 32 lower-case hexadecimal digits");
  }
  if (certificate_fingerprint(found->ca_pem) != found->server_id) {
    fault("identifier is not the certificate's fingerprint");
  }
  return 0;
}
