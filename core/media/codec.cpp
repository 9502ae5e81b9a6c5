/*
 * Looks for the codec module folder by folder and hands out the service table of the first one
 * whose version matches. Callers share one search, made on first use.
 */
#include "media/codec.h"

#include <dlfcn.h>

#include "platform/files.h"

#ifndef TUNVALE_INSTALL_CODECDIR
#define TUNVALE_INSTALL_CODECDIR "/usr/local/lib/tunvale/modules"
#endif

namespace tunvale {
namespace {

const CodecModule* LoadCodec() {
    for (const std::string& folder : CodecModuleFolders()) {
        const std::string file = folder + "/" + kCodecModuleFile;
        // RTLD_NOW resolves every function here, so a module whose FFmpeg libraries are missing or
        // lack a function is passed over instead of failing in mid-call.
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            continue;
        }
        using Entry = const CodecModule* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kCodecModuleEntry));
        const CodecModule* module = entry != nullptr ? entry() : nullptr;
        if (module != nullptr && module->version == kCodecModuleVersion) {
            return module;  // kept loaded for the life of the process
        }
        ::dlclose(handle);
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> CodecModuleFolders() {
    std::vector<std::string> folders;
    const std::string program = ProgramFolder();
    if (!program.empty()) {
        folders.push_back(program +
                          "/../lib/tunvale/modules");  // bin/.. of an installation, build/cli
        folders.push_back(program + "/../../lib/tunvale/modules");  // build/tests/ui
    }
    folders.emplace_back(TUNVALE_INSTALL_CODECDIR);
    return folders;
}

const CodecModule* Codec() {
    // Initialised once even when threads race. A failed search is kept too: a module installed
    // later is found only by a new process.
    static const CodecModule* const kModule = LoadCodec();
    return kModule;
}

}  // namespace tunvale
