#pragma once

#include "Services/Scheduler.h"

#include <QMainWindow>
#include <QSize>

class ContentView;
class ICoreBridge;
class LocalizationManager;
class QAction;
class QKeyEvent;
class QMenu;
class QToolBar;
class QToolButton;
class ThemeManager;

// The main window: the key-management content, the toolbar with the language, theme
// and about buttons, and the menus (no command opens a second main window).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 900;
    static constexpr int kMinimumHeight = 640;
    // The size the window opens at where the screen has room for it.
    static constexpr QSize kPreferredSize{1120, 720};

    MainWindow(LocalizationManager& localization, ThemeManager& theme, ICoreBridge* bridge = nullptr,
               Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView* content() const { return content_; }
    QToolButton* languageButton() const { return languageButton_; }
    QToolButton* themeButton() const { return themeButton_; }
    QToolButton* aboutButton() const { return aboutButton_; }
    QToolBar* toolBar() const { return toolBar_; }
    QAction* aboutAction() const { return aboutAction_; }
    QAction* quitAction() const { return quitAction_; }

    // The size the window opens at: the preferred size within the screen's free area
    // (desktop panels excluded), never below the window's minimum.
    static QSize firstSize(const QSize& available, const QSize& minimum);

    // "zh-TW" while Traditional Chinese is in use, "EN" otherwise.
    QString languageButtonText() const;
    // True when the theme button shows the sun (dark theme in force).
    bool themeButtonShowsSun() const;

Q_SIGNALS:
    // The about toolbar button or menu item: open (or bring forward) the about window.
    void aboutRequested();

protected:
    // Return from the toolbar, or with no control in focus, presses the shown page's
    // default action.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void retranslate();
    void refreshThemeButton();

    LocalizationManager& localization_;
    ThemeManager& theme_;
    ContentView* content_;
    QToolBar* toolBar_;
    QToolButton* languageButton_;
    QToolButton* themeButton_;
    QToolButton* aboutButton_;
    QMenu* fileMenu_;
    QMenu* helpMenu_;
    QAction* quitAction_;
    QAction* aboutAction_;
};
