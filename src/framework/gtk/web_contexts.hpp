#pragma once

// The WebKit web contexts of the GTK backend, one per web-view data folder, each serving the
// application's assets. Internal to the GTK backend.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "core/result.hpp"
#include "framework/context.hpp"

namespace ordalo::framework::gtk {

class WebContexts {
 public:
  // `policy` is the page policy with the script hashes; the assets outlive every context.
  WebContexts(const AssetTable* assets, std::string policy, std::string identifier);
  WebContexts(const WebContexts&) = delete;
  WebContexts& operator=(const WebContexts&) = delete;
  ~WebContexts();

  // The context whose web views keep their data in `data_folder` (caches in its "cache"
  // sub-folder), or, without one, in folders named after the application identifier in the
  // user's data and cache folders. Made on first use.
  WebKitWebContext* for_folder(const std::optional<std::filesystem::path>& data_folder);

 private:
  WebKitWebContext* make(const std::filesystem::path& data, const std::filesystem::path& cache) const;

  const AssetTable* assets_;
  std::string policy_;
  std::string identifier_;
  std::map<std::string, WebKitWebContext*> contexts_;  // by data folder
};

}  // namespace ordalo::framework::gtk
