#include "app.h"
#include "platform/language.h"

int main(int argc, char** argv) {
    tunvale::ChooseLanguage();
    tunvale::ui::Application app(argc, argv);
    return app.InitInstance();
}
