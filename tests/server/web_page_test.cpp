#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "records/result_line.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace testing_support;

// Runs headless Chromium from the system's packages with a throw-away profile.
std::pair<int, std::string> RunChromium(const std::string& profile, const std::string& arguments) {
    const std::string command =
        "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir='" +
        profile + "' " + arguments + " 2>/dev/null";
    return RunCommand(command);
}

int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

TEST(WebPageTest, ChromiumShowsTheThreeHotTens) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0)
        << "chromium is missing: install the packages of script/test-packages.txt";
    TempDir temp;
    ServerProcess server("sqlite:" + temp.Path() + "/records.db");
    const auto submit = [&](int level, const std::string& name, float seconds) {
        ASSERT_EQ(Get(server.Port(), SubmitTarget(BuildResultLine(level, name, seconds))).status,
                  200);
    };
    submit(1, "Гравець", 35.2f);
    submit(1, "Tom & <b>Jerry</b>", 99.9f);
    submit(2, "Учень", 61.5f);
    submit(3, "Ґанок", 120.0f);

    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const auto [status, dom] = RunChromium(temp.Path() + "/profile", "--dump-dom " + url);
    ASSERT_EQ(status, 0);
    for (const char* title : {"Новачок", "Аматор", "Професіонал"}) {
        EXPECT_NE(dom.find(std::string("<h2>") + title + "</h2>"), std::string::npos) << title;
    }
    EXPECT_EQ(Count(dom, "<table>"), 3);
    EXPECT_EQ(Count(dom, "<td class=\"place\">"), 30);
    EXPECT_NE(dom.find(">Гравець</td><td class=\"time\">35,2</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(">Учень</td><td class=\"time\">61,5</td>"), std::string::npos);
    EXPECT_NE(dom.find(">Ґанок</td><td class=\"time\">120,0</td>"), std::string::npos);
    // The name is shown as text, never taken as markup.
    EXPECT_NE(dom.find("Tom &amp; &lt;b&gt;Jerry&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<b>"), std::string::npos);

    // A phone-sized rendering succeeds too (the levels wrap under each other there).
    const std::string shot = temp.Path() + "/phone.png";
    ASSERT_EQ(RunChromium(temp.Path() + "/profile",
                          "--window-size=390,844 --screenshot=" + shot + " " + url)
                  .first,
              0);
    EXPECT_GT(std::filesystem::file_size(shot), 5000u);
}

}  // namespace
}  // namespace dravik::server
