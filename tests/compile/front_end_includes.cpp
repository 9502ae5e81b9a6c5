// Compiled with the include folders of a front end (or of a layer of the core), it includes
// the one header TUNVALE_HEADER names: a header the front end may use must be found, a header
// of a layer it must not see must not.
#include TUNVALE_HEADER

namespace tunvale {

int FrontEndPiece() {
    return 0;
}

}  // namespace tunvale
