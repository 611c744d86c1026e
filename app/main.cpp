// Zirv: process hazard analysis studies.
#include "hzn/model.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zirv");
    QMainWindow window;
    window.setWindowTitle("Zirv");
    auto* label = new QLabel("Zirv");
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
