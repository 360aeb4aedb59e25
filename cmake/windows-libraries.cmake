# The libraries of the Windows build: static builds in the MinGW sysroot that
# scripts/build-windows makes. A static library needs what its DLL would have brought along
# by itself: the system libraries it calls, and the macro that tells its headers not to
# import its functions from a DLL.

pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# zlib by its file: a bare -lz finds MinGW's import library libz.dll.a whenever the link is
# not -static (the window's tree), and the program would then need zlib1.dll.
find_library(QUILLMERE_STATIC_ZLIB NAMES libz.a REQUIRED NO_DEFAULT_PATH
             PATHS ${QUILLMERE_WINDOWS_SYSROOT}/lib NO_CMAKE_FIND_ROOT_PATH)
# The workbook writer deflates with zlib itself: the same static library, as ZLIB::ZLIB.
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${QUILLMERE_STATIC_ZLIB}"
                      INTERFACE_INCLUDE_DIRECTORIES "${QUILLMERE_WINDOWS_SYSROOT}/include")

# quillmere_link_private_libraries(PREFIX): adds to PkgConfig::PREFIX the libraries of its
# package's Libs.private (the --static link line), which the imported target leaves out.
function(quillmere_link_private_libraries prefix)
  set(private ${${prefix}_STATIC_LIBRARIES})
  list(REMOVE_ITEM private ${${prefix}_LIBRARIES})
  list(TRANSFORM private REPLACE "^z$" "${QUILLMERE_STATIC_ZLIB}")
  set_property(TARGET PkgConfig::${prefix} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${private})
endfunction()

# libxml2: Winsock (its Cflags name LIBXML_STATIC already).
quillmere_link_private_libraries(LIBXML2)
# libzip: the Windows crypto API and zlib.
quillmere_link_private_libraries(LIBZIP)
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)

# ICU: FindICU looks for the names of the DLLs' import libraries only; the static libraries
# carry an "s" (libsicuuc.a), and the common library needs the data library linked beside it.
find_library(ICU_UC_LIBRARY_RELEASE NAMES sicuuc icuuc)
find_library(ICU_DATA_LIBRARY_RELEASE NAMES sicudt icudt)
find_package(ICU REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
