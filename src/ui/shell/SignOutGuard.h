#pragma once

class QWidget;

namespace kestrelune {

class AuthViewModel;
class RecordingViewModel;

// The modal warning that signing out must wait for the recording: "Recording in Progress". Brings
// the window forward first, since the request may come from a sheet behind other windows.
void showSignOutBlockedAlert(QWidget *parent);

// Signs out only while nothing records, pauses or stops; otherwise shows the warning, changes
// nothing and gives false.
bool logoutIfIdle(AuthViewModel &authViewModel, const RecordingViewModel &recordingViewModel, QWidget *alertParent);

} // namespace kestrelune
