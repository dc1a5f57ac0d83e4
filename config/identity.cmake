# Identity of the application: one place for every build setting that names it.
set(ORDALO_PRODUCT_NAME "NORVI")
set(ORDALO_PACKAGE_NAME "norvi-client")
set(ORDALO_IDENTIFIER "de.norvi.client")
set(ORDALO_VERSION "26.12.3")
set(ORDALO_DESCRIPTION "Ordalo Praxisnachrichten")
