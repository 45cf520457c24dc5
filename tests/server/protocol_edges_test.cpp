// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace testing_support;

// One raw request sent on its own connection, with the status its answer must open with; the
// body's start is compared only when the status is 200.
struct ProtocolEdge {
    std::string what;
    std::string request;
    int status;
    std::string bodyStart;  // what the body begins with
};

// Status lines in what a connection received: one per answer.
int StatusLines(const std::string& received) {
    // Counts answers by their status lines, so a server that answers one request twice, or once
    // from the library and once from the server, shows more than one.
    int lines = 0;
    for (std::size_t at = received.find("HTTP/1."); at != std::string::npos;
         at = received.find("HTTP/1.", at + 1)) {
        // Only an "HTTP/1." at the very start or right after a newline counts, so the same text
        // inside a body line is not taken for a second answer; "HTTP/1.1 400 Bad\r\n\r\nHTTP/1.1
        // 200 OK" gives 2.
        lines += at == 0 || received[at - 1] == '\n' ? 1 : 0;
    }
    return lines;
}

// Lines of the log that name `client`.
int LinesNaming(const std::string& log, const std::string& client) {
    int lines = 0;
    for (std::size_t at = log.find(" " + client + " "); at != std::string::npos;
         at = log.find(" " + client + " ", at + 1)) {
        ++lines;
    }
    return lines;
}

