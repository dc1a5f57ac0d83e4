# The vendor's server origins and the update-signing public key: the one place that sets them.
# The defaults are our own servers and our own key; tests point them at the simulators with
# -D<name>=<value> on the configure line. No secret key belongs in the repository.

set(ORDALO_CONTRACT_ORIGIN "https://vertrag.ordalo.de" CACHE STRING
  "Contract-document server under the current product domain")
set(ORDALO_CONTRACT_ORIGIN_FORMER "https://vertrag.norvi.de" CACHE STRING
  "Contract-document server under the former product domain")
set(ORDALO_DOWNLOAD_ORIGIN "https://download.ordalo.de" CACHE STRING
  "Download and update-feed server under the current product domain")
set(ORDALO_DOWNLOAD_ORIGIN_FORMER "https://download.norvi.de" CACHE STRING
  "Download and update-feed server under the former product domain")

# The mail domain under which the service issues the practices' managed sender addresses
# ("Neue Adressen enden auf @…"). Ours by default, under .example until a real one is set.
set(ORDALO_PRAXIS_MAIL_DOMAIN "praxis.ordalo.example" CACHE STRING
  "Mail domain of the practices' managed sender addresses")

# A minisign public-key file (untrusted-comment line and key line), base64-encoded as one line.
# Key id CA7C456AF9B4DBC8 is ours; its secret key is not kept here.
set(ORDALO_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0E3QzQ1NkFGOUI0REJDOApSV1RJMjdUNWFrVjh5dG50cmZGcnB0b3RpUGRsbDdOMFRQUEtuc3FBbkZIYTNOY1lmL3V4Y0Q0Kwo="
  CACHE STRING "Update-signing public key (base64 of a minisign public-key file)")

# The origins go into the content-security policy as sources, so each must be a bare origin:
# no path, no blank, no ';' that would split the policy.
foreach(setting ORDALO_CONTRACT_ORIGIN ORDALO_CONTRACT_ORIGIN_FORMER ORDALO_DOWNLOAD_ORIGIN
                ORDALO_DOWNLOAD_ORIGIN_FORMER)
  if(NOT ${setting} MATCHES "^https?://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:]+\\])(:[0-9]+)?$")
    message(FATAL_ERROR "${setting} must be an origin such as https://host[:port], not '${${setting}}'")
  endif()
endforeach()
# The domain goes into a page module as text and ends every managed address: lower-case labels of
# letters, digits and inner hyphens, the last one of two letters or more.
if(NOT ORDALO_PRAXIS_MAIL_DOMAIN MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*\\.[a-z][a-z]+$")
  message(FATAL_ERROR "ORDALO_PRAXIS_MAIL_DOMAIN must be a lower-case domain such as praxis.example.de, not '${ORDALO_PRAXIS_MAIL_DOMAIN}'")
endif()
string(LENGTH "${ORDALO_UPDATE_PUBKEY}" pubkey_length)
if(NOT pubkey_length EQUAL 152 OR NOT ORDALO_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ORDALO_UPDATE_PUBKEY must be one line of 152 base64 characters")
endif()
