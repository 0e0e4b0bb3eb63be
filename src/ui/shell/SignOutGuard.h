#pragma once

#include <functional>

class QWidget;

namespace kestrelune {

class AuthViewModel;
class RecordingViewModel;

// The modal warning that signing out must wait for the recording: "Recording in Progress". Brings
// the window forward first, since the request may come from a sheet behind other windows.
void showSignOutBlockedAlert(QWidget *parent);

// Signs out only while nothing records, pauses or stops, then closes the sheet the user signed out
// from and gives the keyboard back to the window under it, where the sign-in screen now shows;
// otherwise shows the warning and changes nothing.
void logoutIfIdle(AuthViewModel &authViewModel, const RecordingViewModel &recordingViewModel, QWidget *alertParent,
    const std::function<void()> &closeSheet);

} // namespace kestrelune
