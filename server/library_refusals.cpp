// SPDX-License-Identifier: GPL-3.0-or-later
// RequestOwner's part in what the HTTP library says: its refusals, told naming their clients,
// the bodies it cannot frame, and its notes.
#include <algorithm>
#include <utility>

#include "log.h"
#include "request_head.h"
#include "request_owner.h"

namespace dravik::server {

void RequestOwner::TellLibraryRefusalOf(ServerConnection& connection) {
    // Connections close in the order the library finishes with them, and one it refused closes
    // right after its answer, its client still there: the first untold refusal that fits is
    // this one's. A target too long for the buffer or an unknown version is refused before the
    // library tells us of the request line; anything else after.
    const auto fits = [&](const PendingRefusal& refusal) {
        const bool beforeTheTarget = refusal.status == MHD_HTTP_URI_TOO_LONG ||
                                     refusal.status == MHD_HTTP_HTTP_VERSION_NOT_SUPPORTED;
        return beforeTheTarget != connection.headStarted;
    };
    const auto refusal =
        std::find_if(pendingLibraryRefusals_.begin(), pendingLibraryRefusals_.end(), fits);
    if (refusal == pendingLibraryRefusals_.end()) {
        return;
    }
    Log::Refusal(ClientOf(connection) + " " + std::to_string(refusal->status) + " " +
                 refusal->reason);
    pendingLibraryRefusals_.erase(refusal);
    connection.refusalTold = true;  // what its client sent beyond the head is read away
}

void RequestOwner::LibraryLog(std::string_view text) {
    if (failed_) {
        return;  // the loop's failure is told once, by its owner
    }
    LibraryNote note = ClassifyLibraryMessage(text);
    switch (note.kind) {
        case LibraryNote::kRefusal:
            TellLibraryRefusal(note);
            break;
        case LibraryNote::kUnframedBody:
            RefuseUnframedBodies(note);
            break;
        case LibraryNote::kAlreadyTold:
            break;
        case LibraryNote::kClosedMidRequest:
            // A cut of ours has its line, naming the client; a client that went does not.
            if (!connections_.TakeToldCut()) {
                libraryNotes_.push_back(std::move(note.reason));
            }
            break;
        case LibraryNote::kLoopBroken:
            loopBroken_ = true;
            libraryNotes_.push_back(std::move(note.reason));
            break;
        case LibraryNote::kOther:
            // Told once the pass is over: when the pass fails, as the failure's reason.
            libraryNotes_.push_back(std::move(note.reason));
            break;
    }
}

void RequestOwner::TellLibraryRefusal(const LibraryNote& note) {
    if (std::exchange(refusalTold_, false)) {
        return;  // the library's refusal of a body it cannot frame: answered and told by us
    }
    // The library refuses before the head reaches us and tells no connection: the refused one
    // is named as it closes, which is soon, as the answer closes it.
    pendingLibraryRefusals_.push_back({note.status, note.reason, Clock::now()});
}

void RequestOwner::FlushLibraryRefusals(Clock::time_point before) {
    while (!pendingLibraryRefusals_.empty() && pendingLibraryRefusals_.front().when < before) {
        const PendingRefusal& refusal = pendingLibraryRefusals_.front();
        Log::Refusal("http: " + std::to_string(refusal.status) + " " + refusal.reason);
        pendingLibraryRefusals_.pop_front();
    }
}

void RequestOwner::RefuseUnframedBodies(const LibraryNote& note) {
    // The library refuses a body it cannot frame twice over, two status lines on one
    // connection. The request is one whose head has just been read on the body path, with a
    // first Content-Length the library cannot read: it gets our one answer, and the library's
    // go nowhere. Any other such request still waiting would meet the same fate.
    connections_.ForEach([&](ServerConnection& connection) {
        if (!connection.takesBody || connection.InRequest() || connection.shutDown ||
            connection.refusalTold) {
            return;
        }
        const char* length =
            MHD_lookup_connection_value(connection.mhd, MHD_HEADER_KIND, "Content-Length");
        if (length == nullptr || !LibraryCannotFrame(TrimOws(length))) {
            return;
        }
        Log::Refusal(ClientOf(connection) + " " + std::to_string(note.status) + " " + note.reason);
        connection.refusalTold = true;
        refusalTold_ = true;
        const HttpResponse& refusal = note.status == 400 ? badRequest_ : bodyRefused_;
        SendDirectly(connection.fd, refusal.WireText(note.status));
        connections_.Cut(connection);
    });
}

std::string RequestOwner::TakeLibraryNotes() {
    std::string notes;
    for (const std::string& note : libraryNotes_) {
        notes += (notes.empty() ? "" : "; ") + note;
    }
    libraryNotes_.clear();
    return notes;
}

}  // namespace dravik::server
