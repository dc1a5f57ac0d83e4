#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/gdt_record.hpp"
#include "support/temp_dir.hpp"
#include "t2med/gdt_import.hpp"

namespace ordalo::t2med::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kToken(64, 'c');
inline const std::string kSessionId(64, 'e');
inline const connector::Connection kConnection{"https://10.1.2.3:4004", kToken, true, "", false};
inline const T2medStation kStation{"AP_1", "Empfang", "t2med.praxis"};

// One workstation: a saved connection, a T2med session that tests sign in and out, this
// workstation's station, drive C: in a temporary folder, a wall clock and a monotonic clock the
// test sets, and the GDT import state over all of them. Announcements are recorded.
class HandOverWorld {
 public:
  HandOverWorld() {
    fs::create_directories(folder());
    GdtFiles files;
    files.drive = platform::WindowsDrive(temp_.path() / "drive_c");
    files.now = [this] { return wall_; };
    files.after_content_read = [this] {
      std::unique_lock lock(mutex_);
      if (reads_to_hold_ == 0) return;
      --reads_to_hold_;
      ++reads_held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return reads_released_; });
    };
    imports_.emplace(runtime_, sources_, std::move(files), [this] { return monotonic_; });
  }
  ~HandOverWorld() {
    release_reads();
    imports_->shutdown();
  }

  fs::path folder() const { return temp_.path() / "drive_c" / "GDT"; }
  fs::path file() const { return folder() / "norvi.gdt"; }

  void write_hand_over(const std::string& number = "0815") {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << ordalo::testing::gdt_hand_over(number);
  }
  void sign_in(std::string group = "praxis_1") {
    **session_.session().lock() = session::T2medSession{std::move(group), kToken, kSessionId};
  }
  void sign_out() { **session_.session().lock() = std::nullopt; }

  GdtImports& imports() { return *imports_; }
  std::string binding(std::string_view group = "praxis_1") {
    auto computed = compute_gdt_binding(group, sources_);
    return computed ? *computed : "(failed: " + computed.error() + ")";
  }

  void request(std::vector<std::string> args = {"norvi", "--gdt-import", "C:\\GDT\\norvi.gdt"}) {
    imports_->handle_gdt_import_args(args, [this](std::uint64_t generation) {
      std::lock_guard lock(mutex_);
      announced_.push_back(generation);
      changed_.notify_all();
    });
  }
  std::vector<std::uint64_t> announced() {
    std::lock_guard lock(mutex_);
    return announced_;
  }
  // Waits until `count` announcements were made (a worker's comes after its read).
  bool await_announcements(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return announced_.size() >= count; });
  }
  // The next `count` reads stop after reading the content until release_reads().
  void hold_next_reads(int count = 1) {
    std::lock_guard lock(mutex_);
    reads_to_hold_ = count;
    reads_released_ = false;
  }
  bool await_held_reads(int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return reads_held_ >= count; });
  }
  void release_reads() {
    std::lock_guard lock(mutex_);
    reads_released_ = true;
    changed_.notify_all();
  }
  // The barrier after which nothing more happens: every read started so far has ended, and the
  // runtime takes no further work.
  void settle() { runtime_.shutdown(); }
  std::string status() { return json::write(imports_->gdt_status()); }

  // A request read and, when signed in, verified for the login of "praxis_1": its generation.
  std::uint64_t verified_import(const std::string& number = "0815") {
    write_hand_over(number);
    const std::size_t before = announced().size();
    request();
    await_announcements(before + 2);
    const std::uint64_t generation = *imports_->gdt_generation();
    const std::string bound = binding();
    (void)imports_->claim_gdt_import(bound);
    (void)imports_->verify_gdt_patient(generation, bound, number);
    return generation;
  }

  ordalo::testing::TempDir temp_;
  session::SessionState session_;
  Result<std::optional<connector::Connection>> connection_ = std::optional(kConnection);
  Result<std::vector<T2medStation>> station_ = std::vector{kStation};
  GdtBindingSources sources_{session_, [this] { return connection_; }, [this] { return station_; }};
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::now() + 1s;
  std::chrono::steady_clock::time_point monotonic_ = std::chrono::steady_clock::now();

 private:
  // As many blocking threads as reads can be held at once.
  Runtime runtime_{1, kMaxGdtReads};
  std::optional<GdtImports> imports_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> announced_;
  int reads_to_hold_ = 0;
  int reads_held_ = 0;
  bool reads_released_ = false;
};

}  // namespace ordalo::t2med::testing
