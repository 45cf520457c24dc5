// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "record_store.h"

namespace dravik::server {

// One resource the server hands out unchanged until the tables change.
struct Document {
    std::string body;
    std::string etag;  // quoted, e.g. "\"3f2a...\""
};

// Everything the server answers from memory, rendered once per change of the store.
struct PublishedTables {
    std::int64_t version = 0;
    std::array<Document, kLevels> tables;  // Windows-1251 table texts
    Document webPage;                      // UTF-8 HTML
    // Each place's replay (RenderReplayJson); an empty body where the place has none.
    std::array<std::array<Document, kHotTenPlaces>, kLevels> replays;
};

PublishedTables RenderTables(const TablesView& view);

// A document of `body` with its entity tag.
Document MakeDocument(std::string body);

// The page of the three Hot Tens side by side, Ukrainian, self-contained; a verified entry is
// marked with a link to its replay.
std::string RenderWebPage(const TablesView& view);

// A strong entity tag from the content, so that every process serving the same tables gives the
// same tag.
std::string EntityTag(std::string_view body);

// Whether an If-None-Match header value matches `etag` ("*", or the tag among a comma-separated
// list, weak tags compared by their opaque part).
bool IfNoneMatchHits(std::string_view header, std::string_view etag);

// Time in seconds with one decimal and a comma, as Ukrainian writes it: 352 -> "35,2".
std::string FormatTenthsForPage(int tenths);

// Text made safe inside HTML elements and attribute values.
std::string EscapeHtml(std::string_view text);

}  // namespace dravik::server
