# Windows programs cross-built with MinGW-w64 (Debian's posix-thread compilers); included by
# the toolchain file of each processor, which sets MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The header-only libraries come from the build machine's Debian packages, without the rest of
# its /usr/include (whose C library headers would shadow MinGW's).
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)
set(tomlplusplus_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

# MinGW has no ifunc, so no target_clones: the voice lanes are built for the baseline only,
# whose samples are the same.
set(SONG_LANES_DEFAULT_ONLY ON CACHE BOOL "Build the voice lanes for the default vector unit only")
# -mstackrealign: Windows keeps the stack only 4-byte aligned on i686, where the vector code
# spills 16-byte values.
set(CMAKE_CXX_FLAGS_INIT "-DNOMINMAX ${MINGW_ARCH_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${MINGW_ARCH_FLAGS}")
# No DLL beside the programs but the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
