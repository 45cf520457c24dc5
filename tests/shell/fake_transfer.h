// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <string>
#include <vector>

#include "records/transfer.h"

namespace dravik {

// Answers requests from a script instead of the network: the reply of the longest matching URL
// prefix, empty text (a failed transfer) for anything unscripted. The answer comes from the event
// loop, as a real one does; with `hold` set it waits until Answer().
class FakeTransfer : public Transfer {
  public:
    void FetchText(const std::string& url, Handler done) override {
        pending_ = std::move(done);
        requests.push_back(url);
        reply_.clear();
        std::size_t longest = 0;
        for (const auto& [prefix, text] : replies) {
            if (url.starts_with(prefix) && prefix.size() >= longest) {
                reply_ = text;
                longest = prefix.size();
            }
        }
        const unsigned serial = ++serial_;
        if (!hold) {
            QTimer::singleShot(0, &context_, [this, serial] {
                if (serial == serial_) {
                    Answer();
                }
            });
        }
    }
    // Recorded as "POST <url>" among the requests, its body in `bodies`; answered as a GET.
    void PostData(const std::string& url, const std::string& body, Handler done) override {
        bodies.push_back(body);
        FetchText(url, std::move(done));
        requests.back() = "POST " + url;
    }
    void CancelTransfer() override {
        ++cancels;
        ++serial_;
        pending_ = nullptr;
    }

    bool Pending() const { return static_cast<bool>(pending_); }
    // Ends the transfer in progress with its scripted reply.
    void Answer() {
        Handler done = std::move(pending_);
        pending_ = nullptr;
        if (done) {
            done(reply_);
        }
    }

    std::map<std::string, std::string> replies;
    std::vector<std::string> requests;
    std::vector<std::string> bodies;
    int cancels = 0;
    bool hold = false;

  private:
    Handler pending_;
    std::string reply_;
    unsigned serial_ = 0;
    QObject context_;  // drops answers still queued when the fake goes
};

}  // namespace dravik
