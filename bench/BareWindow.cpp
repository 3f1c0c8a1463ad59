// The baseline of the start-up and memory benchmarks: a bare Qt Widgets window of the main
// window's minimum size, built with the same compiler, flags and Qt as the application.
#include <QApplication>
#include <QMainWindow>

int veyrakeyProbedMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(900, 640);
    window.show();
    return app.exec();
}
