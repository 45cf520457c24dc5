// SPDX-License-Identifier: GPL-3.0-or-later
// Launches a program on the X display and reports, as one line of key=value pairs:
//  visible_s   seconds from launch to the first top-level window being mapped;
//  rss_mib     resident memory 2 s after launch;
//  objects     shared objects mapped at that time (and gst=1 when any is GStreamer's);
//  cpu_pct     CPU time used from then on over the idle period, in percent of one core.
// Usage: launch_probe IDLE_SECONDS PROGRAM [ARGS...]
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

std::set<std::string> sharedObjects(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> names;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            names.insert(line.substr(slash));
        }
    }
    return names;
}

// User plus system CPU time of the process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::cerr << "usage: launch_probe IDLE_SECONDS PROGRAM [ARGS...]\n";
        return 2;
    }
    const double idleSeconds = std::atof(argv[1]);
    // A display server that has just started may refuse the first connections.
    Display* display = XOpenDisplay(nullptr);
    for (int tries = 0; !display && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display = XOpenDisplay(nullptr);
    }
    if (!display) {
        std::cerr << "launch_probe: no X display\n";
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double visible = -1;
    while (visible < 0) {
        while (visible < 0 && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                visible = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::cerr << "launch_probe: " << argv[2] << " ended before showing a window\n";
            return 1;
        }
        if (Clock::now() - start > std::chrono::seconds(20)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            std::cerr << "launch_probe: no window within 20 s\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(2));
    const double rss = residentMiB(pid);
    const auto objects = sharedObjects(pid);
    bool gstreamer = false;
    for (const auto& name : objects) {
        gstreamer = gstreamer || name.find("gst") != std::string::npos;
    }
    const double cpuBefore = cpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double cpuAfter = cpuSeconds(pid);

    // A program that does not end on SIGTERM within 2 s is killed.
    kill(pid, SIGTERM);
    const auto termSent = Clock::now();
    while (waitpid(pid, nullptr, WNOHANG) != pid) {
        if (Clock::now() - termSent > std::chrono::seconds(2)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(display);
    std::printf("visible_s=%.4f rss_mib=%.1f objects=%zu gst=%d cpu_pct=%.2f\n", visible, rss,
                objects.size(), gstreamer ? 1 : 0,
                idleSeconds > 0 ? 100.0 * (cpuAfter - cpuBefore) / idleSeconds : 0.0);
    return 0;
}
