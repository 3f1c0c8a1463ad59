#pragma once

#include "Services/Scheduler.h"

#include <QMainWindow>
#include <QMargins>
#include <QSize>

class ContentView;
class ICoreBridge;
class LocalizationManager;
class QAction;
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
    // The frame a window manager draws around a window (a title bar above, thin borders), taken
    // for granted until the window is shown and its own frame is known.
    static constexpr QMargins kFrameBeforeShown{2, 38, 2, 2};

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

    // The size the window opens at (its frame not counted): the preferred size within the
    // screen's free area (desktop panels excluded) less the frame, never below the window's
    // minimum.
    static QSize firstSize(const QSize& available, const QMargins& frame, const QSize& minimum);
    // The content's minimum on a screen with this free area: 900 x 640 wherever the window fits
    // with it, its frame and its own bars (`chrome`: the menu bar and the toolbar); on a smaller
    // free area, what fits there.
    static QSize contentMinimum(const QSize& available, const QMargins& frame, const QSize& chrome);

    // "zh-TW" while Traditional Chinese is in use, "EN" otherwise.
    QString languageButtonText() const;
    // True when the theme button shows the sun (dark theme in force).
    bool themeButtonShowsSun() const;

Q_SIGNALS:
    // The about toolbar button or menu item: open (or bring forward) the about window.
    void aboutRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Tab and Shift+Tab: the next (previous) control in the order the window is laid out in.
    bool focusNextPrevChild(bool next) override;

private:
    void retranslate();
    void refreshThemeButton();
    // Gives the content the minimum that fits the screen's free area; when opening, takes the
    // first size, else shrinks and moves the window where its frame does not fit.
    enum class Fit { opening, keepSize };
    void fitToScreen(Fit fit);
    // The frame around the window: its own once shown, else the usual one.
    QMargins frame() const;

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
    QMargins fittedFrame_;
    bool watchingScreen_ = false;
};
