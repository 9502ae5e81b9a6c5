// Linked into every test program that works on folders: whatever the program under test (and
// the tunvale-cli it starts, and Qt) keeps in the runtime folder goes to one of this process
// alone, removed when it ends, so that tests run side by side never meet there and the user's
// own runtime folder is left alone.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateRuntimeFolder {
  public:
    PrivateRuntimeFolder() : owner_(::getpid()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") +
                              "/tunvale-test-runtime-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
        }
    }
    ~PrivateRuntimeFolder() {
        // A forked child that ends through exit() must not take the parent's folder along.
        if (!path_.empty() && ::getpid() == owner_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }

  private:
    pid_t owner_;
    std::string path_;
};

const PrivateRuntimeFolder runtimeFolder;

}  // namespace
