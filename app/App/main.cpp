#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("VeyraKey Manager"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
