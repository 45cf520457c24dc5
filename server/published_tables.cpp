// SPDX-License-Identifier: GPL-3.0-or-later
#include "published_tables.h"

#include <cstdio>
#include <string_view>

#include "replay.h"
#include "request_head.h"

namespace dravik::server {
namespace {

// Indexed by level minus one, in the same order as view.topTen; each title heads that level's
// section of the web page.
constexpr std::array<std::string_view, kLevels> kLevelTitles = {"Новачок", "Аматор", "Професіонал"};

// Drops a leading "W/" so that a weak tag sent by a client compares equal to the strong tag made
// by EntityTag. For example, W/"abc" becomes "abc", the same as the strong tag.
std::string_view OpaquePart(std::string_view tag) {
    if (tag.starts_with("W/")) {
        tag.remove_prefix(2);
    }
    return tag;
}

}  // namespace

Document MakeDocument(std::string body) {
    Document document;
    // The tag is taken from the body before the body is moved into the document; in the other
    // order it would hash a moved-from string.
    document.etag = EntityTag(body);
    document.body = std::move(body);
    return document;
}

std::string EntityTag(std::string_view body) {
    // FNV-1a, 64 bits: enough to tell versions of a small text apart.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // Sixteen hex digits, two quotes and the terminating NUL make 19 characters, which fit in 24.
    // The quotes stay part of the tag, just as they appear in the header.
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// Splits the header at each comma, trims each candidate, and hits on "*" or on a matching tag.
// Empty entries, as in "a, ,b" or a trailing comma, are skipped. For example, W/"x", "y" against
// "y": the first candidate reduces to "x" and misses, then the prefix up to the comma is removed
// and "y" hits.
bool IfNoneMatchHits(std::string_view header, std::string_view etag) {
    while (true) {
        const std::size_t comma = header.find(',');
        const std::string_view candidate = TrimOws(header.substr(0, comma));
        if (candidate == "*" || (!candidate.empty() && OpaquePart(candidate) == etag)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        header.remove_prefix(comma + 1);
    }
}

// Relies on the text from FormatTenths containing a '.'; the first one becomes the decimal comma
// used on the page.
std::string FormatTenthsForPage(int tenths) {
    std::string text = FormatTenths(tenths);
    text[text.find('.')] = ',';
    return text;
}

// Replaces the five characters that matter in HTML text and in quoted attributes. The reserve is
// only a lower bound, since each escape adds bytes.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string RenderWebPage(const TablesView& view) {
    std::string page = R"html(<!DOCTYPE html>
<html lang="uk">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Dravik — Гаряча десятка</title>
<link rel="icon" href="/favicon.svg" type="image/svg+xml">
<style>
body { margin: 0; padding: 1rem; font-family: sans-serif; background: #f4f1ea; color: #222; }
h1 { text-align: center; font-size: 1.6rem; margin: 0.5rem 0 1rem; }
.levels { display: flex; flex-wrap: wrap; gap: 1rem; justify-content: center; }
section { flex: 1 1 18rem; max-width: 26rem; background: #fff; border-radius: 0.5rem;
          box-shadow: 0 1px 3px rgba(0, 0, 0, 0.2); padding: 0.5rem 1rem 1rem; }
h2 { text-align: center; font-size: 1.2rem; color: #a01818; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; }
th, td { padding: 0.3rem 0.4rem; border-bottom: 1px solid #e3ded3; }
th { text-align: left; font-size: 0.9rem; color: #555; }
.place { width: 2.2rem; text-align: right; color: #777; }
.time { width: 4.5rem; text-align: right; font-variant-numeric: tabular-nums; }
td.name { overflow-wrap: anywhere; }
a.replay { margin-left: 0.3rem; color: #1a7a75; text-decoration: none; font-weight: bold; }
tr.empty td.name { color: #aaa; }
footer { text-align: center; margin-top: 1.5rem; font-size: 0.85rem; color: #777; }
</style>
</head>
<body>
<h1>Dravik — Гаряча десятка</h1>
<div class="levels">
)html";
    for (int level = 0; level < kLevels; ++level) {
        // Section anchors are numbered from 1, as in level-1, so they follow the titles rather
        // than the array index.
        page += "<section id=\"level-" + std::to_string(level + 1) + "\">\n<h2>";
        page += kLevelTitles[level];
        page +=
            "</h2>\n<table>\n<thead><tr><th class=\"place\">№</th><th>Гравець</th>"
            "<th class=\"time\">Час, с</th></tr></thead>\n<tbody>\n";
        const auto& rows = view.topTen[level];
        // Every table gets kHotTenPlaces rows whatever the ranking holds. Places without an entry
        // show a dash and an empty time and carry the class "empty". Entries beyond kHotTenPlaces
        // are never shown.
        for (int place = 0; place < kHotTenPlaces; ++place) {
            const bool taken = static_cast<std::size_t>(place) < rows.size();
            page += taken ? "<tr>" : "<tr class=\"empty\">";
            page += "<td class=\"place\">" + std::to_string(place + 1) + "</td>";
            page += "<td class=\"name\">" + (taken ? EscapeHtml(rows[place].nameUtf8) : "—");
            // Only verified entries link to their replay. Level and place in the link are 1-based,
            // and the '&' is written as &amp; because it sits inside an attribute.
            if (taken && rows[place].verified) {
                page +=
                    " <a class=\"replay\" href=\"/replay.html?level=" + std::to_string(level + 1) +
                    "&amp;place=" + std::to_string(place + 1) +
                    "\" title=\"Перевірений результат: переглянути гру\">✓</a>";
            }
            page += "</td>";
            page += "<td class=\"time\">" +
                    (taken ? FormatTenthsForPage(rows[place].tenths) : std::string()) +
                    "</td></tr>\n";
        }
        page += "</tbody>\n</table>\n</section>\n";
    }
    page += R"html(</div>
<footer>Десять найкращих часів кожного рівня складності гри Dravik. ✓ — час перевірено
повтором гри; натисніть, щоб переглянути її.</footer>
</body>
</html>
)html";
    return page;
}

// Builds one document per level table, one for the whole web page, and one replay document per
// filled place, each with its own tag computed from its body.
PublishedTables RenderTables(const TablesView& view) {
    PublishedTables published;
    published.version = view.version;
    for (int level = 0; level < kLevels; ++level) {
        published.tables[level] = MakeDocument(FormatHotTenTable(view.topTen[level]));
    }
    published.webPage = MakeDocument(RenderWebPage(view));
    for (int level = 0; level < kLevels; ++level) {
        const auto& rows = view.topTen[level];
        // Places past the end of a ranking, or past kHotTenPlaces, get no replay and keep a
        // default Document.
        for (std::size_t place = 0; place < rows.size() && place < kHotTenPlaces; ++place) {
            published.replays[level][place] =
                MakeDocument(RenderReplayJson(level + 1, rows[place]));
        }
    }
    return published;
}

}  // namespace dravik::server
