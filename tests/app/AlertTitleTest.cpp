// Message boxes are as wide as their titles need in a window manager's title bar.
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewTestSupport.h"
#include "Views/CredentialsView.h"
#include "Views/PinManagementView.h"
#include "Views/RevealablePinField.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Language = LocalizationManager::Language;
using Op = FakeCoreBridge::Op;

// What a title bar needs to show the title whole: the title in a bold face a little larger
// than the window's text, centred, with three buttons of 32 points at either side of it (a
// bar draws them on one side; the centred title keeps clear of them on both).
int titleBarWidth(const QString& title) {
    QFont bold = QApplication::font();
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + 2 * 3 * 32;
}

void expectTitleWhole(QMessageBox* alert) {
    EXPECT_GE(alert->width(), titleBarWidth(alert->windowTitle()))
        << alert->windowTitle().toStdString() << " in " << alert->width();
}

class AlertTitleTest : public ::testing::TestWithParam<Language> {
protected:
    AlertTitleTest() : env(GetParam()) {}
    ViewTestEnvironment env;
    FakeCoreBridge bridge;
};

TEST_P(AlertTitleTest, PinSavedAlertShowsItsTitleWhole) {
    PinManagementViewModel viewModel(&bridge);
    PinManagementView view(viewModel, env.localization());
    const DeviceRow key = sample::otherKey();
    viewModel.load(key);
    view.setDevice(key);
    view.resize(800, 600);
    view.show();
    drainPostedEvents();
    for (RevealablePinField* field : {view.newField(), view.confirmField()}) {
        field->lineEdit()->setFocus();
        QTest::keyClicks(field->lineEdit(), QStringLiteral("246810"));
    }
    view.submitButton()->click();
    drainPostedEvents();
    bridge.completeLatest(Op::setPin, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    QMessageBox* alert = view.successAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(alert->isVisible());
    expectTitleWhole(alert);

    // Still so once the language changes with the alert open.
    env.localization().toggle();
    drainPostedEvents();
    expectTitleWhole(alert);
}

TEST_P(AlertTitleTest, DeleteConfirmationShowsItsTitleWhole) {
    CredentialsViewModel viewModel(&bridge);
    CredentialsView view(viewModel, env.localization());
    view.show();
    drainPostedEvents();
    view.beginDelete(sample::credentials().at(2));
    drainPostedEvents();
    QMessageBox* alert = view.deleteAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(alert->isVisible());
    expectTitleWhole(alert);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, AlertTitleTest, ::testing::Values(Language::en, Language::zhHant),
                         [](const auto& testCase) {
                             return testCase.param == Language::en ? "en" : "zhHant";
                         });

}  // namespace
