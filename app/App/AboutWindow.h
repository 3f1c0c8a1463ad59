#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class LocalizationManager;
class UpdateViewModel;
class QLabel;

// The about window: the application's icon, name and version, its subtitle, the update
// control on a line of its own, a tagline with the copyright line, and the open-source components
// that ship with the application with their versions and licences. Its texts follow
// a change of language; its size follows its content.
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    // One open-source notice.
    struct LicenseEntry {
        QString name;
        QString version;
        QString copyright;
        QString license;
    };

    static constexpr int kWidth = 460;
    static constexpr int kIconSide = 40;

    // On the shared localization and update state.
    explicit AboutWindow(QWidget* parent = nullptr);
    AboutWindow(LocalizationManager& localization, UpdateViewModel& updates, QWidget* parent = nullptr);

    // libfido2, libcbor, OpenSSL and the Qt run time, with the versions this build
    // was made with.
    static QList<LicenseEntry> licenses();
    // The configured copyright line (also when empty), else the built-in one.
    static QString copyrightLine(const std::optional<QString>& configured);
    static QString copyrightLine();

private:
    QWidget* buildHeader(UpdateViewModel& updates);
    QWidget* buildInformation();
    QWidget* buildLicenses();
    // The application's icon, on a light backing where it would melt into the window.
    void showIcon();
    void retranslate();

    LocalizationManager& localization_;
    QLabel* iconLabel_;
    QLabel* titleLabel_;
    QLabel* subtitleLabel_;
    QLabel* taglineLabel_;
    QLabel* licensesLabel_;
};
