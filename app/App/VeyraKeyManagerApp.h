#pragma once

#include "Services/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ICoreBridge;
class LocalizationManager;
class MainWindow;
class ThemeManager;

// The application's windows: the main window, shown at launch, and the about window,
// opened only on demand and never more than once.
class VeyraKeyManagerApp : public QObject {
    Q_OBJECT
public:
    using AboutFactory = std::function<QWidget*()>;

    // Applies the theme to the whole application now and after every change.
    VeyraKeyManagerApp(LocalizationManager& localization, ThemeManager& theme, ICoreBridge* bridge = nullptr,
                       Scheduler* scheduler = nullptr, QObject* parent = nullptr);
    ~VeyraKeyManagerApp() override;

    // Shows the main window and brings the application to the front.
    void showMainWindow();
    // Opens the about window, or brings the open one forward.
    void openAbout();

    MainWindow* mainWindow() const { return mainWindow_.get(); }
    QWidget* aboutWindow() const { return about_; }
    // For tests: builds the about window instead of the shared one.
    void setAboutFactory(AboutFactory factory) { aboutFactory_ = std::move(factory); }

private:
    LocalizationManager& localization_;
    ThemeManager& theme_;
    std::unique_ptr<MainWindow> mainWindow_;
    QPointer<QWidget> about_;
    AboutFactory aboutFactory_;
};
