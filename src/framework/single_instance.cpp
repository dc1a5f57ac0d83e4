#include "framework/single_instance.hpp"

#include "platform/process.hpp"
#include "platform/regular_file.hpp"
#include "platform/user_folders.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/crypto.hpp"

namespace ordalo::framework::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

// A message of a later start is small; the limits only keep a broken client from making the
// running instance allocate without bound.
constexpr std::uint32_t kMaxArguments = 4096;
constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
// How long the running instance gives a connected later start to send its message.
constexpr auto kReadTimeout = std::chrono::seconds(5);
// The later start is already waiting for the receipt, so sending it never has to wait long.
constexpr auto kReceiptSendTimeout = std::chrono::seconds(1);
constexpr char kReceiptByte = 1;

// Wire form: the number of arguments, each argument, then the working folder; every count and
// length as four bytes, most significant first. Arguments travel as raw bytes, whatever their
// encoding.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

void append_text(std::string& out, std::string_view text) {
  append_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

std::string encode(const Message& message) {
  std::string out;
  append_u32(out, static_cast<std::uint32_t>(message.argv.size()));
  for (const std::string& argument : message.argv) {
    append_text(out, argument);
  }
  append_text(out, message.cwd);
  return out;
}

class MessageReader {
 public:
  MessageReader(platform::InstanceConnection& connection, Clock::time_point deadline)
      : connection_(connection), deadline_(deadline) {}

  bool u32(std::uint32_t& value) {
    unsigned char bytes[4];
    if (!connection_.read_exact(reinterpret_cast<char*>(bytes), sizeof bytes, deadline_)) {
      return false;
    }
    value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
            std::uint32_t{bytes[3]};
    return true;
  }

  bool text(std::string& out) {
    std::uint32_t size = 0;
    if (!u32(size) || size > kMaxMessageBytes - total_) {
      return false;
    }
    total_ += size;
    out.resize(size);
    return connection_.read_exact(out.data(), size, deadline_);
  }

 private:
  platform::InstanceConnection& connection_;
  Clock::time_point deadline_;
  std::size_t total_ = 0;
};

std::optional<Message> read_message(platform::InstanceConnection& connection) {
  MessageReader reader(connection, Clock::now() + kReadTimeout);
  std::uint32_t count = 0;
  if (!reader.u32(count) || count > kMaxArguments) {
    return std::nullopt;
  }
  Message message;
  message.argv.resize(count);
  for (std::string& argument : message.argv) {
    if (!reader.text(argument)) {
      return std::nullopt;
    }
  }
  if (!reader.text(message.cwd)) {
    return std::nullopt;
  }
  return message;
}

// Hands the message over and waits for the receipt until the deadline. The later start ends
// either way, so the outcome is not reported.
void hand_over(platform::InstanceConnection& connection, const Message& own, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  if (!connection.write_all(encode(own), deadline)) {
    return;
  }
  char receipt = 0;
  (void)connection.read_exact(&receipt, 1, deadline);
}

}  // namespace

void Receipt::confirm() {
  auto connection = std::move(connection_);
  if (connection) {
    (void)connection->write_all(std::string_view(&kReceiptByte, 1), Clock::now() + kReceiptSendTimeout);
  }
}

Listener::Listener(std::unique_ptr<platform::InstanceListener> channel, Receiver receive)
    : channel_(std::move(channel)), receive_(std::move(receive)), thread_([this] { serve(); }) {}

Listener::~Listener() {
  channel_->stop();
  thread_.join();
}

void Listener::serve() {
  while (auto connection = channel_->accept()) {
    auto message = read_message(*connection);
    if (message) {
      receive_(std::move(*message), Receipt(std::move(connection)));
    }
  }
}

Result<Paths> paths_for(std::string_view identifier) {
  // Another user must not be able to listen in place of the running instance.
  auto folder = platform::user_temp_folder();
  if (!folder) {
    return fail(folder.error());
  }
  const std::string name = "ordalo-" + crypto::sha256_hex(identifier).substr(0, 32);
  return Paths{*folder / (name + ".sock"), *folder / (name + ".lock")};
}

Result<Claim> claim(std::string_view identifier, const Message& own, Receiver receive,
                    std::chrono::milliseconds wait) {
  auto paths = paths_for(identifier);
  if (!paths) {
    return fail(paths.error());
  }
  auto channel = platform::claim_instance_channel(*paths);
  if (!channel) {
    return fail(channel.error());
  }
  Claim claimed;
  if (channel->listener) {
    claimed.listener = std::make_unique<Listener>(std::move(channel->listener), std::move(receive));
  } else if (channel->connection) {
    hand_over(*channel->connection, own, wait);
    claimed.forwarded = true;
  }
  return claimed;
}

Message this_process() {
  Message message;
  message.argv = platform::own_arguments();
  std::error_code error;
  message.cwd = platform::path_text(std::filesystem::current_path(error)).value_or("");
  return message;
}

}  // namespace ordalo::framework::single_instance
