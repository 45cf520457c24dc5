// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a dravik-records process by a test: once the file named by
// DRAVIK_TEST_FAIL_EPOLL_FILE exists, every epoll_wait on a thread other than the main one fails
// with EBADF, as a serving loop whose event set broke would see it.
#include <dlfcn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int epoll_wait(int epfd, epoll_event* events, int maxEvents, int timeout) {
    using EpollWait = int (*)(int, epoll_event*, int, int);
    static const auto real = reinterpret_cast<EpollWait>(dlsym(RTLD_NEXT, "epoll_wait"));
    static const char* trigger = std::getenv("DRAVIK_TEST_FAIL_EPOLL_FILE");
    if (trigger != nullptr && syscall(SYS_gettid) != getpid() && access(trigger, F_OK) == 0) {
        errno = EBADF;
        return -1;
    }
    return real(epfd, events, maxEvents, timeout);
}
