/*
 * Gives a test its own working directory and helpers to write, read and compare files there. Since
 * the constructor changes the directory of the whole process, relative paths in the test and in
 * the code under test land in the same folder. previous_ is taken before the change, and an empty
 * path_ marks that no folder was made.
 */
#include "support/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tunvale::testing {

namespace fs = std::filesystem;

WorkFolder::WorkFolder() {
    previous_ = fs::current_path().string();
    std::string pattern = (fs::temp_directory_path() / "tunvale-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    path_ = pattern;
    fs::current_path(path_);
}

WorkFolder::~WorkFolder() {
    std::error_code ignored;
    // The destructor uses the error_code forms because an exception leaving it would end the test
    // program.
    fs::current_path(previous_, ignored);
    if (!path_.empty()) {
        // Tests may leave read-only files and folders; make them removable first.
        for (auto it = fs::recursive_directory_iterator(
                 path_, fs::directory_options::skip_permission_denied, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            // Links are left out because permissions() follows them and would change a target
            // outside the folder. A folder gets its rights here before the iterator steps into it.
            if (!it->is_symlink(ignored)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(path_, ignored);
    }
}

std::string WorkFolder::WriteFile(const std::string& relative, const std::string& contents) {
    fs::path file(relative);
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path());
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
    return relative;
}

std::string WorkFolder::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::map<std::string, std::string> WorkFolder::Tree(const std::string& folder) {
    std::map<std::string, std::string> tree;
    // Maps each path to its time and contents: a file changed at 12 s and 5 ns holding "abc" gives
    // "12.5abc". lstat keeps a link from being followed.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        tree[entry.path().string()] =
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
            (S_ISREG(st.st_mode) ? ReadFile(entry.path().string()) : std::string());
    }
    return tree;
}

}  // namespace tunvale::testing
