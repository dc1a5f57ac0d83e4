/*
 * Hands out values fixed by the build settings: the vendor origins and the update feed's public
 * key.
 */
#include "config/app_config.hpp"

namespace ordalo::config {

namespace {

// Positional initialisation, so the order must match the VendorOrigins fields.
constexpr VendorOrigins kVendorOrigins{
    ORDALO_CONTRACT_ORIGIN,
    ORDALO_CONTRACT_ORIGIN_FORMER,
    ORDALO_DOWNLOAD_ORIGIN,
    ORDALO_DOWNLOAD_ORIGIN_FORMER,
};

}  // namespace

const VendorOrigins& vendor_origins() { return kVendorOrigins; }

std::string_view update_public_key() { return ORDALO_UPDATE_PUBKEY; }

}  // namespace ordalo::config
