// The page the live server sends: its HTML, script and style, built into the binary from
// serve/assets/ (EmbedAssets.cmake), so that the server reads no file of its own at run time.
#pragma once

#include <span>
#include <string_view>

namespace qxsim {

struct Asset {
    const char* path; // as requested: "/" for index.html, "/app.js"
    std::string_view body;
    const char* type;
};

std::span<const Asset> Assets();

} // namespace qxsim
