include(${CMAKE_CURRENT_LIST_DIR}/HeaderOnlyPackage.cmake)
header_only_package(tomlplusplus::tomlplusplus toml++)
