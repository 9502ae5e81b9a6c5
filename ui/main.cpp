#include "app.h"

int main(int argc, char** argv) {
    tunvale::ui::CQuillonApp app(argc, argv);
    return app.InitInstance();
}
