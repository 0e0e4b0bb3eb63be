#pragma once

#include "recording/PermissionManagerV2.h"

#include <QObject>
#include <QPointer>

class QMessageBox;

namespace kestrelune {

// Shows what the permission manager asks the user to fix, in one window that later requests reuse.
// Lives as a child of the manager, and closes its window when the manager goes. Main thread.
class PermissionGuidanceWindow : public QObject {
    Q_OBJECT

public:
    explicit PermissionGuidanceWindow(PermissionManagerV2 &manager);
    ~PermissionGuidanceWindow() override;

private:
    void show(PermissionManagerV2::PermissionKind kind);

    QPointer<QMessageBox> m_box;
};

} // namespace kestrelune
