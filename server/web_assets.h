// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <vector>

namespace dravik::server {

// A static file of the web page (the replay viewer, its script, style and the game's tiles),
// built into the server so that it serves them itself under its strict content policy.
struct WebAsset {
    std::string_view path;  // e.g. "/replay.js"
    std::string_view contentType;
    std::string_view body;
};

const std::vector<WebAsset>& WebAssets();

}  // namespace dravik::server
