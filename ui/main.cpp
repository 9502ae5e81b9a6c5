#include "app.h"
#include "platform/language.h"

int main(int argc, char** argv) {
    // The language of every text, made once and handed to the window.
    tunvale::ui::Application app(argc, argv, tunvale::Speech::ForEnvironment());
    return app.InitInstance();
}
