// SPDX-License-Identifier: GPL-3.0-or-later
#include "library_log.h"

#include <cstdlib>

#include "log.h"

namespace dravik::server {

std::string LibraryMessage(std::string_view text) {
    // The library quotes the HTML page it sends with an error: its words alone tell the reason,
    // the page's title set off from its text.
    std::string words;
    bool gap = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            const std::size_t end = text.find('>', i);
            if (end == std::string_view::npos) {
                break;
            }
            if (text.substr(i, end - i) == "</title") {
                words += ':';
            }
            gap = true;
            i = end;
        } else if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            gap = true;
        } else {
            const bool closing = c == '\'' || c == ')';
            const bool afterOpening =
                !words.empty() &&
                (words.back() == '`' || words.back() == '\'' || words.back() == '(');
            if (gap && !words.empty() && !closing && !afterOpening) {
                words += ' ';
            }
            gap = false;
            words += c;
        }
    }
    return Printable(words, 400);
}

LibraryNote ClassifyLibraryMessage(std::string_view text) {
    LibraryNote note;
    const std::string words = LibraryMessage(text);
    // "Error processing request (HTTP response code is 431 ('Request too big: ...')). Closing
    // connection."
    constexpr std::string_view kCode = "HTTP response code is ";
    if (const std::size_t code = words.find(kCode); code != std::string::npos) {
        note.kind = LibraryNote::kRefusal;
        note.status =
            static_cast<unsigned>(std::strtoul(words.c_str() + code + kCode.size(), nullptr, 10));
        const std::size_t open = words.find("('", code);
        const std::size_t close = words.rfind("')");
        note.reason = open != std::string::npos && close != std::string::npos && close > open
                          ? words.substr(open + 2, close - open - 2)
                          : words;
    } else if (words.starts_with("Call to epoll_wait failed")) {
        note.kind = LibraryNote::kLoopBroken;
        note.reason = words;
    } else if (words.starts_with("Failed to parse `Content-Length'")) {
        note.kind = LibraryNote::kUnframedBody;
        note.status = 400;
        note.reason = "malformed Content-Length";
    } else if (words.starts_with("Too large value of'Content-Length'") ||
               words.starts_with("Too large value of `Content-Length'")) {
        note.kind = LibraryNote::kUnframedBody;
        note.status = 413;
        note.reason = "Content-Length past what a number holds";
    } else if (words.starts_with("Connection socket is closed when reading request")) {
        note.kind = LibraryNote::kClosedMidRequest;
        note.reason = words;
    } else if (words.starts_with("Application reported internal error") ||
               words.starts_with("Failed to send")) {
        // The first follows our own refusal, which has its line; the second, a client that
        // went, or a connection we cut after answering it ourselves.
        note.kind = LibraryNote::kAlreadyTold;
    } else {
        note.reason = words;
    }
    return note;
}

}  // namespace dravik::server
