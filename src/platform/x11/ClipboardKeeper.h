#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <utility>

namespace kestrelune::x11 {

// Keeps what the application holds on the clipboard for the user readable once the application has
// ended. On X11 a selection's content lives in its owner: where a clipboard manager runs, Qt hands
// the content to it as the application shuts down; where none runs, a keeper process of its own
// (kestrelune-clipboard-keeper, beside the application's binary) takes the clipboard over.
//
// Main thread, on the application's own X11 connection.
class ClipboardKeeper {
public:
    // The clipboard's formats, each with its bytes, in the order they are offered.
    using Formats = QList<std::pair<QString, QByteArray>>;

    enum class HandOver {
        // Nothing to keep, this process does not own the clipboard, or a clipboard manager takes it
        // over: no keeper.
        notNeeded,
        // A keeper owns the clipboard now.
        kept,
        // No keeper took it over in time: the content ends with this process.
        failed,
    };

    // How long the application waits on a keeper that makes no progress, taking none of the content or
    // not owning the clipboard once it has it all, before it goes on (and ends) all the same: the content
    // goes over a local socket, and the keeper has one connection to make.
    static constexpr std::chrono::milliseconds takeOverLimit { 2000 };

    // Hands `formats` to a keeper when any of them holds data, this process owns the application's
    // clipboard and no clipboard manager runs, and returns once the keeper owns the clipboard or has
    // made no progress for takeOverLimit.
    [[nodiscard]] static HandOver handOver(const Formats &formats);
};

} // namespace kestrelune::x11
