# SPDX-License-Identifier: GPL-2.0-or-later
# Cross-compiling for 64-bit ARM Linux on a Debian amd64 machine with the
# arm64 architecture enabled (multiarch): the cross compilers come from
# crossbuild-essential-arm64, the libraries from the :arm64 -dev packages in
# /usr/lib/aarch64-linux-gnu. Programs built here run under qemu-user.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PDFFOLDER_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${PDFFOLDER_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PDFFOLDER_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PDFFOLDER_TRIPLET})

# The arm64 loader and libraries live in the host's own tree (multiarch), so
# qemu needs no separate sysroot.
find_program(PDFFOLDER_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(PDFFOLDER_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PDFFOLDER_QEMU})
endif()

# Only the arm64 libraries and headers count; programs (python3, the cross
# binutils) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must read the arm64 .pc files, not the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${PDFFOLDER_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
