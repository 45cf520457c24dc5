#pragma once

#include <map>
#include <string>
#include <vector>

#include "records/transfer.h"

namespace dravik {

// Answers requests from a script instead of the network: the reply of the longest matching URL
// prefix, empty text (a failed transfer) for anything unscripted.
class FakeTransfer : public Transfer {
  public:
    bool TransferRunning() const override { return false; }
    void CancelTransfer() override { ++cancels; }
    std::string FetchText(const std::string& url) override {
        requests.push_back(url);
        std::string reply;
        std::size_t longest = 0;
        for (const auto& [prefix, text] : replies) {
            if (url.starts_with(prefix) && prefix.size() >= longest) {
                reply = text;
                longest = prefix.size();
            }
        }
        return reply;
    }

    std::map<std::string, std::string> replies;
    std::vector<std::string> requests;
    int cancels = 0;
};

}  // namespace dravik
