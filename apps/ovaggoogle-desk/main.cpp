// ovaggoogle-desk: the desktop tool (see src/ui/DeskTool.h).
#include <QApplication>
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "db/EmbeddedEngineSettings.h"
#include "ui/DeskTool.h"

int main(int argc, char** argv) {
    const ovag::db::EmbeddedEngineSettings engine;  // before any thread: it sets FIREBIRD
    QApplication app(argc, argv);
    QApplication::setApplicationName("ovaggoogle-desk");
    // Qt sets the locale from the environment; numbers keep their "." everywhere.
    std::setlocale(LC_NUMERIC, "C");
    const std::vector<std::string> args(argv + 1, argv + argc);
    return ovag::ui::runDeskTool(args, std::cout, std::cerr);
}
