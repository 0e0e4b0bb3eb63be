/*
 * Fills one menu in the window's menu bar and ties its entries to the callbacks or to the update
 * manager. The update entry is created without text; refreshUpdateItem gives it its title and
 * enabled state, once at construction and again at each stateChanged of the manager.
 */
#include "app/MainMenuCommands.h"

#include "update/AppUpdateManager.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

using namespace Qt::StringLiterals;

namespace kestrelune {

MainMenuCommands::MainMenuCommands(QMainWindow &window, AppUpdateManager &updateManager, Actions actions)
    : QObject(&window)
    , m_updateManager(&updateManager)
    , m_actions(std::move(actions))
    , m_menu(window.menuBar()->addMenu(u"Kestrelune"_s))
{
    m_settings = m_menu->addAction(u"Settings..."_s, this, [this] { m_actions.openSettings(); });
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_menu->addSeparator();
    m_update = m_menu->addAction(QString(), this, [this] {
        if (m_updateManager) {
            m_updateManager->performUpdateItemAction();
        }
    });
    m_menu->addSeparator();
    m_closeWindow = m_menu->addAction(u"Close Kestrelune Window"_s, this, [this] { m_actions.closeWindow(); });
    m_closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitCompletely = m_menu->addAction(u"Quit Completely"_s, this, [this] { m_actions.quitCompletely(); });
    m_quitCompletely->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    connect(&updateManager, &AppUpdateManager::stateChanged, this, &MainMenuCommands::refreshUpdateItem);
    // The signal reports later changes only, so the entry needs this first call to get a title.
    refreshUpdateItem();
}

void MainMenuCommands::refreshUpdateItem()
{
    // Once the manager is destroyed, the entry keeps its last title and state.
    if (m_updateManager) {
        m_update->setText(m_updateManager->updateItemTitle());
        m_update->setEnabled(m_updateManager->isUpdateItemEnabled());
    }
}

} // namespace kestrelune
