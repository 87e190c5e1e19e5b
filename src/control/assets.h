// The page and its two pictures, compiled into the executable from
// src/control/assets/ (see cmake/assets.cmake) and served from memory as they are.
#pragma once

#include <string_view>

namespace halvek::control {

struct Asset {
  std::string_view bytes;        // the file, byte for byte
  std::string_view contentType;  // the Content-Type it is served with
};

const Asset& pageAsset();  // text/html; charset=utf-8
const Asset& iconAsset();  // image/png
const Asset& artAsset();   // image/webp

// The value of the "X-Halvek" header that the page sends with every request;
// the page's script holds the same one-byte text.
inline constexpr std::string_view markerValue = "h";

// The footer's start tag, written once in the page; the personal-mode copy
// marks it hidden, which is how the page's script learns the mode.
inline constexpr std::string_view footerTag = "<footer>";
inline constexpr std::string_view hiddenFooterTag = "<footer hidden>";

}  // namespace halvek::control
