#include "TestApplication.h"

// Widget and view-model tests run headless (QT_QPA_PLATFORM=offscreen is set by CTest).
int main(int argc, char** argv) {
    return runTestsInApplication(argc, argv);
}
