#pragma once

#include <QString>

// Shows a file selected in the desktop's file manager: org.freedesktop.FileManager1
// ShowItems over the session bus, else opens the folder that holds it.
class FileRevealer {
public:
    static void reveal(const QString& filePath);
};
