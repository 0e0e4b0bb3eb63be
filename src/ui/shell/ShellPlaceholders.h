#pragma once

class QMessageBox;

namespace kestrelune {

// The frame's alerts: the title in bold over a message that wraps at a readable width.
void styleAlert(QMessageBox &alert);

} // namespace kestrelune
