#pragma once
// The popover's own process: the window with the page in WebKitGTK, which the tray's process drives over a
// socket (popover_process.cpp is the other end). Only this process loads WebKitGTK, so when the popover is
// given back after it stayed hidden a while, the tray keeps none of the web view's memory: the libraries,
// their caches and the web and network processes all end with this one.
//
// What goes over the socket, one JSON object per message with its kind in "t":
//   tray -> popover: place {x, y, w, h} (physical pixels), size {w, h} (logical), show {time, showing}
//     (the showing's number), hide, ready (the page drew its data), theme {theme: "light" | "dark" | null},
//     dark {dark}, script {script}, reply {id, value | error}
//   popover -> tray: message {id, text} (what the page posted; the reply carries the same id),
//     focus {in, showing}, closed {showing} (the window manager closed the window). Both carry the number of
//     the showing they happened in: one from before the latest showing is old news, and the tray drops it.
#include <string>

namespace meterly::shell {

// Whether `uri` is an address the user's browser may open: http or https with a host, and nothing that
// would let the text be read as something else (no spaces or control characters).
bool isWebAddress(const std::string& uri);

// Runs the popover on the socket `fd` until the tray's end closes it: GTK must be started. The exit code.
int runPopoverProcess(int fd);

}  // namespace meterly::shell