// Every path, the proof path among them, and every layer that may refuse: each request gets one
// answer, whoever gives it, and each refusal one log line that names the client.
TEST(ProtocolEdgesTest, OneAnswerAndOneLineEach) {
    TempDir temp;
    ServerProcess server("sqlite:" + temp.Path() + "/records.db",
                         {"--secret-file", temp.Path() + "/secret"});
    // Kept for the end of the test: the HEAD case sends it first, and a later GET shows whether
    // that HEAD stored anything.
    const std::string submit = SubmitTarget(BuildResultLine(1, "Head", 10.0f));
    // The body a table path gives on an empty store, for the absolute-form table case.
    const std::string table = FormatHotTenTable({});
    const std::string proof(kProofRequestPath);
    // 20000 bytes, enough to push a header or a target past the library's buffer for the 431 and
    // 414 cases.
    const std::string pad(20000, 'a');
    const std::vector<ProtocolEdge> cases = {
        {"conflicting Content-Length fields",
         "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", 400,
         ""},
        {"conflicting Content-Length list",
         "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0, 5\r\n\r\n", 400, ""},
        {"repeated equal Content-Length",
         "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", 200,
         "ok\n"},
        {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n", 400, ""},
        {"two Host fields", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
        {"HTTP/1.0 without Host", "GET /healthz HTTP/1.0\r\n\r\n", 200, "ok\n"},
        {"absolute-form target",
         "GET http://records.example/healthz HTTP/1.1\r\nHost: records.example\r\n\r\n", 200,
         "ok\n"},
        {"absolute-form table, scheme in capitals",
         "GET HTTP://records.example:8080" + TablePath(1) + " HTTP/1.1\r\nHost: x\r\n\r\n", 200,
         table},
        {"absolute-form without a path",
         "GET http://records.example HTTP/1.1\r\nHost: records.example\r\n\r\n", 200, ""},
        {"HEAD on the result path", "HEAD " + submit + " HTTP/1.1\r\nHost: x\r\n\r\n", 405, ""},
        {"Content-Length not a number",
         "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400, ""},
        {"NUL byte in the target", "GET /\0x HTTP/1.1\r\nHost: x\r\n\r\n"s, 400, ""},
        {"NUL byte after a known path", "GET /healthz\0/x HTTP/1.1\r\nHost: x\r\n\r\n"s, 400, ""},
        {"a body on a table", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413,
         ""},
        // Refused by the library before the server sees the head.
        {"head past the library's buffer",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + pad + "\r\n\r\n", 431, ""},
        {"target past the library's buffer", "GET /" + pad + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
         ""},
        {"unknown version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505, ""},
        {"header line without a colon", "GET / HTTP/1.1\r\nHost: x\r\nno colon\r\n\r\n", 400, ""},
        // The one path whose body the library frames.
        {"proof: Content-Length list",
         "POST " + proof + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0, 5\r\n\r\n", 400, ""},
        {"proof: Content-Length not a number",
         "POST " + proof + " HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400, ""},
        {"proof: Content-Length past 64 bits",
         "POST " + proof + " HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
         413, ""},
        {"proof: conflicting Content-Length fields",
         "POST " + proof +
             " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
         400, ""},
        {"proof: chunked body",
         "POST " + proof + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         413, ""},
        {"proof: body past the limit",
         "POST " + proof + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n", 413, ""},
        {"proof: not a proof",
         "POST " + proof + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 400, ""},
        {"proof: GET", "GET " + proof + " HTTP/1.1\r\nHost: x\r\n\r\n", 405, ""},
        {"proof: unknown version", "POST " + proof + " HTTP/2.0\r\nHost: x\r\n\r\n", 505, ""},
        {"proof: head past the library's buffer",
         "POST " + proof + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nX-Pad: " + pad +
             "\r\n\r\nabc",
         431, ""},
    };
    std::vector<std::string> clients;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ProtocolEdge& c = cases[i];
        clients.push_back("127.0.2." + std::to_string(i + 1));
        HttpConnection connection(server.Port(), clients.back());
        ASSERT_TRUE(connection.SendRaw(c.request)) << c.what;
        // Everything the connection sends within the wait, so a late second answer would still be
        // caught.
        const std::string received = connection.ReadAll(500ms);
        EXPECT_EQ(StatusLines(received), 1) << c.what << ":\n" << received;
        EXPECT_TRUE(received.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
            << c.what << ":\n"
            << received.substr(0, 200);
        if (c.status == 200) {
            // The head ends at the first blank line; the body starts four bytes after it. With an
            // empty bodyStart the comparison covers zero bytes and always passes.
            const std::size_t bodyStart = received.find("\r\n\r\n");
            EXPECT_EQ(received.compare(bodyStart + 4, c.bodyStart.size(), c.bodyStart), 0)
                << c.what << ":\n"
                << received;
        }
        std::this_thread::sleep_for(60ms);  // within the refusal lines a second
    }
    // Refusals are logged, one line each; answers and "not found" are not (no access log).
    const auto expectedLines = [&](std::size_t i) {
        // A refusal is any status of 400 or more except 404, and gets exactly one log line; 200
        // and 404 answers get none.
        return cases[i].status >= 400 && cases[i].status != 404 ? 1 : 0;
    };
    // Waits only until every client has at least its expected lines, since the server may write
    // its log after it answers; the exact count below then also catches surplus lines.
    WaitUntil(
        [&] {
            const std::string log = server.Log();
            for (std::size_t i = 0; i < cases.size(); ++i) {
                if (LinesNaming(log, clients[i]) < expectedLines(i)) {
                    return false;
                }
            }
            return true;
        },
        5s);
    const std::string log = server.Log();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(LinesNaming(log, clients[i]), expectedLines(i)) << cases[i].what << "\n" << log;
    }
    // No tab anywhere in the log, so each line stays readable as space-separated fields.
    EXPECT_EQ(log.find("\t"), std::string::npos);
    // Any line from the HTTP library must carry its client; a line with " http: " would be one
    // that does not.
    EXPECT_EQ(log.find(" http: "), std::string::npos) << "a library line without its client\n"
                                                      << log;
    // The HEAD on the result path was refused with 405, so the table's first name is still empty.
    EXPECT_EQ(ParseTable(Get(server.Port(), TablePath(1)).body).names[0], "");  // HEAD stored none
    // The same target by GET is still taken, so the 405 came from the method and not from the line
    // it carried.
    EXPECT_EQ(Get(server.Port(), submit).status, 200);                          // GET still does
}

}  // namespace
}  // namespace dravik::server
