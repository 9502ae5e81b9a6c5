// Linked as a piece of the store, against the layers below it alone. Its call down to the
// platform must link; with TUNVALE_CALL_UP it also calls into the settings, which lie above
// the store, and that link must fail.
#include "platform/text.h"
#ifdef TUNVALE_CALL_UP
#include "settings/settings.h"
#endif

namespace tunvale {

int StoreLayerPiece() {
    return static_cast<int>(CodePageOfLocale());
}

#ifdef TUNVALE_CALL_UP
Settings StoreLayerCallsUp(FileSystem& files) {
    return LoadSettings(files);
}
#endif

}  // namespace tunvale
