#pragma once

#include <cstdint>

// What the application and its clipboard keeper say to each other, over the keeper's standard input
// and output. Plain C++: the keeper is built without Qt.
namespace kestrelune::x11::clipboardkeeper {

// Beside the application's own binary, installed and built alike.
inline constexpr const char *programName = "kestrelune-clipboard-keeper";

// Standard input carries the clipboard's formats, each as its name's length (std::uint32_t), the
// name, its data's length (std::uint64_t) and the data, in this machine's byte order, up to the end
// of the stream: never the command line or a file, since the content is the user's and may be secret.
using NameLength = std::uint32_t;
using DataLength = std::uint64_t;
// No format name is longer; a longer one is a broken stream.
inline constexpr NameLength maxNameLength = 4096;
// The keeper holds no more content than this, all formats together, and refuses a stream that
// announces more: far above what users copy (a long text is a few megabytes, a screenshot tens), and
// low enough that a runaway sender cannot make it hold a large part of the machine's memory for as
// long as the user copies nothing else.
inline constexpr DataLength maxContentLength = DataLength(256) * 1024 * 1024;

// Written on standard output once the keeper owns the clipboard: the application may end then.
inline constexpr char ownsClipboard = '+';

} // namespace kestrelune::x11::clipboardkeeper
