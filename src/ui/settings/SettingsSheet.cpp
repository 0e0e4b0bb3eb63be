/*
 * Wraps a SettingsScreen in a dialog and turns its close callback into reject(), so that button,
 * Escape and the window's close control meet in QDialog::rejected, which runs onClose.
 */
#include "ui/settings/SettingsSheet.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

SettingsSheet::SettingsSheet(SettingsScreen::Dependencies dependencies, const User &user, SettingsScreenTab initialTab,
    std::function<void()> onClose, std::function<void()> onLogout, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(u"Settings"_s);
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    // Without margins the screen fills the fixed size exactly.
    layout->setContentsMargins(0, 0, 0, 0);
    m_screen = new SettingsScreen(
        std::move(dependencies), user, initialTab, [this] { reject(); }, std::move(onLogout), this);
    layout->addWidget(m_screen);
    setFixedSize(SettingsScreen::screenSize);
    connect(this, &QDialog::rejected, this, std::move(onClose));
}

} // namespace kestrelune
