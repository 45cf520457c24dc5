// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/frame_extents.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

namespace dravik {

namespace {

// A window manager draws a frame within a few milliseconds of being asked; a busy one that is
// slower leaves the window to be placed from a guess and set right once its frame is known.
constexpr std::chrono::milliseconds kAnswerWithin{200};
// Polling every 2 ms within the 200 ms limit gives at most about a hundred property reads.
constexpr std::chrono::milliseconds kLookEvery{2};

// xcb returns replies allocated with malloc; the pointer frees them with std::free when it goes
// out of scope.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// only_if_exists is 0, so the server creates the atom if it has none; a failed request gives a
// null reply and so XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Up to `count` 32-bit items of a property of `window`.
ReplyPtr<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window,
                                            xcb_atom_t name, xcb_atom_t type, std::uint32_t count) {
    // Offset 0 and length `count` are counted in 32-bit units, and the property is not deleted;
    // the reply is null on error.
    return {xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, name, type, 0, count), nullptr),
            &std::free};
}

bool managerSupports(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t request) {
    const auto supported =
        property(connection, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    if (!supported || supported->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    // The value length is in bytes, so dividing by 4 gives the number of 32-bit atoms.
    const int count = xcb_get_property_value_length(supported.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == request) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<QMargins> frameExtentsToCome(QWidget* window) {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) {
        return std::nullopt;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    // The request is sent only to a window manager that lists it in _NET_SUPPORTED, so a manager
    // that does not list it never costs the 200 ms wait.
    if (screen == nullptr || request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        !managerSupports(connection, screen->root, request)) {
        return std::nullopt;
    }
    // The native window exists from here on, with the type (dialog or not) the frame depends on.
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_client_message_event_t message;
    // Zeroing leaves the request's data words empty, as it carries none.
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // Sent to the root window with the substructure masks, the event reaches the window manager,
    // which listens there, rather than the window itself.
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    // Flushed so the request is on its way before the first poll.
    xcb_flush(connection);

    const auto giveUpAt = std::chrono::steady_clock::now() + kAnswerWithin;
    for (;;) {
        const auto answer = property(connection, id, extents, XCB_ATOM_CARDINAL, 4);
        if (answer && answer->format == 32 && xcb_get_property_value_length(answer.get()) == 16) {
            // Left, right, top, bottom.
            const auto* sides =
                static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get()));
            // QMargins wants left, top, right, bottom, hence the indices 0, 2, 1, 3: sides {2, 2,
            // 30, 2} give QMargins(2, 30, 2, 2).
            return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                            static_cast<int>(sides[1]), static_cast<int>(sides[3]));
        }
        // The deadline is checked after each read, so one read always happens; the calling thread
        // blocks for up to about 200 ms.
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kLookEvery);
    }
}

}  // namespace dravik
