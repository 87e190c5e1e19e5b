# The control page and its two pictures become part of the launcher: at build
# time this file writes a C++ unit holding their bytes, which defines the
# accessors of src/control/assets.h. The same file is the generator, run as
#   cmake -DASSET_DIR=src/control/assets -DOUTPUT=assets.cpp -P cmake/assets.cmake
# so the build needs nothing beyond CMake and the committed files.

if(CMAKE_SCRIPT_MODE_FILE)
  function(halvek_asset_array name file out)
    file(READ ${file} hex HEX)
    if(hex STREQUAL "")
      message(FATAL_ERROR "asset ${file} is empty or missing")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Sixteen bytes a line (CMake's expressions have no counted repetition).
    string(REPEAT "0x..," 16 line)
    string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
    set(${out} "const unsigned char ${name}[] = {\n${bytes}\n};\n" PARENT_SCOPE)
  endfunction()

  halvek_asset_array(pageBytes ${ASSET_DIR}/page.html page)
  halvek_asset_array(iconBytes ${ASSET_DIR}/icon.png icon)
  halvek_asset_array(artBytes ${ASSET_DIR}/art.webp art)

  set(unit "// Written by cmake/assets.cmake from src/control/assets/ at build time.
#include \"control/assets.h\"

#include <cstddef>

namespace halvek::control {
namespace {

${page}
${icon}
${art}
std::string_view view(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

const Asset& pageAsset() {
  static const Asset asset{view(pageBytes, sizeof pageBytes), \"text/html; charset=utf-8\"};
  return asset;
}

const Asset& iconAsset() {
  static const Asset asset{view(iconBytes, sizeof iconBytes), \"image/png\"};
  return asset;
}

const Asset& artAsset() {
  static const Asset asset{view(artBytes, sizeof artBytes), \"image/webp\"};
  return asset;
}

}  // namespace halvek::control
")
  # Written beside and renamed, so an interrupted build leaves no half unit behind.
  file(WRITE ${OUTPUT}.part "${unit}")
  file(RENAME ${OUTPUT}.part ${OUTPUT})
  return()
endif()

set(HALVEK_ASSET_DIR ${PROJECT_SOURCE_DIR}/src/control/assets)
if(NOT HALVEK_GENERATED)
  set(HALVEK_GENERATED ${CMAKE_BINARY_DIR}/generated)
endif()
set(HALVEK_ASSETS_SOURCE ${HALVEK_GENERATED}/control_assets.cpp)
add_custom_command(
  OUTPUT ${HALVEK_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DASSET_DIR=${HALVEK_ASSET_DIR} -DOUTPUT=${HALVEK_ASSETS_SOURCE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${HALVEK_ASSET_DIR}/page.html ${HALVEK_ASSET_DIR}/icon.png ${HALVEK_ASSET_DIR}/art.webp
          ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Compiling the control page and its pictures into the launcher"
  VERBATIM)
target_sources(halvek_control PRIVATE ${HALVEK_ASSETS_SOURCE})
