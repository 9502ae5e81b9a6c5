#include "app.h"
#include "platform/language.h"

int main(int argc, char** argv) {
    tunvale::ChooseLanguage();
    tunvale::ui::CQuillonApp app(argc, argv);
    return app.InitInstance();
}
