# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers (posix thread model,
# for std::thread). The libraries come from a sysroot of static builds (scripts/build-windows
# makes it); the programs link everything statically, so each .exe needs only the DLLs that
# every Windows has. Test programs run under Wine.
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQUILLMERE_WINDOWS_SYSROOT=/path/to/sysroot [-DQUILLMERE_WINEPREFIX=/path/to/prefix] ...
#
# -DQUILLMERE_WINDOWS_STATIC_RUNTIME=OFF links the C++ runtime as DLLs instead: a program that
# links Qt's DLLs must share one C++ runtime with them (the window's tree does this).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLMERE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLMERE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMERE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMERE_MINGW_TRIPLET}-windres)

# The toolchain file is read again for every try_compile: pass the settings on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMERE_WINDOWS_SYSROOT QUILLMERE_WINEPREFIX
     QUILLMERE_WINDOWS_STATIC_RUNTIME)
if(NOT QUILLMERE_WINDOWS_SYSROOT AND DEFINED ENV{QUILLMERE_WINDOWS_SYSROOT})
  set(QUILLMERE_WINDOWS_SYSROOT "$ENV{QUILLMERE_WINDOWS_SYSROOT}")
endif()
if(NOT QUILLMERE_WINDOWS_SYSROOT)
  message(FATAL_ERROR "QUILLMERE_WINDOWS_SYSROOT must name the sysroot of the Windows libraries")
endif()

# The sysroot comes first, so that its static libraries win over the MinGW import libraries
# of the same name (libz.a over libz.dll.a).
set(CMAKE_FIND_ROOT_PATH ${QUILLMERE_WINDOWS_SYSROOT} /usr/${QUILLMERE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${QUILLMERE_WINDOWS_SYSROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

if(NOT DEFINED QUILLMERE_WINDOWS_STATIC_RUNTIME)
  set(QUILLMERE_WINDOWS_STATIC_RUNTIME ON)
endif()
if(QUILLMERE_WINDOWS_STATIC_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()

# Test programs and test discovery run the .exe files under Wine, in a prefix of their own
# when one is named.
if(NOT QUILLMERE_WINEPREFIX AND DEFINED ENV{QUILLMERE_WINEPREFIX})
  set(QUILLMERE_WINEPREFIX "$ENV{QUILLMERE_WINEPREFIX}")
endif()
if(QUILLMERE_WINEPREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${QUILLMERE_WINEPREFIX} WINEDEBUG=-all /usr/bin/wine)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
endif()
