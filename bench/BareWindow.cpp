// The baseline of the start-up and memory benchmarks: a bare Qt Widgets window of the size
// the main window opens with (as many pixels to paint), built with the same compiler, flags
// and Qt as the application.
#include <QApplication>
#include <QMainWindow>

int veyrakeyProbedMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1120, 720);
    window.show();
    return app.exec();
}
