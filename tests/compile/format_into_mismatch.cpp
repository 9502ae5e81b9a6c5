// Must not compile: FormatInto hands its format to the compiler's printf checks, so a text
// passed for a number is an error.
#include "platform/text.h"

int main() {
    char text[16];
    return tunvale::FormatInto(text, "%d", "not a number");
}
