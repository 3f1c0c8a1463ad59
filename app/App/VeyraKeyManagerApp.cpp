/*
 * Owns the main window and, once asked for, a single about window that has no parent. The
 * constructor applies the theme, sets the application icon that every window shares, and routes
 * the main window's about request to openAbout. openAbout builds the about window through a
 * replaceable factory on the first call, then shows that same window on every call after.
 */
#include "App/VeyraKeyManagerApp.h"

#include "App/AboutWindow.h"
#include "App/MainWindow.h"
#include "Localization/LocalizationManager.h"
#include "Resources/AppResources.h"
#include "Theme/ThemeManager.h"
#include "Updates/UpdateViewModel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

VeyraKeyManagerApp::VeyraKeyManagerApp(LocalizationManager& localization, ThemeManager& theme,
                                       ICoreBridge* bridge, Scheduler* scheduler, QObject* parent)
    : QObject(parent), localization_(localization), theme_(theme) {
    theme_.applyToApplication();
    // One icon for every window (the about window's header shows it too).
    if (const auto& image = AppResources::productImage()) QApplication::setWindowIcon(QIcon(*image));
    mainWindow_ = std::make_unique<MainWindow>(localization_, theme_, bridge, scheduler);
    connect(mainWindow_.get(), &MainWindow::aboutRequested, this, &VeyraKeyManagerApp::openAbout);
    aboutFactory_ = [this]() -> QWidget* {
        return new AboutWindow(localization_, UpdateViewModel::shared());
    };
}

VeyraKeyManagerApp::~VeyraKeyManagerApp() {
    // The about window is built without a parent, so it is deleted here. The QPointer reads null
    // if the window was already destroyed elsewhere.
    if (about_) delete about_;
}

void VeyraKeyManagerApp::showMainWindow() {
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void VeyraKeyManagerApp::openAbout() {
    if (!about_) {
        about_ = aboutFactory_();
        // Closing only hides the window, so the next openAbout shows the same one instead of
        // building a new one.
        about_->setAttribute(Qt::WA_DeleteOnClose, false);
        // Sizing to the content first gives frameGeometry a real size for centring.
        about_->adjustSize();
        // First shown in the middle of the screen of the main window.
        if (QScreen* screen = mainWindow_->screen()) {
            QRect frame = about_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            about_->move(frame.topLeft());
        }
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}
