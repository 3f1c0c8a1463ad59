#include "App/MainWindow.h"

#include "Localization/LocalizationManager.h"
#include "Resources/AppResources.h"
#include "Theme/ThemeManager.h"
#include "Views/ContentView.h"
#include "Views/DetailView.h"
#include "Views/SymbolIcon.h"
#include "Widgets/AppearanceWatcher.h"
#include "Widgets/KeyboardFocusRing.h"
#include "Widgets/ViewStyle.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStyleHints>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

MainWindow::MainWindow(LocalizationManager& localization, ThemeManager& theme, ICoreBridge* bridge,
                       Scheduler* scheduler, QWidget* parent)
    : QMainWindow(parent), localization_(localization), theme_(theme) {
    setObjectName(QStringLiteral("mainWindow"));
    if (const auto& image = AppResources::productImage()) setWindowIcon(QIcon(*image));
    content_ = new ContentView(localization_, bridge, scheduler, this);
    setCentralWidget(content_);
    // The content never gets smaller than this where the screen has room (fitToScreen); the
    // window adds its menu and toolbar.
    content_->setMinimumSize(kMinimumWidth, kMinimumHeight);

    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("mainToolbar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->toggleViewAction()->setEnabled(false);
    toolBar_->setContextMenuPolicy(Qt::PreventContextMenu);
    toolBar_->setIconSize(QSize(20, 20));
    auto* spacer = new QWidget(toolBar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar_->addWidget(spacer);

    languageButton_ = new QToolButton(toolBar_);
    languageButton_->setObjectName(QStringLiteral("languageButton"));
    languageButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    languageButton_->setAutoRaise(true);
    AppearanceWatcher::keepFont(languageButton_, [](const QFont& font) {
        return ViewStyle::demiBold(ViewStyle::font(ViewStyle::TextStyle::Callout, font));
    });
    languageButton_->setMinimumWidth(48);
    toolBar_->addWidget(languageButton_);

    themeButton_ = new QToolButton(toolBar_);
    themeButton_->setObjectName(QStringLiteral("themeButton"));
    themeButton_->setAutoRaise(true);
    themeButton_->setIconSize(QSize(20, 20));
    toolBar_->addWidget(themeButton_);

    aboutButton_ = new QToolButton(toolBar_);
    aboutButton_->setObjectName(QStringLiteral("aboutButton"));
    aboutButton_->setAutoRaise(true);
    aboutButton_->setIconSize(QSize(20, 20));
    toolBar_->addWidget(aboutButton_);
    addToolBar(Qt::TopToolBarArea, toolBar_);

    fileMenu_ = menuBar()->addMenu(QString());
    quitAction_ = fileMenu_->addAction(QString());
    quitAction_->setObjectName(QStringLiteral("quitAction"));
    quitAction_->setShortcut(QKeySequence::Quit);
    quitAction_->setMenuRole(QAction::QuitRole);
    helpMenu_ = menuBar()->addMenu(QString());
    aboutAction_ = helpMenu_->addAction(QString());
    aboutAction_->setObjectName(QStringLiteral("aboutAction"));
    aboutAction_->setMenuRole(QAction::AboutRole);

    connect(languageButton_, &QToolButton::clicked, &localization_, &LocalizationManager::toggle);
    connect(themeButton_, &QToolButton::clicked, &theme_, &ThemeManager::toggle);
    connect(aboutButton_, &QToolButton::clicked, this, &MainWindow::aboutRequested);
    connect(aboutAction_, &QAction::triggered, this, &MainWindow::aboutRequested);
    connect(quitAction_, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    connect(&localization_, &LocalizationManager::languageChanged, this, &MainWindow::retranslate);
    connect(&theme_, &ThemeManager::themeChanged, this, &MainWindow::refreshThemeButton);
    // A page that takes the keyboard focus shows it (the content handles Return in the window).
    KeyboardFocusRing::install(this);
    retranslate();
    refreshThemeButton();
    // Once the menu and the toolbar are in: the minimum counts them.
    fitToScreen(Fit::opening);
}

namespace {

QSize marginsSize(const QMargins& margins) {
    return {margins.left() + margins.right(), margins.top() + margins.bottom()};
}

// Every widget of `parent` in the order of the widget tree (a parent before its children, children
// in the order they were added, which is the order the views lay them out in; a splitter's panes
// in its own order, which its children do not keep), other windows (sheets, alerts, menus) left
// out.
void collectWidgets(const QWidget* parent, QList<QWidget*>& widgets) {
    QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (const auto* splitter = qobject_cast<const QSplitter*>(parent))
        std::stable_sort(children.begin(), children.end(), [splitter](QWidget* a, QWidget* b) {
            return splitter->indexOf(a) < splitter->indexOf(b);
        });
    for (QWidget* widget : children) {
        if (widget->isWindow()) continue;
        widgets.append(widget);
        collectWidgets(widget, widgets);
    }
}

// A control that Tab stops at: shown, enabled, and taking the focus by Tab (every kind of control,
// or only text fields and lists, as the desktop is set). One that hands its focus to another
// (a PIN field to its text field) is reached through that one.
bool isTabStop(const QWidget* widget) {
    const Qt::FocusPolicy wanted =
        QGuiApplication::styleHints()->tabFocusBehavior() == Qt::TabFocusAllControls ? Qt::TabFocus
                                                                                     : Qt::StrongFocus;
    return !widget->focusProxy() && (widget->focusPolicy() & wanted) == wanted && widget->isVisible() &&
           widget->isEnabled();
}

}  // namespace

bool MainWindow::focusNextPrevChild(bool next) {
    // The toolkit's own order is that of building: the key pages, built when first shown, and the
    // passkey rows, built again as they change, would come after the toolbar. The widget tree has
    // them where they are laid out.
    QList<QWidget*> widgets;
    collectWidgets(this, widgets);
    const qsizetype count = widgets.size();
    const qsizetype at = widgets.indexOf(focusWidget());
    for (qsizetype step = 1; step <= count; ++step) {
        const qsizetype index = at < 0 ? (next ? step - 1 : count - step)
                                       : ((at + (next ? step : -step)) % count + count) % count;
        QWidget* widget = widgets.at(index);
        if (!isTabStop(widget)) continue;
        widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

QSize MainWindow::firstSize(const QSize& available, const QMargins& frame, const QSize& minimum) {
    return kPreferredSize.boundedTo(available - marginsSize(frame)).expandedTo(minimum);
}

QSize MainWindow::contentMinimum(const QSize& available, const QMargins& frame, const QSize& chrome) {
    return QSize(kMinimumWidth, kMinimumHeight)
        .boundedTo(available - marginsSize(frame) - chrome)
        .expandedTo(QSize(0, 0));
}

QMargins MainWindow::frame() const {
    if (!isVisible()) return kFrameBeforeShown;
    const QRect inner = geometry();
    const QRect outer = frameGeometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void MainWindow::fitToScreen(Fit fit) {
    const QScreen* shown = screen();
    if (!shown) {
        resize(kPreferredSize.expandedTo(minimumSizeHint()));
        return;
    }
    const QRect free = shown->availableGeometry();
    fittedFrame_ = frame();
    // The menu bar and the toolbar: what the window's minimum adds to the content's full one.
    content_->setMinimumSize(kMinimumWidth, kMinimumHeight);
    const QSize chrome = minimumSizeHint() - QSize(kMinimumWidth, kMinimumHeight);
    content_->setMinimumSize(contentMinimum(free.size(), fittedFrame_, chrome));
    if (fit == Fit::opening) {
        resize(firstSize(free.size(), fittedFrame_, minimumSizeHint()));
        return;
    }
    if (free.contains(frameGeometry())) return;
    resize(size().boundedTo(free.size() - marginsSize(fittedFrame_)).expandedTo(minimumSizeHint()));
    const QSize outer = size() + marginsSize(fittedFrame_);
    const QPoint at = frameGeometry().topLeft();
    move(qBound(free.left(), at.x(), qMax(free.left(), free.right() + 1 - outer.width())),
         qBound(free.top(), at.y(), qMax(free.top(), free.bottom() + 1 - outer.height())));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!watchingScreen_ && windowHandle()) {
        watchingScreen_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { fitToScreen(Fit::keepSize); });
    }
    // The window manager has given the window its frame by now, or gives it with a move.
    QTimer::singleShot(0, this, [this] { fitToScreen(Fit::keepSize); });
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible() && frame() != fittedFrame_) fitToScreen(Fit::keepSize);
}

MainWindow::~MainWindow() = default;

QString MainWindow::languageButtonText() const {
    return localization_.current() == LocalizationManager::Language::zhHant ? QStringLiteral("zh-TW")
                                                                            : QStringLiteral("EN");
}

bool MainWindow::themeButtonShowsSun() const {
    return theme_.current() == ThemeManager::Theme::dark;
}

void MainWindow::retranslate() {
    auto tr = [this](const char* key) { return localization_.localized(QLatin1String(key)); };
    setWindowTitle(tr("App.Title"));
    languageButton_->setText(languageButtonText());
    languageButton_->setToolTip(tr("Language.Toggle"));
    languageButton_->setAccessibleName(tr("Language.Toggle"));
    themeButton_->setToolTip(tr("Theme.Toggle"));
    themeButton_->setAccessibleName(tr("Theme.Toggle"));
    aboutButton_->setToolTip(tr("About.MenuItem"));
    aboutButton_->setAccessibleName(tr("About.MenuItem"));
    fileMenu_->setTitle(tr("Menu.File"));
    quitAction_->setText(tr("Menu.Quit"));
    helpMenu_->setTitle(tr("Menu.Help"));
    aboutAction_->setText(tr("Menu.About"));
}

void MainWindow::refreshThemeButton() {
    // Drawn in the text colour of the theme that is about to be in force.
    const QColor ink = ThemeManager::palette(theme_.current()).color(QPalette::WindowText);
    themeButton_->setIcon(SymbolIcon::drawn(themeButtonShowsSun() ? Symbol::SunMax : Symbol::Moon, ink));
    aboutButton_->setIcon(SymbolIcon::drawn(Symbol::InfoCircle, ink));
}
